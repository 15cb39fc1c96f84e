// The listing walk of a folder destination: every regular file below the root whose key
// begins with a prefix and passes the key rules, links and special files left out.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::filesystem {

// Appends to `out` (unsorted) the objects below `root`. A file name that is not UTF-8 is
// listed with U+FFFD in place of its ill-formed bytes; a key that breaks the key rules is
// skipped, and so is a leftover temporary of a killed write. Folders that cannot hold a matching key are not
// entered, nor are folders whose key is longer than any key of a notebook's file can be (so the depth of the
// walk is bounded). Holds a few descriptors at most, whatever the depth. A folder that cannot be opened or
// read ends the walk with `DestinationUnavailable`. With `passed_over`, a file skipped for its key is
// named there, with the rule it breaks.
std::expected<void, FileServiceError> walk_objects(const std::filesystem::path& root, std::string_view prefix,
                                                   std::vector<ObjectMeta>& out,
                                                   std::vector<std::string>* passed_over = nullptr);

}  // namespace quillstow::backup::filesystem
