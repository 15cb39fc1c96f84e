/*
 * Checks the notebook database, then carries out the steps a plan asks for: correcting blob
 * counts, deleting files without a blob row, and vacuuming. repair settles every reason to stop
 * before it makes a verified copy, and no step runs until that copy exists. The connection lock is
 * taken stage by stage, because recount and remove_orphans each lock it themselves. Refusals a
 * caller may want to show come back as outcomes, other failures as errors.
 */
#include "notebook/repair.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/io_error.hpp"
#include "file_errors/backup_errors.hpp"
#include "notebook/free_space.hpp"
#include "notebook/health.hpp"
#include "notebook/rollback_copy.hpp"

namespace quillstow::health {
namespace {

namespace fs = std::filesystem;
using repair_outcome::Completed;

// lstat looks at the entry itself, so a link to a directory gives false, as does a missing path.
bool is_own_directory(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets every blob's stored count to the number of references, in one IMMEDIATE transaction.
std::expected<std::uint64_t, FileServiceError> recount(const NotebookConnection& conn) {
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  const sqlite::Database& db = **guard;
  auto run = [&]() -> sqlite::Result<std::uint64_t> {
    // Immediate takes SQLite's write lock before counting, so no other connection can change
    // references between the count and the updates based on it.
    auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
    if (!tx) return std::unexpected(tx.error());
    auto referrers = discover_blob_referrers(db);
    if (!referrers) return std::unexpected(referrers.error());
    auto counts = count_blob_references(db, *referrers);
    if (!counts) return std::unexpected(counts.error());

    // Corrections are gathered first and the SELECT ends with this block, so the table is not
    // updated while it is being scanned.
    std::vector<std::pair<std::string, std::int64_t>> corrections;
    {
      auto rows = db.prepare("SELECT hash, refcount FROM blobs");
      if (!rows) return std::unexpected(rows.error());
      for (;;) {
        auto row = rows->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string hash = rows->column<std::string>(0);
        const auto it = counts->find(hash);
        // A blob missing from the map has no references: a stored 3 becomes 0. Rows already right
        // are neither written nor counted.
        const std::int64_t counted = it == counts->end() ? 0 : it->second;
        if (rows->column<std::int64_t>(1) != counted) corrections.emplace_back(std::move(hash), counted);
      }
    }
    auto update = db.prepare("UPDATE blobs SET refcount = ?2 WHERE hash = ?1");
    if (!update) return std::unexpected(update.error());
    for (const auto& [hash, counted] : corrections) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset. The hash
      // binds to ?1 although ?2 stands first in the SQL.
      update->reset();
      if (auto b = update->bind_all(hash, counted); !b) return std::unexpected(b.error());
      if (auto r = update->run(); !r) return std::unexpected(r.error());
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    return corrections.size();
  };
  auto corrected = run();  // an uncommitted transaction was rolled back on the way out
  if (!corrected) return std::unexpected(db::sqlite_error(corrected.error()));
  return *corrected;
}

// Deletes the blob files three levels below `blobs`/sha256 whose hash has no blob row. Links are
// never followed: a folder in a bundle that points elsewhere must not lose files to a repair.
std::expected<std::uint64_t, FileServiceError> remove_orphans(const NotebookConnection& conn,
                                                              const fs::path& blobs) {
  std::set<std::string> known;
  {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    auto stmt = (*guard)->prepare("SELECT hash FROM blobs");
    if (!stmt) return std::unexpected(db::sqlite_error(stmt.error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(db::sqlite_error(row.error()));
      if (!*row) break;
      known.insert(stmt->column<std::string>(0));
    }
  }
  std::uint64_t removed = 0;
  // list_entries_sorted checks only the last component of its path, so a linked `blobs` folder
  // would be followed to its sha256 unless it is caught here.
  if (!is_own_directory(blobs)) return removed;
  auto first = list_entries_sorted(blobs / "sha256");
  if (!first) return std::unexpected(first.error());
  for (const fs::path& a : *first) {
    auto second = list_entries_sorted(a);
    if (!second) return std::unexpected(second.error());
    for (const fs::path& b : *second) {
      auto third = list_entries_sorted(b);
      if (!third) return std::unexpected(third.error());
      for (const fs::path& entry : *third) {
        const std::string name = entry.filename().native();
        const auto stem = blob_file_stem(name);
        // Names without a blob stem are left alone, and a row protects its file even when its
        // count is 0. A file that cannot be unlinked stays and is not counted, without ending the
        // repair.
        if (!stem || known.contains(std::string(*stem))) continue;
        if (::unlink(entry.c_str()) == 0) ++removed;
      }
    }
  }
  return removed;
}

}  // namespace

std::expected<std::vector<fs::path>, FileServiceError> list_entries_sorted(const fs::path& dir) {
  std::vector<fs::path> entries;
  // opendir would follow a link, hence the test first. A missing folder, a link or a plain file
  // gives an empty list rather than an error, so stray files at the upper levels are passed over.
  if (!is_own_directory(dir)) return entries;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(fse::BackupIo{"repair", IoError::last().to_string()});
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.push_back(dir / name);
  }
  ::closedir(d);
  std::ranges::sort(entries);
  return entries;
}

std::expected<RepairOutcome, FileServiceError> repair(const NotebookConnection& conn,
                                                      const RepairPaths& paths,
                                                      std::uint32_t expected_version,
                                                      const RepairPlan& plan) {
  HealthFindings findings;
  {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    check_integrity(**guard, true, findings);
    check_foreign_keys(**guard, findings);
    check_schema_version(**guard, expected_version, findings);
    check_table_presence(**guard, findings);
  }
  // Only critical integrity findings stop the repair. Rows lost from a damaged blobs table would
  // make remove_orphans take files still in use for orphans.
  for (const HealthFinding& f : findings) {
    if (f.check == "integrity" && f.severity == Severity::Critical)
      return repair_outcome::IntegrityFailure{f.detail};
  }
  // An empty plan ends before the read-only test, so a read-only bundle can still be checked for
  // integrity.
  if (!plan.recompute_refcounts && !plan.remove_orphan_files && !plan.vacuum) return Completed{};
  // Every step writes or deletes, the protective copy included.
  if (conn.read_only()) return std::unexpected(FileServiceError{fse::ReadOnlyBundle{}});

  if (plan.vacuum) {
    struct stat st;
    // The space asked for is the size of the database file: 500 bytes needed with 300 available is
    // refused, an equal amount passes. If either figure cannot be read, the vacuum goes ahead.
    // Testing before the copy means a refusal leaves no backup behind.
    const std::uint64_t required =
        ::stat(paths.database.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const fs::path folder = paths.database.has_parent_path() ? paths.database.parent_path() : fs::path(".");
    if (const auto space = free_space(folder); space && space->available < required)
      return repair_outcome::InsufficientSpace{required, space->available};
  }

  Completed done;
  {
    // Nothing has been changed yet, so even a failed lock is reported as BackupFailed. The guard
    // ends with this block, before recount locks the connection again.
    auto guard = db::lock_connection(conn);
    if (!guard) return repair_outcome::BackupFailed{guard.error().message()};
    auto copied = rollback_copy::make_verified_copy(**guard, paths.backup, expected_version);
    if (!copied) return repair_outcome::BackupFailed{copied.error().message()};
    done.backup_bytes = *copied;
  }

  // An error from here on returns without the totals in `done`, but counts already committed and
  // files already deleted stay that way; the copy made above holds the earlier database, not the
  // deleted files.
  if (plan.recompute_refcounts) {
    auto corrected = recount(conn);
    if (!corrected) return std::unexpected(corrected.error());
    done.refcounts_corrected = *corrected;
  }
  if (plan.remove_orphan_files) {
    auto removed = remove_orphans(conn, paths.blobs);
    if (!removed) return std::unexpected(removed.error());
    done.orphan_files_removed = *removed;
  }
  if (plan.vacuum) {
    if (auto r = db::vacuum(conn); !r) return std::unexpected(r.error());
    done.vacuumed = true;
  }
  return done;
}

}  // namespace quillstow::health
