#include "backup/transport/filesystem_transport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "backup/format/destination_marker.hpp"
#include "backup/format/layout.hpp"
#include "backup/format/lease.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/naming.hpp"
#include "backup/format/object_key.hpp"
#include "backup/format/temp_place.hpp"
#include "base/file_ops.hpp"
#include "base/parallel_each.hpp"
#include "file_errors/backup_errors.hpp"
#include "notebook/free_space.hpp"

namespace quillstow::backup::filesystem {
namespace {

namespace fs = std::filesystem;

FileServiceError missing(std::string_view key) { return fse::DestinationObjectMissing{std::string(key)}; }
FileServiceError too_large(std::uint64_t size) {
  return fse::DestinationObjectTooLarge{size, kMaxObjectBytes};
}
FileServiceError root_gone() {
  return fse::DestinationUnavailable{"destination directory is no longer present"};
}

// A folder that is not there yet but that the first backup can make: the path itself is missing
// (not blocked by a file on the way) and the nearest folder above it that exists takes new entries.
bool first_backup_can_make(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  std::error_code ec;
  fs::path above = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  if (!above.has_filename()) above = above.parent_path();  // a trailing slash
  do {
    above = above.parent_path();
    if (::stat(above.c_str(), &st) == 0)
      return S_ISDIR(st.st_mode) && ::access(above.c_str(), W_OK | X_OK) == 0;
  } while (errno == ENOENT && above.has_relative_path());
  return false;
}

// Keys arrive checked, but a key is also a path here: one that slipped through unchecked must
// not reach outside the root.
std::expected<void, FileServiceError> check_key(std::string_view key) {
  if (const char* reason = destination::key_rule_broken(key))
    return std::unexpected(fse::DestinationKeyInvalid{reason});
  return {};
}

// A missing folder on the way, or a link where a folder should be: there is no object.
bool means_absent(const IoError& e) { return e.code() == ENOENT || e.code() == ELOOP; }

struct ObjectFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string_view key;
};

// A failed read of an object's own file. One whose bytes are lost where they lie names the
// object, so that the caller can tell it from a destination that went away: a run replaces
// such an object, a listing takes such a manifest for an unreadable generation, and the reader
// of a side file answers what it answers for that file damaged, naming it.
FileServiceError read_failed(std::string_view key, const IoError& e) {
  if (is_media_error(e)) return unreadable_object(key, e);
  return unavailable(e);
}

// Opens the object's file for reading after checking its type and size. Anything but a
// regular file is not an object, except a folder, which answers as reading one does.
std::expected<ObjectFile, FileServiceError> open_object(const fs::path& root, std::string_view key) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  auto parent = open_key_parent(root, key, false);
  if (!parent) {
    if (means_absent(parent.error())) return std::unexpected(missing(key));
    return std::unexpected(unavailable(parent.error()));
  }
  const char* name = parent->name.c_str();
  struct stat st;
  if (::fstatat(parent->dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::unexpected(missing(key));
    return std::unexpected(unavailable(IoError::last()));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(unavailable(IoError::from_errno(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(missing(key));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxObjectBytes) return std::unexpected(too_large(st.st_size));

  UniqueFd fd(::openat(parent->dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (means_absent(IoError::last())) return std::unexpected(missing(key));
    return std::unexpected(read_failed(key, IoError::last()));
  }
  // Swapped since the first look: judge what was opened.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(unavailable(IoError::last()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(missing(key));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxObjectBytes) return std::unexpected(too_large(st.st_size));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return ObjectFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), key};
}

// Reads the file to its end in pieces handed to `take`. The file can grow after its size was
// checked, so the limit is kept while reading: one byte past it ends the copy.
template <class Take>
std::expected<std::uint64_t, FileServiceError> copy_out(const ObjectFile& file, Take&& take) {
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunkBytes, kMaxObjectBytes + 1 - total));
    const ssize_t n = read_object_file(file.fd.get(), buffer.get(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failed(file.key, IoError::last()));
    }
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxObjectBytes) {
      struct stat st;
      const bool sized = ::fstat(file.fd.get(), &st) == 0;
      return std::unexpected(too_large(std::max<std::uint64_t>(total, sized ? st.st_size : 0)));
    }
    if (auto r = take(ByteSpan(buffer.get(), static_cast<std::size_t>(n))); !r)
      return std::unexpected(r.error());
  }
}

// The reservation file's zeros, without holding 64 MiB in memory.
class ZeroSource final : public ByteSource {
 public:
  explicit ZeroSource(std::uint64_t length) : left_(length) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
    std::memset(buf.data(), 0, n);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

// Top-level names this system writes at a destination, now or in the pre-generation layout.
// Its temporaries are judged apart (`is_own_temporary`): their names alone prove nothing.
bool is_own_top_level_name(std::string_view name) {
  static constexpr std::string_view kOwn[] = {"generations", "snapshots",     "blobs",       "attachments",
                                              ".settings",   "manifest.json", "notebook.db", "format.json"};
  return is_reserved_name(name) || std::ranges::find(kOwn, name) != std::end(kOwn);
}

// The top-level folders this system writes objects into.
bool is_layout_folder_name(std::string_view name) {
  return std::ranges::any_of(destination::kLayoutFolders, [&](std::string_view folder) {
    return folder.substr(0, folder.size() - 1) == name;
  });
}

// What this system's durable write leaves part-way: a regular file of the temporary form of
// name. It never makes a folder of that form at a destination.
bool is_own_temporary(std::string_view name, const struct stat& st) {
  return temp_place::is_temp_name(name) && S_ISREG(st.st_mode);
}

// Whether the file `name` in the open folder `dir` reads as an identity marker: the one
// temporary an opening killed part-way leaves in a folder that has no marker yet. A person's
// ".tmpXy12Zw" has the form of name but not these bytes.
bool holds_marker(int dir, const char* name) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  auto bytes = file_ops::read_to_end(fd.get(), kMaxRecordBytes);
  return bytes && DestinationMarker::read_allowing_blank(*bytes).has_value();
}

// A folder without a marker becomes a destination only when nothing in it could be someone
// else's: the reclaim of unreferenced objects would otherwise delete the user's own files. At
// its top only this system's names may stand, each layout name a folder, and below those every
// file must have the form of an object this system writes there; a person's folder that merely
// has an `attachments` folder is refused, naming the first file that shows it.
std::expected<void, FileServiceError> refuse_foreign_folder(const fs::path& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};  // absent or not a folder: creating it answers
  struct stat st;
  if (::fstatat(dir.get(), DestinationMarker::kKey.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
    return {};  // a marker of some kind: reading it decides
  const auto foreign = [](std::string why) {
    std::string reason = "the folder is not empty and is not a backup destination";
    if (!why.empty()) reason.append(": ").append(why);
    return std::unexpected(FileServiceError(fse::DestinationUnavailable{std::move(reason)}));
  };
  std::vector<std::string> layout_folders;
  bool has_manifest = false;
  {
    const int fd = dir.get();
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd), ::closedir);
    if (!stream) return std::unexpected(unavailable(IoError::last()));
    (void)dir.release();
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream.get());
      if (!entry) {
        if (errno != 0) return std::unexpected(unavailable(IoError::last()));
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(unavailable(IoError::last()));
      if (is_own_temporary(name, st) && holds_marker(fd, entry->d_name)) continue;
      if (!is_own_top_level_name(name)) return foreign("");
      if (name == "manifest.json") has_manifest = true;
      if (!is_layout_folder_name(name)) continue;
      if (!S_ISDIR(st.st_mode)) return foreign("'" + std::string(name) + "' is not a folder a backup makes");
      layout_folders.push_back(std::string(name) + "/");
    }
  }
  // A replica of the layout from before generations names its files in its root manifest, under
  // their paths: those files are the backup's too. A top-level "manifest.json" that is no such
  // manifest (a web app's, say) is someone else's, and so is the folder: deleting the legacy
  // generation would remove it.
  std::set<std::string> legacy_entries;
  if (has_manifest) {
    const auto not_legacy = [&] { return foreign("'manifest.json' is not a backup's manifest"); };
    UniqueFd manifest(::open((path / "manifest.json").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!manifest || ::fstat(manifest.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_legacy();
    auto text = file_ops::read_to_end(manifest.get(), kMaxManifestBytes);
    if (!text) return not_legacy();
    auto legacy = BackupManifest::read(*text);
    if (!legacy) return not_legacy();
    for (const auto& entry : legacy->entries) legacy_entries.insert(entry.path);
  }
  // In name order, so that the same folder is always refused for the same file.
  std::ranges::sort(layout_folders);
  for (const std::string& folder : layout_folders) {
    std::vector<ObjectMeta> files;
    std::vector<std::string> unnamable;
    if (auto r = walk_objects(path, folder, files, &unnamable); !r) return std::unexpected(r.error());
    if (!unnamable.empty()) return foreign(*std::ranges::min_element(unnamable));
    std::ranges::sort(files, {}, &ObjectMeta::key);
    for (const ObjectMeta& file : files)
      if (!destination::is_own_object_key(file.key) && !legacy_entries.contains(file.key))
        return foreign("'" + file.key + "' is not a file a backup writes");
  }
  return {};
}

FileServiceError open_step_failed(std::string_view step, const IoError& e) {
  return fse::DestinationUnavailable{std::string(step) + ": " + describe_io_error(e)};
}

// The marker's bytes, nothing when there is none. A link in its place is a read failure,
// never a missing marker, so it is neither followed nor replaced. A marker is a few dozen
// bytes: a file past the record limit is refused before it is read.
std::expected<std::optional<std::string>, FileServiceError> read_marker_bytes(const fs::path& root) {
  constexpr std::string_view kStep = "read the destination marker";
  UniqueFd fd(
      ::open((root / DestinationMarker::kKey).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(open_step_failed(kStep, IoError::last()));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(open_step_failed(kStep, IoError::last()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(open_step_failed(kStep, IoError::from_errno(EISDIR)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(open_step_failed(kStep, IoError::custom("InvalidInput", "not a regular file")));
  const auto too_large = [] {
    return FileServiceError(
        fse::DestinationMarkerMalformed{record_too_large("identity marker", kMaxRecordBytes)});
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) return std::unexpected(too_large());
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  auto bytes = file_ops::read_to_end(fd.get(), kMaxRecordBytes);
  if (!bytes) {
    if (bytes.error().kind() == "FileTooLarge") return std::unexpected(too_large());
    return std::unexpected(open_step_failed(kStep, bytes.error()));
  }
  return std::move(*bytes);
}

// How deep the sweep looks: deeper than any folder this system writes objects into.
constexpr int kSweepDepth = 12;

// Removes, in the open folder `dir` and the folders below it, the temporaries that writes
// killed part-way left behind (at the root the marker's, the reclaim mark's or the space
// reserve's, up to 64 MiB; below it a manifest's, a blob's or a snapshot's). They would
// otherwise stay for good. Only regular files of this system's naming that nothing has
// touched for as long as a lease stays fresh are taken, so a write another process has under
// way keeps its file; links are neither followed nor removed. At the root only the layout's
// folders are entered: whatever else stands beside them is not this system's to clean. Best
// effort: whatever cannot be looked at or removed is left.
void remove_stale_temporaries_at(int dir, std::int64_t now, int depth, bool at_root) {
  const int stream_fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (stream_fd < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(stream_fd), ::closedir);
  if (!stream) {
    ::close(stream_fd);
    return;
  }
  std::vector<std::string> stale;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const bool temporary = temp_place::is_temp_name(name);
    if (!temporary && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0 && (!at_root || is_layout_folder_name(name))) folders.emplace_back(name);
      continue;
    }
    if (!is_own_temporary(name, st)) continue;
    if (now - static_cast<std::int64_t>(st.st_mtime) < kStaleTemporarySecs) continue;
    stale.emplace_back(name);
  }
  stream.reset();
  for (const std::string& name : stale) (void)::unlinkat(dir, name.c_str(), 0);
  for (const std::string& name : folders) {
    UniqueFd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child) remove_stale_temporaries_at(child.get(), now, depth - 1, false);
  }
}

void remove_stale_temporaries(const fs::path& root) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  remove_stale_temporaries_at(dir.get(), static_cast<std::int64_t>(::time(nullptr)), kSweepDepth, true);
}

// A damaged object whose replacement the destination refused: the object and the write's error,
// so that the person knows which file there is bad. A full disk still says so, and a failure
// of the bytes' own source is the source's.
FileServiceError replace_failed(std::string_view key, const FileServiceError& error) {
  const auto* unavailable = error.get_if<fse::DestinationUnavailable>();
  if (!unavailable) return error;
  return fse::DestinationUnavailable{"'" + std::string(key) +
                                     "' is damaged and could not be replaced: " + unavailable->reason};
}

std::string_view entry_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// What stands under an object's name when it is not a regular file, as the run's refusal.
std::optional<FileServiceError> not_a_file_at(const fs::path& root, std::string_view key) {
  auto parent = open_key_parent(root, key, false);
  if (!parent) return std::nullopt;
  struct stat st;
  if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISREG(st.st_mode))
    return std::nullopt;
  return fse::BackupIo{"write", "'" + std::string(key) + "' at the destination is " +
                                    std::string(entry_kind(st.st_mode)) +
                                    ", not a backup object; move it out of the way and back up again"};
}

// Objects that name other objects, and side files: written durably, after a flush pass over
// everything written before them.
bool names_others(std::string_view key) {
  return is_reserved_name(key) || key == "manifest.json" || key.ends_with("/manifest.json");
}

}  // namespace

std::size_t FilesystemTransport::put_workers() const { return parallel::default_threads(); }

namespace {

// Only a lease that frees room or takes none may have the reservation file's: a restore's or a
// delete's. A backup's would give the room to its own uploads, and the next restore on that
// disk would find neither the room nor the file.
bool lease_may_take_reserve(std::string_view bytes) {
  auto lease = Lease::deserialize(bytes);
  return lease && (lease->kind == "restore" || lease->kind == "delete");
}

}  // namespace

template <class Write>
auto FilesystemTransport::with_room_for_lease(std::string_view key, std::string_view bytes, Write&& write)
    -> decltype(write()) {
  auto written = write();
  if (written || key != Lease::kKey || !written.error().template is<fse::DestinationInsufficientSpace>() ||
      !lease_may_take_reserve(bytes))
    return written;
  struct stat st;
  const fs::path reserve = root_ / kReserveKey;
  if (::lstat(reserve.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::unlink(reserve.c_str()) != 0)
    return written;
  reserve_given_up_.value = true;
  return write();
}

bool FilesystemTransport::has_unflushed() const {
  std::lock_guard lock(unflushed_.mutex);
  return !unflushed_.pieces.empty();
}

std::expected<void, FileServiceError> FilesystemTransport::flush_written() {
  // Held through the flush: a put that finishes meanwhile adds its key after the pass, so it
  // waits for the next one rather than being dropped from the list unflushed.
  std::lock_guard lock(unflushed_.mutex);
  std::vector<std::string>& unflushed = unflushed_.pieces;
  if (unflushed.empty()) return {};
  auto root = open_root(root_);
  if (!root) return std::unexpected(unavailable(root.error()));
  // One flush of the destination's file system writes back every object written since the
  // last pass and records their names, and answers a write-back failure met on the way.
  int rc;
  while ((rc = ::syncfs(root->get())) != 0 && errno == EINTR) {
  }
  if (rc != 0 && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
    return std::unexpected(unavailable(IoError::last()));
  if (rc == 0 && !file_ops::whole_flush_is_partial(root->get())) {
    std::vector<std::string>().swap(unflushed);
    return {};
  }
  // One sync per file, and one per folder that holds them; every write was started already.
  std::set<std::string, std::less<>> synced_folders;
  std::vector<std::string_view> keys;
  for (const std::string& piece : unflushed)
    for (std::size_t at = 0; at < piece.size();) {
      const std::size_t end = piece.find('\n', at);
      keys.push_back(std::string_view(piece).substr(at, end - at));
      at = end + 1;
    }
  for (const std::string_view key : keys) {
    auto parent = open_key_parent(root_, key, false);
    if (!parent) {
      if (means_absent(parent.error())) continue;  // removed since: nothing to keep
      return std::unexpected(unavailable(parent.error()));
    }
    UniqueFd fd(::openat(parent->dir.get(), parent->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      if (means_absent(IoError::last())) continue;
      return std::unexpected(unavailable(IoError::last()));
    }
    if (auto s = file_ops::fsync_fd(fd.get()); !s) return std::unexpected(unavailable(s.error()));
    const std::string_view folder = key.substr(0, key.rfind('/') + 1);
    if (synced_folders.emplace(folder).second) (void)::fsync(parent->dir.get());
  }
  std::vector<std::string>().swap(unflushed);
  return {};
}

std::expected<std::string, FileServiceError> FilesystemTransport::get_object(std::string_view key) {
  auto file = open_object(root_, key);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  bytes.reserve(file->size);
  auto copied = copy_out(*file, [&](ByteSpan piece) -> std::expected<void, FileServiceError> {
    bytes.append(as_text(piece));
    return {};
  });
  if (!copied) return std::unexpected(copied.error());
  return bytes;
}

std::expected<std::string, FileServiceError> FilesystemTransport::get_record(std::string_view key,
                                                                             std::uint64_t limit) {
  auto file = open_object(root_, key);
  if (!file) return std::unexpected(file.error());
  if (file->size > limit) return std::unexpected(fse::DestinationObjectTooLarge{file->size, limit});
  std::string bytes;
  bytes.reserve(file->size);
  auto copied = copy_out(*file, [&](ByteSpan piece) -> std::expected<void, FileServiceError> {
    // The file grew since its size was read.
    if (bytes.size() + piece.size() > limit)
      return std::unexpected(fse::DestinationObjectTooLarge{bytes.size() + piece.size(), limit});
    bytes.append(as_text(piece));
    return {};
  });
  if (!copied) return std::unexpected(copied.error());
  return bytes;
}

std::expected<std::uint64_t, FileServiceError> FilesystemTransport::get_object_to(std::string_view key,
                                                                                  ByteSink& sink) {
  auto file = open_object(root_, key);
  if (!file) return std::unexpected(file.error());
  const auto sink_failed = [](const IoError& e) {
    return FileServiceError(fse::BackupIo{"stream", std::string(io_kind_description(e))});
  };
  auto copied = copy_out(*file, [&](ByteSpan piece) -> std::expected<void, FileServiceError> {
    if (auto w = write_all(sink, piece); !w) return std::unexpected(sink_failed(w.error()));
    return {};
  });
  if (!copied) return std::unexpected(copied.error());
  if (auto f = sink.flush(); !f) return std::unexpected(sink_failed(f.error()));
  return *copied;
}

std::expected<void, FileServiceError> FilesystemTransport::put_object(std::string_view key,
                                                                      std::string_view bytes) {
  return with_room_for_lease(key, bytes, [&] {
    SpanSource source(bytes);
    return put_object_from_file(key, source, bytes.size());
  });
}

std::expected<void, FileServiceError> FilesystemTransport::put_object_from_file(std::string_view key,
                                                                                ByteSource& source,
                                                                                std::uint64_t length) {
  if (auto k = check_key(key); !k) return k;
  if (length > kMaxObjectBytes) return std::unexpected(too_large(length));
  if (!root_is_folder(root_)) return std::unexpected(root_gone());
  if (names_others(key)) {
    if (auto f = flush_written(); !f) return f;
    return write_object_file(root_, key, source, length, Durability::Now);
  }
  auto written = write_object_file(root_, key, source, length, Durability::Deferred);
  if (written) {
    std::lock_guard lock(unflushed_.mutex);
    unflushed_.add(key);
  }
  return written;
}

std::expected<ContentWrite, FileServiceError> FilesystemTransport::put_content_object(
    std::string_view key, ByteSource& source, std::uint64_t length, const ContentCheck& check) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  if (length > kMaxObjectBytes) return std::unexpected(too_large(length));
  // Reading a present object back costs less than writing it again, and only objects the run
  // sends are looked at.
  auto found = look_at_content_object(*this, key, length, check);
  if (!found) return std::unexpected(found.error());
  if (*found == ContentFound::Sound) return ContentWrite::Present;
  if (!root_is_folder(root_)) return std::unexpected(root_gone());
  if (*found == ContentFound::Damaged) {
    // Bytes whose digest was checked replace it (unreadable where it lies, it may hold a bad
    // sector: a new file through a temporary and a rename), made durable at once.
    if (auto w = write_object_file(root_, key, source, length, Durability::Now); !w)
      return std::unexpected(replace_failed(key, w.error()));
    return ContentWrite::Replaced;
  }
  auto placed = write_object_file_once(root_, key, source, length, Durability::Deferred);
  if (!placed) return std::unexpected(placed.error());
  if (!*placed) {
    // Something took the name: another run's object, or an entry that is no file at all, which
    // no generation can restore from and which this system does not remove.
    if (auto other = not_a_file_at(root_, key)) return std::unexpected(*other);
    return ContentWrite::Present;
  }
  std::lock_guard lock(unflushed_.mutex);
  unflushed_.add(key);
  return ContentWrite::Written;
}

std::expected<ExclusiveCreate, FileServiceError> FilesystemTransport::create_object_exclusive(
    std::string_view key, std::string_view bytes) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  if (!root_is_folder(root_)) return std::unexpected(root_gone());
  if (auto f = flush_written(); !f) return std::unexpected(f.error());
  auto created =
      with_room_for_lease(key, bytes, [&] { return create_object_file_exclusive(root_, key, bytes); });
  if (!created) return std::unexpected(created.error());
  return *created ? ExclusiveCreate::Created : ExclusiveCreate::Exists;
}

std::expected<std::optional<ObjectMeta>, FileServiceError> FilesystemTransport::head_object(
    std::string_view key) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  auto parent = open_key_parent(root_, key, false);
  if (!parent) {
    if (means_absent(parent.error())) return std::nullopt;
    return std::unexpected(unavailable(parent.error()));
  }
  struct stat st;
  if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(unavailable(IoError::last()));
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return ObjectMeta{std::string(key), static_cast<std::uint64_t>(st.st_size), std::nullopt, std::nullopt};
}

std::expected<std::vector<ObjectMeta>, FileServiceError> FilesystemTransport::list_objects(
    std::string_view prefix) {
  if (!root_is_folder(root_)) return std::unexpected(root_gone());
  std::vector<ObjectMeta> out;
  std::vector<std::string> passed_over;
  if (auto r = walk_objects(root_, prefix, out, &passed_over); !r) return std::unexpected(r.error());
  for (std::string& what : passed_over) note_passed_over(std::move(what));
  std::ranges::sort(out, {}, &ObjectMeta::key);
  return out;
}

std::expected<void, FileServiceError> FilesystemTransport::delete_object(std::string_view key) {
  if (auto k = check_key(key); !k) return k;
  auto parent = open_key_parent(root_, key, false);
  if (!parent) {
    if (parent.error().code() == ENOENT) return {};
    return std::unexpected(unavailable(parent.error()));
  }
  if (::unlinkat(parent->dir.get(), parent->name.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(unavailable(IoError::last()));
  // The lease that took the reservation file's room is gone, or a run of a folder opened for
  // writing ends (its deletes may have made room): the file comes back where there is room for
  // it, as at an opening, so that the next full disk finds it again.
  if (key == Lease::kKey && (reserve_given_up_.value.exchange(false) || keeps_reserve_))
    (void)reserve_space();
  return {};
}

std::expected<std::uint64_t, FileServiceError> FilesystemTransport::check_destination_present() const {
  if (!root_is_folder(root_)) return std::unexpected(root_gone());
  auto space = free_space(root_);
  if (!space) return std::unexpected(unavailable(space.error()));
  return space->available;
}

std::string FilesystemTransport::place() const {
  std::error_code ec;
  fs::path where = fs::weakly_canonical(root_, ec);
  if (ec) where = fs::absolute(root_, ec).lexically_normal();
  return "folder:" + where.string();
}

bool FilesystemTransport::reserve_present() const {
  struct stat st;
  return ::lstat((root_ / kReserveKey).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == kReserveBytes;
}

std::expected<void, FileServiceError> FilesystemTransport::reserve_space() {
  auto probe = head_object(kReserveKey);
  if (!probe) return std::unexpected(probe.error());
  if (*probe && (*probe)->size == kReserveBytes) return {};
  auto space = free_space(root_);
  if (!space || space->available < kReserveBytes) return {};
  ZeroSource zeros(kReserveBytes);
  return put_object_from_file(kReserveKey, zeros, kReserveBytes);
}

std::expected<FilesystemTransport, FileServiceError> open_destination(const fs::path& path) {
  if (auto r = check_notebook_paths(path); !r) return std::unexpected(r.error());
  if (auto r = refuse_foreign_folder(path); !r) return std::unexpected(r.error());
  if (auto r = file_ops::create_dirs(path, 0777); !r)
    return std::unexpected(open_step_failed("create the replica folder", r.error()));
  (void)::chmod(path.c_str(), 0700);

  auto bytes = read_marker_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string destination_id;
  const bool fresh = !*bytes;
  if (fresh) {
    destination_id = destination::new_destination_id();
  } else {
    auto marker = DestinationMarker::read_allowing_blank(**bytes);
    if (!marker) return std::unexpected(marker.error());
    destination_id = std::move(marker->destination_id);
  }
  FilesystemTransport transport(path, std::move(destination_id));
  transport.keeps_reserve_ = true;
  remove_stale_temporaries(path);
  if (fresh) {
    if (auto w = transport.put_object(DestinationMarker::kKey,
                                      DestinationMarker::write(transport.destination_id()));
        !w)
      return std::unexpected(w.error());
  }
  if (auto r = transport.reserve_space(); !r) return std::unexpected(r.error());
  return transport;
}

std::expected<FilesystemTransport, FileServiceError> open_destination_read_only(const fs::path& path) {
  if (auto r = check_notebook_paths(path); !r) return std::unexpected(r.error());
  if (!root_is_folder(path)) {
    if (first_backup_can_make(path))
      return std::unexpected(fse::DestinationUnavailable{std::string(not_created_yet_text)});
    return std::unexpected(root_gone());
  }
  auto bytes = read_marker_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return FilesystemTransport(path, "");
  auto marker = DestinationMarker::read_allowing_blank(**bytes);
  if (!marker) return std::unexpected(marker.error());
  return FilesystemTransport(path, std::move(marker->destination_id));
}

}  // namespace quillstow::backup::filesystem
