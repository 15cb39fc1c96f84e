#include "notebook/integrity_parts.hpp"

#include <string>
#include <vector>

#include "base/parallel_each.hpp"

namespace quillstow::health {
namespace {

// The tables with an index of their own (an automatic one included): for the others the full
// check finds nothing the quick check does not, and a virtual table has no pages of its own.
sqlite::Result<std::vector<std::string>> indexed_tables(const sqlite::Database& db) {
  auto stmt = db.prepare(
      "SELECT name FROM sqlite_schema AS t WHERE type = 'table' AND rootpage > 0 AND EXISTS (SELECT 1 FROM "
      "sqlite_schema AS i WHERE i.type = 'index' AND i.tbl_name = t.name COLLATE NOCASE) ORDER BY rowid");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> tables;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return tables;
    tables.push_back(stmt->column<std::string>(0));
  }
}

}  // namespace

void check_integrity_in_parts(const sqlite::Database& db, const PartOpener& open_part,
                              HealthFindings& findings) {
  const auto problem = [&findings](std::string detail) {
    findings.push_back({"integrity", Severity::Critical, std::move(detail)});
  };
  const auto pages = db.query_value<std::int64_t>("PRAGMA page_count");
  const auto page_size = db.query_value<std::int64_t>("PRAGMA page_size");
  if (pages && page_size && *pages * *page_size < kIntegrityPartsFromBytes)
    return check_integrity(db, true, findings);
  auto tables = indexed_tables(db);
  if (!tables) return problem("the integrity check could not be run: " + tables.error().message);
  // Part 0 is the quick check of the whole file, part i the full check of table i - 1.
  std::vector<sqlite::Result<std::string>> answers(tables->size() + 1, std::string("ok"));
  (void)parallel::for_each_index<int>(
      answers.size(), parallel::default_threads(), [&](std::size_t i) -> std::expected<void, int> {
        auto part = open_part();
        if (!part) {
          answers[i] = std::unexpected(part.error());
          return {};
        }
        answers[i] = sqlite::first_text(
            *part, i == 0 ? std::string("PRAGMA quick_check")
                          : "PRAGMA integrity_check(" + sqlite::quote_identifier((*tables)[i - 1]) + ")");
        return {};
      });
  for (const auto& answer : answers) {
    if (!answer) return problem("the integrity check could not be run: " + answer.error().message);
    if (!answered_ok(*answer)) return problem("the database failed its integrity check (" + *answer + ")");
  }
}

}  // namespace quillstow::health
