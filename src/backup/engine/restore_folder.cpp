#include "backup/engine/restore_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "backup/transport/run_journal.hpp"
#include "base/random.hpp"

namespace quillstow::backup::engine {
namespace {

constexpr std::string_view kFolderPrefix = ".quillstow-restore-";
constexpr std::size_t kRandomChars = 12;
constexpr std::string_view kMarkerHeading = "quillstow restore folder 1";
// How long a marker that names no run must stand unrenewed: as long as a lease stays fresh.
constexpr std::int64_t kFreshSecs = 3600;
constexpr std::int64_t kRenewEverySecs = 60;
constexpr int kAttempts = 64;
constexpr std::size_t kMarkerLimit = 4096;

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string fresh_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(kFolderPrefix);
  std::uint64_t r = random_u64();
  for (std::size_t i = 0; i < kRandomChars; ++i) {
    if (i == 10) r = random_u64();
    name.push_back(kAlphabet[r % 62]);
    r /= 62;
  }
  return name;
}

std::int64_t monotonic_secs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// A marker's members by name; nothing when its heading is not ours.
std::optional<std::map<std::string, std::string, std::less<>>> marker_members(std::string_view text) {
  std::map<std::string, std::string, std::less<>> members;
  bool headed = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!headed) {
      if (line != kMarkerHeading) return std::nullopt;
      headed = true;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    members.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  if (!headed) return std::nullopt;
  return members;
}

template <typename N>
std::optional<N> number(std::string_view text) {
  N value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<RestoreRunIdentity> marker_run(const std::map<std::string, std::string, std::less<>>& members) {
  const auto get = [&](std::string_view name) -> const std::string* {
    auto found = members.find(name);
    return found == members.end() || found->second.empty() ? nullptr : &found->second;
  };
  const std::string* machine = get("machine_id");
  const std::string* host = get("host_name");
  const std::string* boot = get("boot_id");
  const std::string* ns = get("pid_namespace");
  const std::string* pid = get("pid");
  const std::string* ticks = get("start_ticks");
  if (!machine || !host || !boot || !ns || !pid || !ticks) return std::nullopt;
  auto pid_number = number<std::int64_t>(*pid);
  auto ticks_number = number<std::uint64_t>(*ticks);
  if (!pid_number || *pid_number <= 0 || !ticks_number) return std::nullopt;
  return RestoreRunIdentity{*machine, *host, *boot, *ns, *pid_number, *ticks_number};
}

// The marker of the restore folder `name` in `parent_fd` with its age, when the folder is a
// real folder of this user holding a marker that is a regular file.
struct FoundMarker {
  std::string text;
  std::int64_t age_secs = 0;
};
std::optional<FoundMarker> read_marker(int parent_fd, const char* name) {
  struct stat st {};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid())
    return std::nullopt;
  UniqueFd folder(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return std::nullopt;
  UniqueFd marker(
      ::openat(folder.get(), std::string(kRestoreMarkerName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!marker) return std::nullopt;
  struct stat ms {};
  if (::fstat(marker.get(), &ms) != 0 || !S_ISREG(ms.st_mode) || ms.st_uid != ::geteuid())
    return std::nullopt;
  std::string text(kMarkerLimit, '\0');
  const ssize_t n = ::read(marker.get(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return FoundMarker{std::move(text), static_cast<std::int64_t>(::time(nullptr)) - ms.st_mtime};
}

}  // namespace

std::optional<RestoreRunIdentity> this_restore_run() {
  const run_journal::RunRecord self = run_journal::this_process("", 0);
  if (self.machine_id.empty() || self.host_name.empty() || self.boot_id.empty() ||
      self.pid_namespace.empty() || self.start_ticks == 0)
    return std::nullopt;
  return RestoreRunIdentity{self.machine_id,    self.host_name, self.boot_id,
                            self.pid_namespace, self.pid,       self.start_ticks};
}

namespace {

// Where an entry lives: its type, its device, and whether it is the root of a mount (a bind mount
// of the same disk shares its device, so the device alone does not tell).
struct EntryPlace {
  mode_t mode = 0;
  dev_t dev = 0;
  bool mount_root = false;
};

std::optional<EntryPlace> place_of(int dir, const char* name, int flags) {
  struct statx stx {};
  if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) == 0)
    return EntryPlace{stx.stx_mode, makedev(stx.stx_dev_major, stx.stx_dev_minor),
                      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
  if (errno != ENOSYS) return std::nullopt;
  struct stat st {};
  const int fstat_flags = (flags & AT_EMPTY_PATH) | AT_SYMLINK_NOFOLLOW;
  if (::fstatat(dir, name, &st, fstat_flags) != 0) return std::nullopt;
  return EntryPlace{st.st_mode, st.st_dev, false};
}

// Removes `name` below `dir` as `remove_tree_at` does, leaving every entry that is not on `dev`
// or that is the root of a mount. The entry `last` of the folder itself goes only once all else
// in it is gone (a restore folder's marker: a folder left keeps it, to be removed another time).
bool remove_tree_on(int dir, const std::string& name, dev_t dev, std::string_view last = {}) {
  const auto entry = place_of(dir, name.c_str(), 0);
  if (!entry) return errno == ENOENT;
  // Another file system mounted below the folder (or a file bound onto one of its names) is not
  // part of it: it is left as it is, and so are the folders that hold it.
  if (entry->dev != dev || entry->mount_root) return false;
  if (!S_ISDIR(entry->mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Something mounted there between the look and the opening is left all the same.
  if (const auto opened = place_of(fd, "", AT_EMPTY_PATH); !opened || opened->dev != dev) {
    ::close(fd);
    return false;
  }
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  bool all_gone = true;
  for (const std::string& n : names)
    if (n != last) all_gone = remove_tree_on(::dirfd(listing), n, dev) && all_gone;
  if (all_gone && !last.empty() && std::ranges::find(names, last) != names.end())
    (void)remove_tree_on(::dirfd(listing), std::string(last), dev);
  ::closedir(listing);
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool remove_tree_at(int dir, const std::string& name) {
  const auto folder = place_of(dir, "", AT_EMPTY_PATH);
  if (!folder) return false;
  return remove_tree_on(dir, name, folder->dev, kRestoreMarkerName);
}

bool is_restore_folder_name(std::string_view name) {
  if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + kRandomChars) return false;
  for (const char c : name.substr(kFolderPrefix.size()))
    if (!alnum(c)) return false;
  return true;
}

std::string restore_marker_text(const std::optional<RestoreRunIdentity>& run) {
  std::string text(kMarkerHeading);
  text += '\n';
  if (!run) return text;
  text += "machine_id=" + run->machine_id + "\nhost_name=" + run->host_name + "\nboot_id=" + run->boot_id +
          "\npid_namespace=" + run->pid_namespace + "\npid=" + std::to_string(run->pid) +
          "\nstart_ticks=" + std::to_string(run->start_ticks) + "\n";
  return text;
}

std::expected<RestoreFolder, IoError> RestoreFolder::create(int parent_fd) {
  RestoreFolder made;
  for (int attempt = 0;; ++attempt) {
    std::string name = fresh_name();
    if (::mkdirat(parent_fd, name.c_str(), 0700) == 0) {
      made.name_ = std::move(name);
      break;
    }
    if (errno != EEXIST || attempt + 1 == kAttempts) return std::unexpected(IoError::last());
  }
  const auto undo = [&](IoError error) -> std::expected<RestoreFolder, IoError> {
    made.marker_fd_.reset();
    made.folder_fd_.reset();
    (void)remove_tree_at(parent_fd, made.name_);
    return std::unexpected(std::move(error));
  };
  made.folder_fd_.reset(
      ::openat(parent_fd, made.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.folder_fd_) return undo(IoError::last());
  made.marker_fd_.reset(::openat(made.folder_fd_.get(), std::string(kRestoreMarkerName).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!made.marker_fd_) return undo(IoError::last());
  const std::string text = restore_marker_text(this_restore_run());
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(made.marker_fd_.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return undo(IoError::last());
    done += static_cast<std::size_t>(n);
  }
  // The marker is on disk before the folder holds anything else: a folder found without it is
  // never taken for a restore's.
  if (::fsync(made.marker_fd_.get()) != 0 || ::fsync(made.folder_fd_.get()) != 0)
    return undo(IoError::last());
  (void)::fsync(parent_fd);
  made.renewed_at_ = monotonic_secs();
  return made;
}

void RestoreFolder::keep_fresh() {
  if (!marker_fd_) return;
  const std::int64_t now = monotonic_secs();
  if (now - renewed_at_ < kRenewEverySecs) return;
  renewed_at_ = now;
  (void)::futimens(marker_fd_.get(), nullptr);
}

std::expected<void, IoError> RestoreFolder::drop_marker() {
  marker_fd_.reset();
  if (::unlinkat(folder_fd_.get(), std::string(kRestoreMarkerName).c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(IoError::last());
  return {};
}

bool restore_run_gone(const RestoreRunIdentity& run) {
  return !run_journal::process_alive(run_journal::RunRecord{.pid = run.pid,
                                                            .start_ticks = run.start_ticks,
                                                            .boot_id = run.boot_id,
                                                            .machine_id = run.machine_id,
                                                            .host_name = run.host_name,
                                                            .pid_namespace = run.pid_namespace});
}

bool restore_marker_abandoned(std::string_view text, std::int64_t age_secs,
                              const std::optional<RestoreRunIdentity>& self) {
  auto members = marker_members(text);
  if (!members) return false;  // not our marker: not our folder
  auto run = marker_run(*members);
  if (!run) {
    // A marker that names no run member at all is judged by its age; one that names part of a
    // run (a record this build cannot read whole) is left alone.
    if (!members->empty()) return false;
    return age_secs > kFreshSecs;
  }
  if (!self || run->machine_id != self->machine_id || run->host_name != self->host_name ||
      run->boot_id != self->boot_id || run->pid_namespace != self->pid_namespace)
    return false;
  if (run->pid == self->pid && run->start_ticks == self->start_ticks) return false;
  return restore_run_gone(*run);
}

void remove_abandoned_restore_folders(int parent_fd) {
  const auto self = this_restore_run();
  std::vector<std::string> abandoned;
  {
    const int stream_fd = ::fcntl(parent_fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) return;
    DIR* listing = ::fdopendir(stream_fd);
    if (!listing) {
      ::close(stream_fd);
      return;
    }
    // The copy shares the caller's offset in the folder, which an earlier listing may have left
    // at the end.
    ::rewinddir(listing);
    while (const dirent* e = ::readdir(listing)) {
      if (!is_restore_folder_name(e->d_name)) continue;
      auto marker = read_marker(parent_fd, e->d_name);
      if (marker && restore_marker_abandoned(marker->text, marker->age_secs, self))
        abandoned.emplace_back(e->d_name);
    }
    ::closedir(listing);
  }
  const auto parent = place_of(parent_fd, "", AT_EMPTY_PATH);
  if (!parent) return;
  for (const std::string& name : abandoned)
    (void)remove_tree_on(parent_fd, name, parent->dev, kRestoreMarkerName);
}

}  // namespace quillstow::backup::engine
