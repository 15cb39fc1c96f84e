#include "backup/transport/object_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "backup/format/object_key.hpp"
#include "backup/format/temp_place.hpp"
#include "backup/transport/folder_io.hpp"
#include "base/utf8.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::filesystem {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// No key of a notebook's file is longer than a path the system can open (PATH_MAX, 4096 bytes),
// so a folder whose key is longer holds nothing this system wrote, and is not entered. This
// also bounds the depth of the walk: every level adds at least two bytes to the key.
constexpr std::size_t kMaxFolderKeyBytes = 4096;
// Folders kept open for their children; the walk goes depth first, so the folder a child needs
// is nearly always among the last few opened.
constexpr std::size_t kOpenFolders = 16;

// Whether a folder whose keys all begin with `folder_key` (ending in '/') can hold a key that
// begins with `prefix`: one of the two texts must begin with the other.
bool may_match(std::string_view folder_key, std::string_view prefix) {
  return folder_key.starts_with(prefix) || prefix.starts_with(folder_key);
}

// A folder still to be read: its names as stored, joined by '/' (empty for the root), and its
// key text ending in '/' (empty for the root).
struct Pending {
  std::string raw;
  std::string key;
};

struct Entry {
  std::string name;
  unsigned char type;
};

// Opens folders below the root by their stored names, never through a link: from a folder
// kept open when the parent is one of them, otherwise segment by segment from the root.
class FolderOpener {
 public:
  explicit FolderOpener(UniqueFd root) : root_(std::move(root)) {}

  std::expected<int, IoError> open(const std::string& raw) {
    if (raw.empty()) return root_.get();
    if (auto known = open_.find(raw); known != open_.end()) return known->second.get();
    const std::size_t slash = raw.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : raw.substr(0, slash);
    const std::string name = slash == std::string::npos ? raw : raw.substr(slash + 1);
    UniqueFd walked;
    int at = root_.get();
    if (auto known = open_.find(parent); known != open_.end()) {
      at = known->second.get();
    } else if (!parent.empty()) {
      for (std::size_t from = 0;;) {
        const std::size_t next = parent.find('/', from);
        const std::string segment =
            parent.substr(from, next == std::string::npos ? std::string::npos : next - from);
        UniqueFd child(::openat(at, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) return std::unexpected(IoError::last());
        walked = std::move(child);
        at = walked.get();
        if (next == std::string::npos) break;
        from = next + 1;
      }
    }
    UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(IoError::last());
    if (open_.size() >= kOpenFolders) open_.clear();
    const int out = fd.get();
    open_.emplace(raw, std::move(fd));
    return out;
  }

 private:
  UniqueFd root_;
  std::map<std::string, UniqueFd> open_;
};

// Every entry of the open folder `dir_fd` but "." and "..", read in full before anything else
// happens, so that no folder stream stays open while others are read.
std::expected<std::vector<Entry>, IoError> read_folder(int dir_fd) {
  // The stream takes its own descriptor so that `dir_fd` stays open for the entries' checks.
  const int stream_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (stream_fd < 0) return std::unexpected(IoError::last());
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(stream_fd));
  if (!dir) {
    const IoError e = IoError::last();
    ::close(stream_fd);
    return std::unexpected(e);
  }
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(IoError::last());
      return entries;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entries.push_back({name, entry->d_type});
  }
}

// Depth first with a stack of its own: the depth of a destination's folders costs neither the
// caller's stack nor a descriptor per level.
std::expected<void, FileServiceError> walk(UniqueFd root, std::string_view prefix,
                                           std::vector<ObjectMeta>& out,
                                           std::vector<std::string>* passed_over) {
  FolderOpener folders(std::move(root));
  std::vector<Pending> stack{{}};
  while (!stack.empty()) {
    const Pending folder = std::move(stack.back());
    stack.pop_back();
    auto dir_fd = folders.open(folder.raw);
    if (!dir_fd) {
      // Gone, or swapped for a link or a file since it was read: nothing to list there.
      const int code = dir_fd.error().code();
      if (code == ENOENT || code == ENOTDIR || code == ELOOP) continue;
      return std::unexpected(unavailable(dir_fd.error()));
    }
    auto entries = read_folder(*dir_fd);
    if (!entries) return std::unexpected(unavailable(entries.error()));

    std::string key;
    for (const Entry& entry : *entries) {
      const char* name = entry.name.c_str();
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(*dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type != DT_REG && type != DT_DIR) continue;

      key = folder.key;
      if (utf8::is_valid(entry.name))
        key.append(entry.name);
      else
        key.append(utf8::decode_lossy(entry.name));

      if (type == DT_REG) {
        // A write killed before its rename leaves its temporary: never an object.
        if (temp_place::is_temp_name(entry.name)) continue;
        if (!key.starts_with(prefix)) continue;
        if (destination::key_rule_broken(key)) {
          if (passed_over) {
            auto named = destination::validate_listed_key(key);
            if (const auto* bad = named ? nullptr : named.error().get_if<fse::DestinationKeyInvalid>())
              passed_over->push_back(bad->reason);
          }
          continue;
        }
        struct stat st;
        if (::fstatat(*dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(ObjectMeta{key, static_cast<std::uint64_t>(st.st_size), std::nullopt,
                                 static_cast<std::int64_t>(st.st_mtime)});
        continue;
      }
      key.push_back('/');
      if (!may_match(key, prefix) || key.size() > kMaxFolderKeyBytes) continue;
      stack.push_back({folder.raw.empty() ? entry.name : folder.raw + "/" + entry.name, key});
    }
  }
  return {};
}

}  // namespace

std::expected<void, FileServiceError> walk_objects(const std::filesystem::path& root, std::string_view prefix,
                                                   std::vector<ObjectMeta>& out,
                                                   std::vector<std::string>* passed_over) {
  auto dir = open_root(root);
  if (!dir) {
    if (dir.error().code() == ENOENT) return {};
    return std::unexpected(unavailable(dir.error()));
  }
  return walk(std::move(*dir), prefix, out, passed_over);
}

}  // namespace quillstow::backup::filesystem
