// Fetching the objects of a generation into their final places inside a restore target: each
// streamed into a spool file beside its final file while it is counted and hashed, checked
// against the manifest's size and digest, made owner-only and only then renamed into place.
// The restore does not wait on each file's flush: each file's writeback is only started, and
// the placer's last pass makes the whole target durable at once; the restore answers success
// only after that pass.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/transport/backup_transport.hpp"
#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// `BackupIo` at "restore" for a restored file whose bytes could not be written (a full disk).
FileServiceError write_error(const IoError& error);
// `BackupIo` at "restore" for a rename that failed.
FileServiceError place_error(const IoError& error);
// `BackupIo` at "restore" for a flush that failed.
FileServiceError flush_error(const IoError& error);

class RestorePlacer {
 public:
  // Opens `target_folder` without following a link; every folder below it is opened from there,
  // never through a link.
  static std::expected<RestorePlacer, FileServiceError> open(const std::filesystem::path& target_folder);

  // Places the object `object_key` at `relative_path` ('/'-separated plain names) below the
  // target, so a link planted inside the target receives nothing. The digest is compared as
  // text with the lower-case hex digest. The file's writeback is started, not waited for. On
  // failure neither the final file nor a spool file is left; folders made on the way stay.
  // Several threads may place distinct paths at once; each folder is made once. An object of
  // `kHashAsideBytes` or more is hashed on a thread of its own beside its fetching and writing.
  std::expected<void, FileServiceError> place(BackupTransport& transport, std::string_view object_key,
                                              std::string_view relative_path, std::uint64_t expected_size,
                                              std::string_view expected_sha256);

  // Makes everything placed durable: the file system holding the target is flushed as a whole,
  // which also reports any writeback failure since the placer opened the target. On a network
  // or user-space file system, whose whole flush may promise less, each placed file, each folder
  // from the deepest up, the target and the folder that holds it are then flushed one by one.
  // Until this answers, nothing placed may be taken as being on disk. Called once every place
  // has returned.
  std::expected<void, FileServiceError> flush_all();

  static constexpr std::uint64_t kHashAsideBytes = 16777216;

 private:
  RestorePlacer() = default;
  // The open folder at `relative_folder`, made when missing; the caller holds `shared_->mutex`.
  std::expected<std::shared_ptr<const UniqueFd>, FileServiceError> folder_of(
      std::string_view relative_folder);
  // Opens `relative_path` below the target, no piece through a link.
  std::expected<UniqueFd, IoError> reopen(const std::string& relative_path, int flags) const;

  // What the placing threads share, behind one lock held only while folders are looked up or
  // made and while a placed file is recorded, never while an object is fetched.
  struct Shared {
    std::mutex mutex;
    // A few recent folders kept open, by relative path. A thread holds its folder's descriptor
    // while it places there, so one dropped from here stays open until that thread is done.
    std::map<std::string, std::shared_ptr<const UniqueFd>, std::less<>> open_folders;
    std::set<std::string, std::less<>> folders;  // every folder placed into, by relative path
    std::vector<std::string> files;              // every file placed, by relative path
  };

  std::filesystem::path target_;
  std::shared_ptr<const UniqueFd> target_fd_;  // open before the first file is written: its file
                                               // system's flush reports any writeback failure since
  std::unique_ptr<Shared> shared_;
};

// One object placed and flushed at once (the placer for a single file).
std::expected<void, FileServiceError> restore_to_spool(
    BackupTransport& transport, std::string_view object_key, const std::filesystem::path& target_folder,
    std::string_view relative_path, std::uint64_t expected_size, std::string_view expected_sha256);

}  // namespace quillstow::backup::engine
