/*
 * Measures, checks and refills the search index with SQL whose results are passed on as values or
 * errors. The source counts and the orphan count share one existence test, so an item is judged
 * present or gone by the same rule in both. The emptiness probe leans on the source count, and a
 * rebuild chains clearing, batched filling and full-text reconstruction in that order. Nothing
 * here takes a lock, and an error ends the function that met it.
 */
#include "search/index_maintenance.hpp"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "notebook/check_cache.hpp"
#include "search/backfill.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::search::index {

// The enclosing query must alias its table as `it`. A kind outside the four yields 0 through ELSE,
// so its tags and metadata are left out of the source count and land in the orphan count.
const std::string_view item_exists_sql =
    "CASE it.source_kind\n"
    "WHEN 'node'        THEN EXISTS(SELECT 1 FROM nodes x            WHERE x.id = it.source_id)\n"
    "WHEN 'instance'    THEN EXISTS(SELECT 1 FROM canvas_instances x WHERE x.id = it.source_id)\n"
    "WHEN 'dataset'     THEN EXISTS(SELECT 1 FROM datasets x         WHERE x.id = it.source_id)\n"
    "WHEN 'dataset_row' THEN EXISTS(SELECT 1 FROM dataset_rows x     WHERE x.id = it.source_id)\n"
    "ELSE 0 END";

namespace {

// A count as the totals take it: anything not positive adds nothing.
sqlite::Result<std::uint64_t> positive_count(const sqlite::Database& db, std::string_view sql) {
  auto n = db.query_value<std::int64_t>(sql);
  if (!n) return std::unexpected(n.error());
  // Testing the sign before the cast matters: -1 cast to unsigned would become the largest
  // possible count.
  return *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

sqlite::Result<std::uint64_t> sum_counts(const sqlite::Database& db,
                                         std::initializer_list<std::string> queries) {
  std::uint64_t total = 0;
  for (const std::string& sql : queries) {
    auto n = positive_count(db, sql);
    if (!n) return n;
    total += *n;
  }
  return total;
}

// The rows a fill reads, one statement per source table, each listing a row as 1.
std::vector<std::string> source_row_statements() {
  // The statements carry no LIMIT and no semicolon because count_sources_up_to wraps them as
  // subqueries and may append a LIMIT. DISTINCT makes an item with three tags count once.
  const std::string exists(item_exists_sql);
  return {
      "SELECT 1 FROM nodes",
      "SELECT 1 FROM rich_text_instances",
      "SELECT 1 FROM dataset_columns",
      "SELECT 1 FROM dataset_rows",
      "SELECT 1 FROM calendar_events",
      "SELECT 1 FROM canvas_instances WHERE kind = 'picture'",
      "SELECT DISTINCT it.source_kind, it.source_id FROM item_tags it\nWHERE " + exists,
      "SELECT 1 FROM item_meta it\nWHERE it.value_folded IS NOT NULL AND " + exists,
  };
}

std::string integrity_check_sql(std::string_view table) {
  // FTS5 takes commands as inserts into the column named after the table itself; rank 1 extends
  // the check to the content table.
  return "INSERT INTO " + std::string(table) + "(" + std::string(table) +
         ", rank) VALUES('integrity-check', 1)";
}

std::string rebuild_sql(std::string_view table) {
  return "INSERT INTO " + std::string(table) + "(" + std::string(table) + ") VALUES('rebuild')";
}

}  // namespace

sqlite::Result<std::uint64_t> count_sources(const sqlite::Database& db) {
  // With this bound the room never falls below INT64_MAX for realistic totals, so no LIMIT is
  // added and each table is counted in full.
  return count_sources_up_to(db, UINT64_MAX);
}

sqlite::Result<std::uint64_t> count_sources_up_to(const sqlite::Database& db, std::uint64_t bound) {
  std::uint64_t total = 0;
  for (const std::string& rows : source_row_statements()) {
    // Each table is read only as far as the bound needs: counting a million nodes to learn that
    // they are more than a few thousand read every page of their index, and left those pages in
    // the connection's cache.
    std::string sql = "SELECT COUNT(*) FROM (" + rows;
    // The break below keeps `total` at or under `bound` here, so the subtraction cannot wrap. One
    // row beyond the room is enough to show an excess: with bound 100 and 60 counted, LIMIT 41
    // lets the total reach 101 at most. The INT64_MAX test keeps the limit within SQLite's signed
    // 64-bit integers.
    if (const std::uint64_t room = bound - total; room < INT64_MAX)
      sql += " LIMIT " + std::to_string(room + 1);
    sql += ")";
    auto n = positive_count(db, sql);
    if (!n) return n;
    total += *n;
    if (total > bound) break;
  }
  return total;
}

sqlite::Result<bool> needs_backfill(const sqlite::Database& db) {
  auto rows = positive_count(db, "SELECT EXISTS (SELECT 1 FROM search_index)");
  if (!rows) return std::unexpected(rows.error());
  // EXISTS yields 0 or 1 and stops at the first row, so a filled index never pays for the source
  // count.
  if (*rows >= 1) return false;
  auto volume = count_sources(db);
  if (!volume) return std::unexpected(volume.error());
  return *volume != 0;
}

sqlite::Result<std::optional<std::string_view>> fts_integrity_check(const sqlite::Database& db) {
  const sqlite::CheckCache cache(db);
  for (std::string_view table : {fts_word_table, fts_trigram_table}) {
    if (auto r = db.exec(integrity_check_sql(table)); !r) {
      // Comparing the primary code also catches extended forms such as SQLITE_CORRUPT_VTAB. The
      // trigram table is not checked once the word table is found corrupt.
      if (r.error().primary() == SQLITE_CORRUPT) return table;
      return std::unexpected(r.error());
    }
  }
  return std::nullopt;
}

sqlite::Result<void> rebuild_fts(const sqlite::Database& db) {
  return in_write_transaction(db, [&]() -> sqlite::Result<void> {
    for (std::string_view table : {fts_word_table, fts_trigram_table}) {
      if (auto r = db.exec(rebuild_sql(table)); !r) return r;
    }
    return {};
  });
}

sqlite::Result<void> clear(const sqlite::Database& db) {
  return in_write_transaction(db, [&] { return db.exec("DELETE FROM search_index"); });
}

sqlite::Result<std::uint64_t> rebuild_all(const sqlite::Database& db, std::uint64_t batch_size) {
  // The clear commits before the first batch, so searches meanwhile can see a partly filled index.
  if (auto r = clear(db); !r) return std::unexpected(r.error());
  std::uint64_t rows = 0;
  BackfillCursor cursor;
  for (;;) {
    auto step = backfill(db, cursor, batch_size);
    if (!step) return std::unexpected(step.error());
    // Added before `done` is tested, so rows written by the final step are counted too.
    rows += step->rows;
    if (step->done) break;
  }
  // Runs last so that both full-text tables are derived from the finished rows.
  if (auto r = rebuild_fts(db); !r) return std::unexpected(r.error());
  return rows;
}

sqlite::Result<std::uint64_t> count_orphans(const sqlite::Database& db) {
  const std::string exists(item_exists_sql);
  // Counts rows, not items: a missing node with three tags adds 3, whereas the source count takes
  // an existing one once.
  return sum_counts(db, {
                            "SELECT COUNT(*) FROM item_tags it WHERE NOT (" + exists + ")",
                            "SELECT COUNT(*) FROM item_meta it\n"
                            "WHERE it.value_folded IS NOT NULL AND NOT (" +
                                exists + ")",
                        });
}

}  // namespace quillstow::search::index
