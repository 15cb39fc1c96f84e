#include "backup/transport/object_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "backup/format/object_key.hpp"
#include "backup/transport/folder_io.hpp"
#include "base/utf8.hpp"

namespace quillstow::backup::filesystem {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Whether a folder whose keys all begin with `folder_key` (ending in '/') can hold a key that
// begins with `prefix`: one of the two texts must begin with the other.
bool may_match(std::string_view folder_key, std::string_view prefix) {
  return folder_key.starts_with(prefix) || prefix.starts_with(folder_key);
}

std::expected<void, FileServiceError> walk(int dir_fd, std::string& key, std::string_view prefix,
                                           std::vector<ObjectMeta>& out) {
  // The stream takes its own descriptor so that `dir_fd` stays the caller's.
  const int stream_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (stream_fd < 0) return std::unexpected(unavailable(IoError::last()));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(stream_fd));
  if (!dir) {
    const IoError e = IoError::last();
    ::close(stream_fd);
    return std::unexpected(unavailable(e));
  }
  const std::size_t base = key.size();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(unavailable(IoError::last()));
      return {};
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type != DT_REG && type != DT_DIR) continue;

    key.resize(base);
    const std::string_view raw(name);
    if (utf8::is_valid(raw)) key.append(raw);
    else key.append(utf8::decode_lossy(raw));

    if (type == DT_REG) {
      if (!key.starts_with(prefix) || destination::key_rule_broken(key)) continue;
      struct stat st;
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back(ObjectMeta{key, static_cast<std::uint64_t>(st.st_size), std::nullopt});
      continue;
    }
    key.push_back('/');
    if (!may_match(key, prefix)) continue;
    UniqueFd child(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      // Gone, or swapped for a link or a file since it was read: nothing to list there.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
      return std::unexpected(unavailable(IoError::last()));
    }
    if (auto r = walk(child.get(), key, prefix, out); !r) return r;
  }
}

}  // namespace

std::expected<void, FileServiceError> walk_objects(const std::filesystem::path& root, std::string_view prefix,
                                                   std::vector<ObjectMeta>& out) {
  auto dir = open_root(root);
  if (!dir) {
    if (dir.error().code() == ENOENT) return {};
    return std::unexpected(unavailable(dir.error()));
  }
  std::string key;
  return walk(dir->get(), key, prefix, out);
}

}  // namespace quillstow::backup::filesystem
