// The rules every object key at a backup destination must pass, one check shared by the
// transports, the manifest reader, the file plan and the naming of keyed objects.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow::destination {

// The reason of the first rule `key` breaks, or nothing when it is a valid key. `check_empty`
// is the owning form's first rule; without it an empty text fails as an empty segment.
const char* key_rule_broken(std::string_view key, bool check_empty = true);

// The owning form: hands the key back, or `DestinationKeyInvalid` with the first broken rule.
std::expected<std::string, FileServiceError> validate_key(std::string key);
// The borrowed form: a checked copy of `key` (an empty text is refused as an empty segment).
std::expected<std::string, FileServiceError> validate_key(std::string_view key);

// The check of a key a destination's listing returned: the same rules, but the refusal names
// the object ("'photos/' at the destination: key has a trailing separator"), since it is
// something the person can find and remove there. Bytes that would not show (control bytes,
// NUL) are written as \xNN.
std::expected<std::string, FileServiceError> validate_listed_key(std::string key);

}  // namespace quillstow::destination
