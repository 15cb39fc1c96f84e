/*
 * Wraps POSIX file calls so that failures come back as IoError values. The small helpers build on
 * each other: read_regular_file drains its descriptor through read_to_end, and write_atomic chains
 * create_dirs, write_all, fsync_fd and fsync_dir in an order that its crash guarantee depends on.
 * Errors are captured from errno right after the failing call, before cleanup can overwrite it.
 */
#include "base/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/random.hpp"

namespace quillstow::file_ops {

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    // Bytes are still left here, so a zero return means no progress; treating it as a short write
    // could loop forever.
    if (n == 0) return std::unexpected(IoError::custom("WriteZero", "failed to write whole buffer"));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, IoError> read_to_end(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return out;
    // Checked before appending, so `out` never grows past the limit. A file of exactly `limit`
    // bytes passes; one byte more fails and the data read so far is dropped.
    if (out.size() + static_cast<std::size_t>(n) > limit)
      return std::unexpected(IoError::custom("FileTooLarge", "file exceeds the size limit"));
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::expected<void, IoError> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  return {};
}

std::expected<void, IoError> fsync_dir(const fs::path& dir) {
  // Syncing a file does not make its name durable; the folder that holds the entry needs a sync of
  // its own.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  return fsync_fd(fd.get());
}

std::expected<void, IoError> create_dirs(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  // stat follows links, so a link to a folder counts as an existing folder.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(IoError::from_errno(ENOTDIR));
  }
  // The root is its own parent path, so the comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_dirs(dir.parent_path(), mode); !r) return r;
  }
  // EEXIST is accepted because another process may create the folder after the stat above. It also
  // occurs for a path with a trailing slash, whose parent is the same folder and was just made.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
  return {};
}

std::expected<UniqueFd, IoError> open_regular_nofollow(const fs::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  struct stat st;
  // The type is checked on the open descriptor, not the path, so the file examined is the one the
  // caller gets even if the name is swapped meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::custom("InvalidInput", "not a regular file"));
  // Reads should block normally from here on.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::expected<std::optional<std::string>, IoError> read_regular_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Only a missing name counts as absent. Other failures, such as a denied permission, stay
    // errors so that callers don't mistake an unreadable file for none.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(IoError::last());
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::custom("InvalidInput", "not a regular file"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  auto bytes = read_to_end(fd.get());
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

std::expected<void, WriteStepError> write_atomic(const fs::path& target, std::string_view bytes,
                                                 const AtomicWriteOptions& opts) {
  // A bare file name has an empty parent path, which could not be opened for the folder sync at
  // the end.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (opts.create_parent) {
    if (auto r = create_dirs(dir, opts.dir_mode); !r)
      return std::unexpected(WriteStepError{"create_dir", r.error()});
  }

  UniqueFd fd;
  fs::path tmp;
  // Only a name collision is worth another try with a new random suffix; other errors end the loop
  // at once.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(random_u64()));
    // For target `a.txt` this gives `.a.txt.tmp-` and 16 hex digits. It must be in the target's
    // folder because rename cannot cross file systems.
    tmp = dir / ("." + target.filename().string() + suffix);
    // O_EXCL makes the open fail on an existing name, so another writer's file is never truncated.
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opts.file_mode));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return std::unexpected(WriteStepError{"tempfile", IoError::last()});

  // The caller evaluates IoError::last() before this body runs, so the unlink cannot disturb the
  // reported errno.
  auto fail = [&](std::string_view step, IoError e) {
    ::unlink(tmp.c_str());
    return std::unexpected(WriteStepError{step, std::move(e)});
  };
  // The umask may have narrowed the mode; the file gets exactly the mode asked for.
  if (::fchmod(fd.get(), opts.file_mode) != 0) return fail("tempfile", IoError::last());
  if (auto r = write_all(fd.get(), bytes); !r) return fail("write_tmp", r.error());
  // The sync must come before the rename; otherwise a crash could leave the target's name on
  // incomplete content.
  if (auto r = fsync_fd(fd.get()); !r) return fail("fsync_tmp", r.error());
  fd.reset();

  if (opts.replace) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("persist", IoError::last());
  } else {
    // The kernel checks for the target and renames in one step, so a file created at the last
    // moment is not overwritten; it yields EEXIST.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      return fail("persist", IoError::last());
  }
  // The temporary name is gone by now, so this skips `fail`. On this error the target already has
  // the new content, though its durability is unconfirmed.
  if (auto r = fsync_dir(dir); !r) return std::unexpected(WriteStepError{"persist", r.error()});
  return {};
}

bool whole_flush_is_partial(int fd) {
  struct statfs fs {};
  // If the type cannot be read, the answer is the cautious one: sync each file.
  if (::fstatfs(fd, &fs) != 0) return true;
  // The width and sign of f_type vary by platform; cutting it to 32 unsigned bits lets values with
  // the top bit set compare equal.
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  for (const std::uint32_t magic :
       {0x65735546u, 0x6969u, 0xFF534D42u, 0xFE534D42u, 0x517Bu, 0x00C36400u, 0x01021997u, 0x5346414Fu})
    if (type == magic) return true;
  return false;
}

}  // namespace quillstow::file_ops
