// The one key rule every object key passes, under the name the engine and the paired-host
// transport ask it by: the same function the destination formats use, not a second
// implementation.
#pragma once

#include <expected>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// Success, or `DestinationKeyInvalid` naming the first rule `key` breaks ("key is empty" first).
std::expected<void, FileServiceError> check_object_key(std::string_view key);

}  // namespace quillstow::backup::engine
