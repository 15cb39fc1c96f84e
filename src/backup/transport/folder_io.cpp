/*
 * Reaches the folder that holds a key by descending from an open descriptor of the root, one
 * openat per segment, so a folder swapped for a link midway is refused instead of followed. Failed
 * system calls travel up as IoError values, which the translating functions here turn into
 * FileServiceError values with readable text. The one piece of shared state is an atomic function
 * pointer that can redirect object reads.
 */
#include "backup/transport/folder_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::filesystem {
namespace {

// One folder below `dir`, never through a link. O_DIRECTORY with O_NOFOLLOW reports a link as
// "not a directory"; a second look tells the two apart so that the caller can treat a link as
// what it is.
std::expected<UniqueFd, IoError> open_child_folder(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  // Saved at once because the fstatat below may overwrite errno, and this code is still the one to
  // report when the name turns out not to be a link.
  const int err = errno;
  if (err == ENOTDIR) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(IoError::from_errno(ELOOP));
  }
  return std::unexpected(IoError::from_errno(err));
}

}  // namespace

std::string describe_io_error(const IoError& e) {
  std::string text(io_kind_description(e));
  if (e.is_os()) text += " (os error " + std::to_string(e.code()) + ")";
  return text;
}

FileServiceError unavailable(const IoError& e) {
  // A full disk is no lost one: it says so, and the user can do something about it.
  if (e.is_os() && (e.code() == ENOSPC || e.code() == EDQUOT)) return fse::DestinationInsufficientSpace{0, 0};
  return fse::DestinationUnavailable{describe_io_error(e)};
}

FileServiceError unreadable_object(std::string_view key, const IoError& e) {
  return fse::DestinationUnavailable{"'" + std::string(key) + "' could not be read: " + describe_io_error(e),
                                     std::string(key)};
}

bool is_media_error(const IoError& e) { return e.is_os() && e.code() == EIO; }

namespace {
std::atomic<ObjectFileRead> object_file_read{nullptr};
}  // namespace

void set_object_file_read(ObjectFileRead read) { object_file_read.store(read); }

ssize_t read_object_file(int fd, void* buf, std::size_t count) {
  // Loaded once, so the null test and the call see the same pointer even if another thread stores
  // a new one in between.
  const ObjectFileRead read = object_file_read.load(std::memory_order_relaxed);
  return read ? read(fd, buf, count) : ::read(fd, buf, count);
}

void restrict_permissions(const std::filesystem::path& path) {
  (void)::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
}

std::expected<UniqueFd, IoError> open_root(const std::filesystem::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  return fd;
}

bool root_is_folder(const std::filesystem::path& root) {
  struct stat st;
  return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<KeyParent, IoError> open_key_parent(const std::filesystem::path& root, std::string_view key,
                                                  bool create) {
  auto dir = open_root(root);
  if (!dir) return std::unexpected(dir.error());
  std::size_t start = 0;
  // For "a/b/c" the loop opens "a", then "b" inside it, and leaves "c" as the name. A key without
  // a slash skips the loop and yields the root itself with the whole key.
  for (std::size_t slash = key.find('/'); slash != std::string_view::npos; slash = key.find('/', start)) {
    const std::string segment(key.substr(start, slash - start));
    auto next = open_child_folder(dir->get(), segment);
    if (!next && create && next.error().code() == ENOENT) {
      // EEXIST means another thread or process made the folder after the failed open. The second
      // open settles what is there now, and still refuses a link or a file.
      if (::mkdirat(dir->get(), segment.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(IoError::last());
      next = open_child_folder(dir->get(), segment);
    }
    if (!next) return std::unexpected(next.error());
    *dir = std::move(*next);
    start = slash + 1;
  }
  return KeyParent{std::move(*dir), std::string(key.substr(start))};
}

}  // namespace quillstow::backup::filesystem
