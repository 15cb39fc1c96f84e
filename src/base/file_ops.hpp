// Touches of the file system that several stores share: whole writes and reads that retry
// on EINTR, folder syncs, no-follow opening of untrusted paths, and the atomic replacement
// of a file (temporary file, fsync, rename, fsync of the folder).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"

namespace quillstow::file_ops {

namespace fs = std::filesystem;

// Writes all of `bytes`, retrying after EINTR and short writes.
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// Reads to the end, or fails with a FileTooLarge error once more than `limit` bytes arrive.
std::expected<std::string, IoError> read_to_end(int fd, std::size_t limit = static_cast<std::size_t>(-1));

std::expected<void, IoError> fsync_fd(int fd);
std::expected<void, IoError> fsync_dir(const fs::path& dir);

// Whether a flush of the whole file system that holds `fd` (syncfs) may end at the kernel's side
// of a network or of a user-space server (FUSE, NFS, SMB, Ceph, 9P, AFS), or the file system
// cannot be told: there each file needs its own sync, which is passed on.
bool whole_flush_is_partial(int fd);

// Creates `dir` and its missing parents with `mode` (subject to the umask). Folders that
// already exist keep their mode.
std::expected<void, IoError> create_dirs(const fs::path& dir, mode_t mode);

// Opens a file that came from outside without following a link at the last component and
// without blocking on FIFOs or devices, then refuses anything but a regular file.
std::expected<UniqueFd, IoError> open_regular_nofollow(const fs::path& path, int flags = O_RDONLY);

// The whole content of a file that may not exist: nothing when it does not. Links are
// followed, but only a regular file is read (a folder answers EISDIR), so a FIFO or a device
// put in a file's place cannot hang or flood the reader.
std::expected<std::optional<std::string>, IoError> read_regular_file(const fs::path& path);

// Why an atomic write failed: the step word ("create_dir", "tempfile", "write_tmp",
// "fsync_tmp", "persist") and the system's error.
struct WriteStepError {
  std::string_view step;
  IoError error;
};

struct AtomicWriteOptions {
  mode_t file_mode = 0600;
  mode_t dir_mode = 0700;
  bool create_parent = true;
  bool replace = true;  // false: fail with AlreadyExists instead of replacing the target
};

// Replaces (or creates) `target` with `bytes` so that a crash leaves either the old or the
// new content and no temporary file: the bytes go to a temporary file in the same folder,
// which is synced, renamed over the target, and the folder synced.
std::expected<void, WriteStepError> write_atomic(const fs::path& target, std::string_view bytes,
                                                 const AtomicWriteOptions& opts = {});

}  // namespace quillstow::file_ops
