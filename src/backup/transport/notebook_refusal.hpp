// The refusal of a backup destination folder that is a notebook bundle, lies inside one, or
// would be created inside one, however the path reaches it.
#pragma once

#include <expected>
#include <filesystem>

#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::filesystem {

// `BackupDestinationInsideNotebook` when the path, or the nearest existing folder on its way up
// (links resolved), or any folder above that, holds "format.json" and "notebook.db" as regular
// files, unless that folder is itself a backup destination's top level (it holds the identity
// marker or the pre-generation "manifest.json" beside them). A path that cannot be made
// absolute or resolved passes.
std::expected<void, FileServiceError> check_notebook_paths(const std::filesystem::path& path);

}  // namespace quillstow::backup::filesystem
