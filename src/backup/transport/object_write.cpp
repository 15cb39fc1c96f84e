#include "backup/transport/object_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "backup/format/temp_place.hpp"
#include "backup/transport/folder_io.hpp"
#include "base/file_ops.hpp"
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

}  // namespace

std::expected<void, FileServiceError> write_object_file(const std::filesystem::path& root,
                                                        std::string_view key, ByteSource& source,
                                                        std::uint64_t declared, Durability durability) {
  if (key.empty()) return std::unexpected(fse::BackupIo{"write", "object key has no parent directory"});
  auto parent = open_key_parent(root, key, true);
  if (!parent) return std::unexpected(unavailable(parent.error()));
  (void)::fchmod(parent->dir.get(), 0700);
  struct stat existing;
  if (durability == Durability::Deferred &&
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
  if (::renameat(parent->dir.get(), temp->name.c_str(), parent->dir.get(), parent->name.c_str()) != 0)
    return std::unexpected(unavailable(IoError::last()));
  guard.disarm();
  if (durability == Durability::Now) (void)::fsync(parent->dir.get());
  return {};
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
  if (::linkat(parent->dir.get(), temp->name.c_str(), parent->dir.get(), parent->name.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(unavailable(IoError::last()));
  }
  (void)::fsync(parent->dir.get());
  return true;
}

}  // namespace quillstow::backup::filesystem
