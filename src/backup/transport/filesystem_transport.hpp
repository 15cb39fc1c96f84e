// The folder destination: objects as files below a root folder, opening a folder as a
// destination (identity marker, adoption rules, space reservation) and its free space.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/transport/backup_transport.hpp"
#include "backup/transport/folder_io.hpp"
#include "backup/transport/notebook_refusal.hpp"
#include "backup/transport/object_walk.hpp"
#include "backup/transport/object_write.hpp"

namespace quillstow::backup::filesystem {

// The size of the space-reservation file, which counts as present only at exactly this size.
inline constexpr std::uint64_t kReserveBytes = 67108864;
// How long a temporary must have stood untouched before an opening for writing
// takes it for one a killed run left behind: as long as a lease stays fresh.
inline constexpr std::int64_t kStaleTemporarySecs = 3600;

// A key maps to the root joined with each of its segments. Below the root no symbolic link is
// followed: a link is not an object, and nothing is read or written through a linked folder.
// Holds no open files between calls.
//
// Objects that something else names (bundle files, snapshots, a generation's format.json) are
// written without a sync of their own; the transport remembers them, and before it writes an
// object that names others (a manifest) or a side file it makes one flush pass over the
// destination's file system. So every object is on stable storage before the manifest that
// names it, at the cost of one flush per run instead of one per object.
//
// Puts and heads may run on several threads at once (a run's uploads): each write goes through
// its own temporary file, and the list of written keys has its own lock.
class FilesystemTransport final : public BackupTransport {
 public:
  // A transport over `root` as given (neither made absolute nor resolved). `open_destination`
  // is the way to get one for a folder chosen by the user.
  FilesystemTransport(std::filesystem::path root, std::string destination_id)
      : root_(std::move(root)), destination_id_(std::move(destination_id)) {}

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override;
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override;
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override;
  std::expected<ContentWrite, FileServiceError> put_content_object(std::string_view key, ByteSource& source,
                                                                   std::uint64_t length,
                                                                   const ContentCheck& check) override;
  std::expected<ExclusiveCreate, FileServiceError> create_object_exclusive(std::string_view key,
                                                                           std::string_view bytes) override;
  std::expected<std::optional<ObjectMeta>, FileServiceError> head_object(std::string_view key) override;
  std::expected<std::vector<ObjectMeta>, FileServiceError> list_objects(std::string_view prefix) override;
  std::expected<void, FileServiceError> delete_object(std::string_view key) override;
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key, ByteSink& sink) override;
  std::expected<std::string, FileServiceError> get_record(std::string_view key, std::uint64_t limit) override;
  std::string destination_id() const override { return destination_id_; }
  void set_destination_id(std::string destination_id) override {
    destination_id_ = std::move(destination_id);
  }

  // "folder:" and the root's canonical path, however the folder was named.
  std::string place() const override;

  const std::filesystem::path& root() const { return root_; }

  std::expected<std::optional<std::uint64_t>, FileServiceError> available_space() override {
    return check_destination_present();
  }
  void reservation_step() override { (void)reserve_present(); }
  std::size_t put_workers() const override;

  // The bytes an unprivileged user may still write where the root lives.
  std::expected<std::uint64_t, FileServiceError> check_destination_present() const;
  // True exactly when the reservation file is a regular file of `kReserveBytes`.
  bool reserve_present() const;
  // Writes the reservation file when it is absent or of another size and there is room for it.
  std::expected<void, FileServiceError> reserve_space();

  // Puts every object written since the last flush on stable storage, with its folder entry.
  std::expected<void, FileServiceError> flush_written();
  // Whether objects wait for a flush pass.
  bool has_unflushed() const;

 private:
  // Writes the lease (`bytes`) by `write`; when the disk is too full for a restore's or a
  // delete's lease, gives the reservation file's room to it and writes again. A full backup disk
  // then still lets a restore or a delete run, while a backup there fails for want of room and
  // leaves the file.
  template <class Write>
  auto with_room_for_lease(std::string_view key, std::string_view bytes, Write&& write) -> decltype(write());

  std::filesystem::path root_;
  std::string destination_id_;
  // Set once this transport gave the reservation file up for its lease: the file is written
  // again when the lease goes and there is room for it.
  struct ReserveGivenUp {
    std::atomic<bool> value = false;
    ReserveGivenUp() = default;
    ReserveGivenUp(const ReserveGivenUp& other) : value(other.value.load()) {}
    ReserveGivenUp& operator=(const ReserveGivenUp& other) {
      value = other.value.load();
      return *this;
    }
  };
  ReserveGivenUp reserve_given_up_;
  // Opened for writing (`open_destination`): the reservation file is written back, where it is
  // missing and there is room, whenever a lease goes, not only at the next opening.
  bool keeps_reserve_ = false;
  friend std::expected<FilesystemTransport, FileServiceError> open_destination(const std::filesystem::path&);
  // The keys written since the last flush pass, each ended by a line break, in pieces of about
  // a mebibyte: one run may write a million, and they are needed only when a whole-file-system
  // flush cannot be had (one text growing by doubling would hold three times its size while it
  // moves). A copy of the transport copies the list and has a lock of its own.
  struct UnflushedKeys {
    static constexpr std::size_t kPieceBytes = 1 << 20;
    mutable std::mutex mutex;
    std::vector<std::string> pieces;
    UnflushedKeys() = default;
    UnflushedKeys(const UnflushedKeys& other) : pieces(other.taken()) {}
    UnflushedKeys& operator=(const UnflushedKeys& other) {
      if (this != &other) {
        std::vector<std::string> copied = other.taken();
        std::lock_guard lock(mutex);
        pieces = std::move(copied);
      }
      return *this;
    }
    std::vector<std::string> taken() const {
      std::lock_guard lock(mutex);
      return pieces;
    }
    // For a caller that holds the lock.
    void add(std::string_view key) {
      if (pieces.empty() || pieces.back().size() + key.size() + 1 > pieces.back().capacity()) {
        pieces.emplace_back().reserve(std::max(kPieceBytes, key.size() + 1));
      }
      pieces.back().append(key);
      pieces.back().push_back('\n');
    }
  };
  UnflushedKeys unflushed_;
};

// Opens (creating when needed) the folder at `path` as a destination: refuses a folder in a
// notebook and a folder of someone else's files, narrows the folder to 0700, reads or writes
// its identity marker, removes the stale temporaries of earlier writes in the folders it writes
// and reserves space. A folder without a marker is refused when anything in it may be someone
// else's: a name of this system's temporary form proves nothing, nor does a "manifest.json"
// that is not a backup's.
std::expected<FilesystemTransport, FileServiceError> open_destination(const std::filesystem::path& path);

// Opens an existing folder for an operation that only reads it (listing, staleness, verify,
// restore) and changes nothing: no folder, marker or reservation file is made and no mode is
// narrowed. A folder that is not there answers `not_created_yet_text` when the first backup can
// make it (the nearest folder above it that exists takes new entries), else "destination
// directory is no longer present"; a folder without a marker has an empty destination id.
inline constexpr std::string_view not_created_yet_text =
    "the folder is not there yet: the first backup creates it";
std::expected<FilesystemTransport, FileServiceError> open_destination_read_only(
    const std::filesystem::path& path);

}  // namespace quillstow::backup::filesystem
