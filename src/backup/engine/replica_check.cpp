#include "backup/engine/replica_check.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "base/parallel_each.hpp"
#include "file_errors/backup_errors.hpp"
#include "notebook/health.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::backup::engine {
namespace {

namespace fs = std::filesystem;

FileServiceError replica_gate(std::string reason) {
  return fse::BackupGateFailed{"snapshot", std::move(reason)};
}

// A copy that came from a destination: read-only, and its schema may not run functions or
// views with side effects on our behalf.
sqlite::Result<sqlite::Database> replica_open_copy(const fs::path& path) {
  auto db = sqlite::Database::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return db;
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return db;
}

bool replica_answer_ok(const std::string& text) {
  return text.size() == 2 && (text[0] == 'o' || text[0] == 'O') && (text[1] == 'k' || text[1] == 'K');
}

std::string replica_quoted_name(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The integrity check's finding: nothing when every part answered "ok".
std::optional<std::string> replica_integrity_problem(const sqlite::Database& main, const fs::path& path) {
  // The tables with an index of their own (an automatic one included): for the others the full
  // check finds nothing the quick check does not, and a virtual table has no pages of its own.
  std::vector<std::string> tables;
  {
    auto stmt = main.prepare(
        "SELECT name FROM sqlite_schema AS t WHERE type = 'table' AND rootpage > 0 AND EXISTS (SELECT 1 FROM "
        "sqlite_schema AS i WHERE i.type = 'index' AND i.tbl_name = t.name COLLATE NOCASE) ORDER BY rowid");
    if (!stmt) return "the integrity check could not be run: " + stmt.error().message;
    for (;;) {
      auto row = stmt->step();
      if (!row) return "the integrity check could not be run: " + row.error().message;
      if (!*row) break;
      tables.push_back(stmt->column<std::string>(0));
    }
  }
  // Part 0 is the quick check of the whole file, part i the full check of table i - 1.
  std::vector<sqlite::Result<std::string>> answers(tables.size() + 1, std::string("ok"));
  (void)parallel::for_each_index<int>(
      answers.size(), parallel::default_threads(), [&](std::size_t i) -> std::expected<void, int> {
        auto db = replica_open_copy(path);
        if (!db) {
          answers[i] = std::unexpected(db.error());
          return {};
        }
        answers[i] = sqlite::first_text(
            *db, i == 0 ? std::string("PRAGMA quick_check")
                        : "PRAGMA integrity_check(" + replica_quoted_name(tables[i - 1]) + ")");
        return {};
      });
  for (const auto& answer : answers) {
    if (!answer) return "the integrity check could not be run: " + answer.error().message;
    if (!replica_answer_ok(*answer)) return "the database failed its integrity check (" + *answer + ")";
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, FileServiceError> check_replica(const fs::path& path, std::uint32_t expected_version) {
  auto main = replica_open_copy(path);
  if (!main)
    return std::unexpected(replica_gate(
        "the replica could not be verified: the database could not be opened: " + main.error().message));
  if (auto problem = replica_integrity_problem(*main, path))
    return std::unexpected(replica_gate("the replica is not usable: " + *problem));
  HealthFindings findings;
  health::check_foreign_keys(*main, findings);
  health::check_schema_version(*main, expected_version, findings);
  health::check_table_presence(*main, findings);
  for (const HealthFinding& f : findings)
    if (f.severity == Severity::Critical)
      return std::unexpected(replica_gate("the replica is not usable: " + f.detail));
  return {};
}

}  // namespace quillstow::backup::engine
