// Rollback copies: the checked `VACUUM INTO` copy `notebook.db.bak-v<N>` taken before a notebook
// is migrated from schema N (at most two kept), their listing and erasing, and the checked copy
// to any path that the repair and the backup snapshot use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

enum class PreMigrationCopyOutcome {
  Taken,
  Skipped,    // a recent valid copy of that version, taken while the database was as it is now
  NotNeeded,  // the database is at version 0
};

struct RollbackCopyInfo {
  std::uint32_t version = 0;
  std::uint64_t size_bytes = 0;                     // 0 when it cannot be read
  std::optional<std::uint64_t> modified_unix_secs;  // absent when unreadable or before the epoch
  friend bool operator==(const RollbackCopyInfo&, const RollbackCopyInfo&) = default;
};

namespace rollback_copy {

inline constexpr std::string_view kCopyPrefix = "notebook.db.bak-v";
inline constexpr std::uint64_t kMaxReuseAgeSecs = 86'400;
inline constexpr std::size_t kCopiesKept = 2;

// The version of a rollback copy's file name: the prefix followed by ASCII digits (leading zeros
// allowed) that fit 32 bits; nothing for any other name.
std::optional<std::uint32_t> copy_version(std::string_view file_name);
// `root`/notebook.db.bak-v<version>.
std::filesystem::path copy_path(const std::filesystem::path& root, std::uint32_t version);
// Bytes that must be free before a copy of the live database: its size and its WAL's, plus the
// larger of a tenth of that and 1 MiB; saturating.
std::uint64_t required_bytes(const std::filesystem::path& root);

// Everything below reports `PreMigrationBackupFailed` with its stage word.

// "PRAGMA quick_check(1)" on the live database (stage "source_integrity").
std::expected<void, FileServiceError> check_source_integrity(const sqlite::Database& db);
// `VACUUM INTO` the target, retrying twice after I/O errors (stage "snapshot"); a full disk
// reports `required` and `available`.
std::expected<void, FileServiceError> vacuum_into(const sqlite::Database& db,
                                                  const std::filesystem::path& target, std::uint64_t required,
                                                  std::uint64_t available);
// Opens the copy read-only and runs the full integrity, foreign-key, schema-version and table
// checks; a critical finding makes it unusable (stage "validate").
std::expected<void, FileServiceError> validate_copy(const std::filesystem::path& path,
                                                    std::uint32_t expected_version);
// Mode 0600, flushed, renamed over `final_path`, folder flushed (stage "publish"). Gives the
// copy's size when it could be read.
std::expected<std::optional<std::uint64_t>, FileServiceError> publish_copy(
    const std::filesystem::path& temp_path, const std::filesystem::path& final_path);

struct ScannedCopy {
  std::uint32_t version;
  std::filesystem::path path;
};
// The rollback copies in `root`, highest version first; an unreadable folder has none.
std::vector<ScannedCopy> scan_copies(const std::filesystem::path& root);
// Deletes every copy but the two with the highest versions; failures are ignored.
void prune_copies(const std::filesystem::path& root);

// The copies with their sizes and modification times, highest version first. Never fails.
std::vector<RollbackCopyInfo> list_copies(const std::filesystem::path& root);
// Deletes the copy of `version` and gives its size, or `RollbackFileEraseFailed`.
std::expected<std::uint64_t, FileServiceError> erase_copy(const std::filesystem::path& root,
                                                          std::uint32_t version);

// A checked copy of the database at `target` (replacing what is there), for a caller that holds
// the connection lock: source quick check, `VACUUM INTO`, validation for `expected_version`
// (foreign keys are held against the copy only when the source keeps them). Gives the copy's size. A failure
// leaves the target for the caller to deal with. `source_checked`: the caller ran the same quick check on the
// source under the lock it still holds, so it is not run twice. `durable`: false for a copy that lives only
// as long as the caller's work with it (a backup's snapshot), which then is not synced to the disk.
// `while_checked`: work on the finished copy that only reads it, run on a thread of its own while
// the copy is validated (a backup hashes its snapshot); done before the copy's answer is given.
struct CopyOptions {
  bool source_checked = false;
  bool durable = true;
  std::function<void(const std::filesystem::path& copy)> while_checked;
};
std::expected<std::uint64_t, FileServiceError> make_verified_copy(const sqlite::Database& db,
                                                                  const std::filesystem::path& target,
                                                                  std::uint32_t expected_version,
                                                                  CopyOptions options = {});

}  // namespace rollback_copy

namespace bundle {

// The copy taken before migrating from `found_version`; holds the connection lock throughout.
// Reuses a copy of that version that is at most a day old, still valid, and newer than every
// change to `notebook.db` and its WAL. Records `pre_migration_backup_taken`, `..._skipped` or
// `..._failed` after the lock is released (nothing for `NotNeeded`).
std::expected<PreMigrationCopyOutcome, FileServiceError> take_pre_migration_copy(
    const NotebookConnection& conn, const std::filesystem::path& root, std::string_view notebook_id,
    std::uint32_t found_version);

}  // namespace bundle
}  // namespace quillstow
