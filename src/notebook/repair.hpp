// Notebook repair: after an integrity pre-check and a verified protective copy
// `notebook.db.bak-repair`, recounts blob references, removes orphan blob files and vacuums.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"

namespace quillstow::health {

struct RepairPlan {
  bool recompute_refcounts = false;
  bool remove_orphan_files = false;
  bool vacuum = false;
};

struct RepairPaths {
  std::filesystem::path database;  // notebook.db
  std::filesystem::path blobs;     // the bundle's blobs folder
  std::filesystem::path backup;    // notebook.db.bak-repair
};

namespace repair_outcome {
struct Completed {
  std::uint64_t backup_bytes = 0;  // 0 when no step was asked for
  std::uint64_t refcounts_corrected = 0;
  std::uint64_t orphan_files_removed = 0;
  bool vacuumed = false;
  friend bool operator==(const Completed&, const Completed&) = default;
};
// The full integrity check failed; nothing was written.
struct IntegrityFailure {
  std::string detail;
};
// The protective copy could not be made; nothing was changed.
struct BackupFailed {
  std::string detail;
};
// Too little room to vacuum; nothing was written.
struct InsufficientSpace {
  std::uint64_t required_bytes = 0;
  std::uint64_t available_bytes = 0;
};
}  // namespace repair_outcome

using RepairOutcome = std::variant<repair_outcome::Completed, repair_outcome::IntegrityFailure,
                                   repair_outcome::BackupFailed, repair_outcome::InsufficientSpace>;

// Runs the steps of `plan` in the order recount, orphan files, vacuum, each after the protective
// copy. A notebook opened read-only is refused with `ReadOnlyBundle` before anything is written
// or deleted. Failures after the copy are `Sqlite`, `BackupIo` or `ReadOnlyBundle` and keep what
// the earlier steps did.
std::expected<RepairOutcome, FileServiceError> repair(const NotebookConnection& conn,
                                                      const RepairPaths& paths,
                                                      std::uint32_t expected_version, const RepairPlan& plan);

// The full paths of the entries of a folder in ascending order. A path that is not a folder of
// its own (missing, a file, or a symbolic link, which is never followed) has none; a folder that
// cannot be opened is `BackupIo` with the step "repair".
std::expected<std::vector<std::filesystem::path>, FileServiceError> list_entries_sorted(
    const std::filesystem::path& dir);

}  // namespace quillstow::health
