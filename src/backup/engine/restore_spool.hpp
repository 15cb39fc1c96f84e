// Fetching one object of a generation into its final place inside a restore target: streamed
// into a spool file beside the final file while it is counted and hashed, checked against the
// manifest's size and digest, flushed, made owner-only and only then renamed into place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "backup/transport/backup_transport.hpp"
#include "base/io_error.hpp"
#include "notebook/file_service_error.hpp"

namespace quillstow::backup::engine {

// `BackupIo` at "restore" for a rename that failed.
FileServiceError place_error(const IoError& error);
// `BackupIo` at "restore" for a flush that failed.
FileServiceError flush_error(const IoError& error);

// Places the object `object_key` at `relative_path` ('/'-separated plain names) below
// `target_folder`. Every folder on the way is opened without following a symbolic link, so a
// link planted inside the target receives nothing. The digest is compared as text with the
// lower-case hex digest. On failure neither the final file nor a spool file is left; folders
// made on the way stay.
std::expected<void, FileServiceError> restore_to_spool(BackupTransport& transport, std::string_view object_key,
                                                       const std::filesystem::path& target_folder,
                                                       std::string_view relative_path, std::uint64_t expected_size,
                                                       std::string_view expected_sha256);

}  // namespace quillstow::backup::engine
