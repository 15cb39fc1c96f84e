// Where sidecars live on disk: the bundle's `.archive` folder, the rules for sidecar file
// names, and the atomic write of a sidecar file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow::node_archive {

namespace fs = std::filesystem;

// "<id>.tar.gz": the sidecar of an archived node.
std::string sidecar_file_name(std::string_view node_id);
// "migrate-<id>-<unix seconds>.tar.gz": an export.
std::string export_file_name(std::string_view node_id, std::int64_t unix_seconds);

// Creates the folder and its missing parents (mode 0777 less the umask), sets it to 0700 and
// returns its canonical path. Bundles are copied between machines, so a `.archive` that is a
// symbolic link, or that resolves anywhere but directly inside its bundle folder, is refused
// before anything is created or changed through it ("archive_dir_is_symlink",
// "archive_dir_outside_bundle"). Other failures: ArchiveIo "create_dir: " or
// "canonicalize: " with the system error's category name.
std::expected<fs::path, FileServiceError> ensure_archive_dir(const fs::path& dir);

// The same checks on an existing folder, creating and changing nothing: for readers and for
// removing a sidecar.
std::expected<fs::path, FileServiceError> resolve_archive_dir(const fs::path& dir);

// Writes `bytes` as `name` inside the canonical folder `dir`: a new ".tmpXXXXXX" file (mode
// 0600), written, synced and renamed over the final name, then the folder synced. Returns the
// final path. Failures: the name rules' refusals, or ArchiveIo "tempfile: ", "write: ",
// "fsync: ", "persist: " with the category name; the temporary file is removed.
std::expected<fs::path, FileServiceError> write_sidecar_file(const fs::path& dir, std::string_view name,
                                                             std::string_view bytes);

// The category name that sidecar errors carry for a system error number ("NotFound", ...).
std::string_view os_category(int errno_value);

}  // namespace quillstow::node_archive

namespace quillstow::nodes {

// Refuses a sidecar file name holding "/", "\" or ".." ("unsafe_sidecar_name"), or whose
// join with `dir` does not lie inside `dir` component by component
// ("sidecar_escapes_archive_dir"); otherwise returns the joined path.
std::expected<std::filesystem::path, FileServiceError> check_sidecar_name(const std::filesystem::path& dir,
                                                                          std::string_view name);

}  // namespace quillstow::nodes
