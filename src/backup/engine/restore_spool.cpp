#include "backup/engine/restore_spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "backup/engine/threaded_hashing.hpp"
#include "backup/format/hashing_stream.hpp"
#include "backup/format/temp_place.hpp"
#include "base/file_ops.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

// Folders kept open between files (a generation lists a folder's files together).
constexpr std::size_t kOpenFolders = 16;

FileServiceError restore_io(std::string reason) { return fse::BackupIo{"restore", std::move(reason)}; }

// Opens (making it when missing) one folder below `dir` without following a link.
// Opens one folder below `dir` without following a link.
std::expected<UniqueFd, IoError> open_folder_at(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  return fd;
}

// Opens (making it when missing) one folder below `dir` without following a link.
std::expected<UniqueFd, IoError> open_child_folder(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
  return open_folder_at(dir, name);
}

std::expected<void, IoError> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  return {};
}

bool plain_piece(std::string_view piece) { return !piece.empty() && piece != "." && piece != ".."; }

// Removes the spool file on every way out that did not rename it.
struct SpoolLeaf {
  int dir;
  std::string name;
  bool placed = false;
  ~SpoolLeaf() {
    if (!placed) ::unlinkat(dir, name.c_str(), 0);
  }
};

// Lets through no more than the manifest's size of an object. A destination can hold an object
// far longer than its record (a damaged disk, or a hostile writer), and the restore must not
// fetch and write it all before refusing it. The piece that crosses the size is counted whole
// but only its part within the size is written, so a stream that ends there still reports its
// exact length; any byte offered after that stops the stream.
class SizeBoundSink final : public ByteSink {
 public:
  SizeBoundSink(ByteSink& inner, std::uint64_t limit) : inner_(inner), limit_(limit) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    if (cut_ || count_ > limit_) {
      cut_ = true;
      return std::unexpected(
          IoError::custom("InvalidData", "the object is longer than its manifest records"));
    }
    const std::uint64_t room = limit_ - count_;
    if (bytes.size() <= room) {
      auto taken = inner_.write(bytes);
      if (taken) count_ += *taken;
      return taken;
    }
    if (auto w = write_all(inner_, bytes.first(static_cast<std::size_t>(room))); !w)
      return std::unexpected(w.error());
    count_ += bytes.size();
    return bytes.size();
  }
  std::expected<void, IoError> flush() override { return inner_.flush(); }

  std::uint64_t count() const { return count_; }
  bool cut() const { return cut_; }

 private:
  ByteSink& inner_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
  bool cut_ = false;
};

// Writes to the spool file and starts the disk on each few megabytes as soon as they are written.
// The file system would otherwise hold a large object (the database) in memory until the last
// flush and only then write it all, with the restore waiting; started early, the disk writes it
// while the rest is still being fetched. Nothing is waited for here.
class WritebackSink final : public ByteSink {
 public:
  explicit WritebackSink(int fd) : fd_(fd), file_(fd) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    auto n = file_.write(bytes);
    if (!n) return n;
    written_ += *n;
    if (written_ - started_ >= kWritebackBytes) {
      (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                              SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return n;
  }

 private:
  static constexpr std::uint64_t kWritebackBytes = 8388608;
  int fd_;
  FdSink file_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;
};

// Keeps the first failure of writing the restored file itself. The transport reports a sink
// that refused bytes as a failure of its stream, which would read as a failed backup; a full
// disk under the restore target is the restore's own failure and is answered as one.
class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(ByteSink& inner) : inner_(inner) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    auto taken = inner_.write(bytes);
    if (!taken && !failure_) failure_ = taken.error();
    return taken;
  }
  std::expected<void, IoError> flush() override {
    auto flushed = inner_.flush();
    if (!flushed && !failure_) failure_ = flushed.error();
    return flushed;
  }
  const std::optional<IoError>& failure() const { return failure_; }

 private:
  ByteSink& inner_;
  std::optional<IoError> failure_;
};

}  // namespace

FileServiceError write_error(const IoError& error) {
  return restore_io("a restored file could not be written: " + error.to_string());
}

FileServiceError place_error(const IoError& error) {
  return restore_io("a restored file could not be placed: " + error.to_string());
}

FileServiceError flush_error(const IoError& error) {
  return restore_io("a restored file could not be flushed: " + error.to_string());
}

std::expected<RestorePlacer, FileServiceError> RestorePlacer::open(
    const std::filesystem::path& target_folder) {
  RestorePlacer placer;
  placer.target_ = target_folder;
  UniqueFd target(::open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target) return std::unexpected(restore_io(IoError::last().to_string()));
  placer.target_fd_ = std::make_shared<const UniqueFd>(std::move(target));
  placer.shared_ = std::make_unique<Shared>();
  return placer;
}

// The open folder at `relative_folder` below the target, each folder on the way opened (or made,
// once) from its parent's descriptor.
std::expected<std::shared_ptr<const UniqueFd>, FileServiceError> RestorePlacer::folder_of(
    std::string_view relative_folder) {
  if (relative_folder.empty()) return target_fd_;
  Shared& shared = *shared_;
  if (auto known = shared.open_folders.find(relative_folder); known != shared.open_folders.end())
    return known->second;
  const std::size_t slash = relative_folder.rfind('/');
  auto parent =
      folder_of(slash == std::string_view::npos ? std::string_view() : relative_folder.substr(0, slash));
  if (!parent) return parent;
  const std::string name(slash == std::string_view::npos ? relative_folder
                                                         : relative_folder.substr(slash + 1));
  // A folder this placer made before is only opened again.
  const bool made = shared.folders.contains(relative_folder);
  auto child = made ? open_folder_at((*parent)->get(), name) : open_child_folder((*parent)->get(), name);
  if (!child) return std::unexpected(restore_io(child.error().to_string()));
  if (!made) shared.folders.emplace(relative_folder);
  if (shared.open_folders.size() >= kOpenFolders) shared.open_folders.clear();
  auto fd = std::make_shared<const UniqueFd>(std::move(*child));
  shared.open_folders.emplace(std::string(relative_folder), fd);
  return fd;
}

std::expected<void, FileServiceError> RestorePlacer::place(BackupTransport& transport,
                                                           std::string_view object_key,
                                                           std::string_view relative_path,
                                                           std::uint64_t expected_size,
                                                           std::string_view expected_sha256) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_path.find('/', start);
    if (!plain_piece(relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return std::unexpected(restore_io("'" + std::string(relative_path) + "' has no parent directory"));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::size_t last_slash = relative_path.rfind('/');
  std::shared_ptr<const UniqueFd> folder;
  {
    std::lock_guard lock(shared_->mutex);
    auto found = folder_of(last_slash == std::string_view::npos ? std::string_view()
                                                                : relative_path.substr(0, last_slash));
    if (!found) return std::unexpected(found.error());
    folder = std::move(*found);
  }
  const int dir = folder->get();
  const std::string leaf(last_slash == std::string_view::npos ? relative_path
                                                              : relative_path.substr(last_slash + 1));

  auto spool = temp_place::create_file_in(dir);
  if (!spool)
    return std::unexpected(restore_io("a restore spool could not be created: " + spool.error().to_string()));
  SpoolLeaf guard{dir, spool->name};
  const int fd = spool->fd.get();

  WritebackSink disk(fd);
  RecordingSink file(disk);
  // A large object (the database) is hashed beside its fetching and writing; small ones on the
  // caller's thread, where the other placing threads already keep the processor busy.
  std::optional<HashingWriter> hash_here;
  std::optional<ThreadedHashingWriter> hash_aside;
  ByteSink* hashing = nullptr;
  if (expected_size >= kHashAsideBytes)
    hashing = &hash_aside.emplace(file);
  else
    hashing = &hash_here.emplace(file);
  const auto finish_hash = [&] { return hash_aside ? hash_aside->finish() : hash_here->finish(); };
  SizeBoundSink sink(*hashing, expected_size);
  auto got = transport.get_object_to(object_key, sink);
  const auto too_long = [&](std::string_view is) {
    return fse::BackupGateFailed{"restore", "'" + std::string(relative_path) + "' is " + std::string(is) +
                                                std::to_string(sink.count()) +
                                                " bytes, the manifest records " +
                                                std::to_string(expected_size)};
  };
  // Stopped by the bound: whatever the transport made of that, the object is too long.
  if (sink.cut()) return std::unexpected(too_long("more than "));
  if (file.failure()) return std::unexpected(write_error(*file.failure()));
  if (!got) return std::unexpected(got.error());
  const hex::DigestText digest = hex::encode_digest(finish_hash());

  if (sink.count() != expected_size) return std::unexpected(too_long(""));
  if (digest.sha256 != expected_sha256)
    return std::unexpected(fse::BackupGateFailed{
        "restore", "'" + std::string(relative_path) + "' does not match its recorded checksum"});

  (void)::fchmod(fd, 0600);  // a failure here is ignored
  if (::renameat(dir, guard.name.c_str(), dir, leaf.c_str()) != 0)
    return std::unexpected(place_error(IoError::last()));
  guard.placed = true;
  // The disk starts on the file while the next one is fetched; the last pass waits for it.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::lock_guard lock(shared_->mutex);
  shared_->files.emplace_back(relative_path);
  return {};
}

std::expected<UniqueFd, IoError> RestorePlacer::reopen(const std::string& relative_path, int flags) const {
  UniqueFd fd;
  int at = target_fd_->get();
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_path.find('/', start);
    const std::string name =
        relative_path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    fd.reset(::openat(at, name.c_str(), (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(IoError::last());
    if (last) return fd;
    at = fd.get();
    start = slash + 1;
  }
}

std::expected<void, FileServiceError> RestorePlacer::flush_all() {
  shared_->open_folders.clear();
  // One flush of the file system holding the target writes back what is still pending of every
  // placed file, records every name placed (files, folders, and the target's own name in its
  // parent, all on that file system) and flushes the disk's cache once; it also answers any
  // writeback failure met since the target was opened, before the first file was written.
  while (::syncfs(target_fd_->get()) != 0) {
    if (errno != EINTR) return std::unexpected(flush_error(IoError::last()));
  }
  if (!file_ops::whole_flush_is_partial(target_fd_->get())) return {};
  // On a network or user-space file system that flush may stop short of the storage behind it:
  // each file, each folder from the deepest up (a path sorts after its prefixes), the target and
  // its parent then get their own flush.
  for (const std::string& file : shared_->files) {
    auto fd = reopen(file, O_RDONLY);
    if (!fd) return std::unexpected(flush_error(fd.error()));
    if (auto synced = sync_fd(fd->get()); !synced) return std::unexpected(flush_error(synced.error()));
  }
  for (auto it = shared_->folders.rbegin(); it != shared_->folders.rend(); ++it) {
    auto fd = reopen(*it, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(flush_error(fd.error()));
    if (auto synced = sync_fd(fd->get()); !synced) return std::unexpected(flush_error(synced.error()));
  }
  if (auto synced = sync_fd(target_fd_->get()); !synced) return std::unexpected(flush_error(synced.error()));
  UniqueFd parent(::open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return std::unexpected(flush_error(IoError::last()));
  if (auto synced = sync_fd(parent.get()); !synced) return std::unexpected(flush_error(synced.error()));
  return {};
}

std::expected<void, FileServiceError> restore_to_spool(
    BackupTransport& transport, std::string_view object_key, const std::filesystem::path& target_folder,
    std::string_view relative_path, std::uint64_t expected_size, std::string_view expected_sha256) {
  auto placer = RestorePlacer::open(target_folder);
  if (!placer) return std::unexpected(placer.error());
  if (auto placed = placer->place(transport, object_key, relative_path, expected_size, expected_sha256);
      !placed)
    return placed;
  return placer->flush_all();
}

}  // namespace quillstow::backup::engine
