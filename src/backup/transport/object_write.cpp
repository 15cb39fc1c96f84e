#include "backup/transport/object_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "backup/format/temp_place.hpp"
#include "backup/transport/folder_io.hpp"
#include "base/file_ops.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::filesystem {
namespace {

// Removes the temporary file unless the rename took it.
class TempGuard {
 public:
  TempGuard(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~TempGuard() {
    if (armed_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  void disarm() { armed_ = false; }

 private:
  int dir_;
  std::string name_;
  bool armed_ = true;
};

std::expected<std::size_t, IoError> read_some(ByteSource& source, MutableByteSpan buf) {
  for (;;) {
    auto n = source.read(buf);
    if (n || n.error().kind() != "Interrupted") return n;
  }
}

// Whether a call was refused because the file system does not offer it (FUSE drivers answer
// EINVAL for a rename flag they do not know), rather than because of the names.
bool refused_as_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Whether a hard link was refused because the file system has none (FAT and exFAT answer EPERM).
bool link_unsupported(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV; }

enum class ObjectPlacement { Replace, IfAbsent };

// Moves the finished temporary to its name only while the name is free. True when it was placed.
std::expected<bool, IoError> place_if_absent(int dir, TempGuard& guard, const std::string& temp,
                                             const std::string& name) {
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
    guard.disarm();
    return true;
  }
  if (errno == EEXIST) return false;
  if (!refused_as_unsupported(errno)) return std::unexpected(IoError::last());
  // The temporary keeps its own name after a link; the guard removes it.
  if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0) return true;
  if (errno == EEXIST) return false;
  if (!link_unsupported(errno)) return std::unexpected(IoError::last());
  // Neither: a look, then a plain rename. Only another writer of the same name in the instant
  // between the two can be replaced, and a content-named object's writers all write its bytes.
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) return std::unexpected(IoError::last());
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return std::unexpected(IoError::last());
  guard.disarm();
  return true;
}

std::expected<bool, FileServiceError> write_placed(const std::filesystem::path& root, std::string_view key,
                                                   ByteSource& source, std::uint64_t declared,
                                                   Durability durability, ObjectPlacement placement) {
  if (key.empty()) return std::unexpected(fse::BackupIo{"write", "object key has no parent directory"});
  auto parent = open_key_parent(root, key, true);
  if (!parent) return std::unexpected(unavailable(parent.error()));
  (void)::fchmod(parent->dir.get(), 0700);
  struct stat existing;
  if (placement == ObjectPlacement::Replace && durability == Durability::Deferred &&
      ::fstatat(parent->dir.get(), parent->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    durability = Durability::Now;

  auto temp = temp_place::create_file_in(parent->dir.get());
  if (!temp) return std::unexpected(unavailable(temp.error()));
  TempGuard guard(parent->dir.get(), temp->name);

  // Pieces go straight to the file: each is far larger than a small write buffer would be, so
  // one would only add a copy.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunkBytes);
  std::uint64_t total = 0;
  while (total <= declared) {
    auto n = read_some(source, {buffer.get(), kCopyChunkBytes});
    if (!n) return std::unexpected(fse::BackupIo{"read", std::string(io_kind_description(n.error()))});
    if (*n == 0) break;
    total += *n;
    if (total > declared) break;
    if (auto w = file_ops::write_all(temp->fd.get(), as_text({buffer.get(), *n})); !w)
      return std::unexpected(unavailable(w.error()));
  }
  if (total != declared)
    return std::unexpected(fse::BackupIo{"write", std::to_string(total) + " bytes arrived, not the " +
                                                      std::to_string(declared) + " declared"});

  if (durability == Durability::Now) {
    if (auto s = file_ops::fsync_fd(temp->fd.get()); !s) return std::unexpected(unavailable(s.error()));
  } else {
    // Starts the write-back now, so that the disk works while the next objects are read and
    // the flush pass finds little left to wait for.
    (void)::sync_file_range(temp->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  (void)::fchmod(temp->fd.get(), 0600);
  temp->fd.reset();
  if (placement == ObjectPlacement::IfAbsent) {
    auto placed = place_if_absent(parent->dir.get(), guard, temp->name, parent->name);
    if (!placed) return std::unexpected(unavailable(placed.error()));
    if (!*placed) return false;
  } else {
    if (::renameat(parent->dir.get(), temp->name.c_str(), parent->dir.get(), parent->name.c_str()) != 0)
      return std::unexpected(unavailable(IoError::last()));
    guard.disarm();
  }
  if (durability == Durability::Now) (void)::fsync(parent->dir.get());
  return true;
}

// Creates the name itself exclusively and writes `bytes` to it in one call: for a file system
// with neither hard links nor a no-replace rename. True when it was created.
std::expected<bool, IoError> create_named_exclusive(int dir, const std::string& name,
                                                    std::string_view bytes) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return false;
    return std::unexpected(IoError::last());
  }
  auto written = file_ops::write_all(fd.get(), bytes);
  if (written) written = file_ops::fsync_fd(fd.get());
  if (!written) {
    // The name is this call's own: nothing half-written stays under it.
    (void)::unlinkat(dir, name.c_str(), 0);
    return std::unexpected(written.error());
  }
  fd.reset();
  (void)::fsync(dir);
  return true;
}

}  // namespace

std::expected<void, FileServiceError> write_object_file(const std::filesystem::path& root,
                                                        std::string_view key, ByteSource& source,
                                                        std::uint64_t declared, Durability durability) {
  auto written = write_placed(root, key, source, declared, durability, ObjectPlacement::Replace);
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<bool, FileServiceError> write_object_file_once(const std::filesystem::path& root,
                                                             std::string_view key, ByteSource& source,
                                                             std::uint64_t declared, Durability durability) {
  return write_placed(root, key, source, declared, durability, ObjectPlacement::IfAbsent);
}

std::expected<bool, FileServiceError> create_object_file_exclusive(const std::filesystem::path& root,
                                                                   std::string_view key,
                                                                   std::string_view bytes) {
  if (key.empty()) return std::unexpected(fse::BackupIo{"write", "object key has no parent directory"});
  auto parent = open_key_parent(root, key, true);
  if (!parent) return std::unexpected(unavailable(parent.error()));
  auto temp = temp_place::create_file_in(parent->dir.get());
  if (!temp) return std::unexpected(unavailable(temp.error()));
  // The temporary goes whether the link took it or not: the link made a second name.
  TempGuard guard(parent->dir.get(), temp->name);
  if (auto w = file_ops::write_all(temp->fd.get(), bytes); !w) return std::unexpected(unavailable(w.error()));
  if (auto s = file_ops::fsync_fd(temp->fd.get()); !s) return std::unexpected(unavailable(s.error()));
  (void)::fchmod(temp->fd.get(), 0600);
  temp->fd.reset();
  if (::linkat(parent->dir.get(), temp->name.c_str(), parent->dir.get(), parent->name.c_str(), 0) == 0) {
    (void)::fsync(parent->dir.get());
    return true;
  }
  if (errno == EEXIST) return false;
  if (!link_unsupported(errno)) return std::unexpected(unavailable(IoError::last()));
  // No hard links here (FAT, exFAT): a rename that refuses to replace moves the whole file in
  // one step; a driver without one leaves an exclusive create of the name itself.
  if (::renameat2(parent->dir.get(), temp->name.c_str(), parent->dir.get(), parent->name.c_str(),
                  RENAME_NOREPLACE) == 0) {
    guard.disarm();
    (void)::fsync(parent->dir.get());
    return true;
  }
  if (errno == EEXIST) return false;
  if (!refused_as_unsupported(errno)) return std::unexpected(unavailable(IoError::last()));
  auto created = create_named_exclusive(parent->dir.get(), parent->name, bytes);
  if (!created) return std::unexpected(unavailable(created.error()));
  return *created;
}

}  // namespace quillstow::backup::filesystem
