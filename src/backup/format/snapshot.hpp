// What a backup run needs to know of the open notebook besides the destination: a sound
// database, a verified copy with its digest, schema version, title and freshness, the
// notebook's id, its size, the files to copy, the time; and the checks of a downloaded copy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/format/manifest.hpp"
#include "base/clock.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

// A checked copy of the notebook database in a private temporary folder, which is deleted with
// everything in it when the snapshot goes away.
class NotebookSnapshot {
 public:
  NotebookSnapshot(std::filesystem::path folder) : folder_(std::move(folder)) {}
  NotebookSnapshot(NotebookSnapshot&& other) noexcept;
  NotebookSnapshot& operator=(NotebookSnapshot&&) = delete;
  ~NotebookSnapshot();

  const std::filesystem::path& folder() const { return folder_; }
  // Deletes the copy and its folder now, keeping what was measured of it: once it is sent,
  // a run needs only its digest, size and freshness, and the copy's pages need never reach
  // the disk.
  void remove_copy();

  std::filesystem::path path;  // "snapshot.db" in the folder
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  std::uint32_t schema_version = 0;
  std::optional<std::string> notebook_title;
  records::Freshness freshness;

 private:
  std::filesystem::path folder_;  // empty once moved from
};

// One bundle file to copy: its object key (also the manifest entry's path), the local file and
// its size when listed.
struct PlannedFile {
  std::string key;
  std::filesystem::path path;
  std::uint64_t size = 0;
  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

namespace snapshot {

// No snapshot may exceed 2 GiB; exactly 2 GiB is taken.
inline constexpr std::uint64_t kSizeLimit = 2'147'483'648ull;

// "PRAGMA quick_check(1)" on the notebook's connection: `BackupSourceIntegrity` unless it
// answers "ok" (ASCII case ignored). For a caller that holds the connection lock.
std::expected<void, FileServiceError> quick_check(const sqlite::Database& db);
// The same check of the same file on a read-only connection of its own, so that it can run while
// the notebook's connection is busy; a connection that cannot be opened fails the check as one
// that could not run.
std::expected<void, FileServiceError> quick_check_beside(const sqlite::Database& db);

// A verified copy of the notebook database with its facts. For a caller that holds the
// connection lock; a failure leaves no temporary folder behind.
// `source_checked`: the caller ran `quick_check` on this connection under the lock it still
// holds, so the copy does not run it again.
std::expected<NotebookSnapshot, FileServiceError> take(const sqlite::Database& db,
                                                       bool source_checked = false);

// `DestinationObjectTooLarge` for a copy above the limit.
std::expected<void, FileServiceError> check_size(std::uint64_t size);

// A downloaded or restored database opened read-only, untrusted: the full integrity check (in
// parts side by side, each on a connection of its own), foreign keys, the schema version and the
// tables must all pass; the first problem found fails with `BackupGateFailed` at "snapshot".
std::expected<void, FileServiceError> verify_replica(const std::filesystem::path& path,
                                                     std::uint32_t expected_version);

// Row counts of `nodes` and `canvas_instances` and their newest updated_at, from a database
// opened read-only, untrusted.
std::expected<records::Freshness, FileServiceError> read_freshness(const std::filesystem::path& path);

// The notebook id in the bundle's format.json.
std::expected<std::string, FileServiceError> read_format_manifest(const std::filesystem::path& bundle);

// Bytes of notebook.db and notebook.db-wal (missing files count 0), saturating.
std::uint64_t database_size(const std::filesystem::path& bundle);

// Appends every regular file under `folder` (links and other kinds skipped, folders walked)
// whose key, `prefix` and the path relative to `root`, passes the key rules. A folder that
// does not exist adds nothing.
std::expected<void, FileServiceError> plan_files(const std::filesystem::path& folder,
                                                 const std::filesystem::path& root, std::string_view prefix,
                                                 std::vector<PlannedFile>& plan);

// Whole seconds since the epoch; 0 for a clock set before it.
std::int64_t now(const Clock& clock = Clock::system());

}  // namespace snapshot
}  // namespace quillstow
