#include "search/index_write.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "search/prefix_upper_bound.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::search::index {

namespace {

constexpr std::string_view kDeleteSource =
    "DELETE FROM search_index WHERE source_kind = ?1 AND source_id = ?2";
// A row already in the scope is left alone: rewriting it would only delete and insert it again
// in both full-text tables (a move within one notebook changes no scope at all).
constexpr std::string_view kScopeChanges = " AND scope IS NOT ?1";
constexpr std::string_view kScopeByRange =
    "UPDATE search_index SET scope = ?1 WHERE source_kind = ?2 AND source_id >= ?3 AND source_id < ?4 AND "
    "scope IS NOT ?1";
// A half-open range on the (source_kind, source_id) index: LIKE on source_id would read every row
// of the table, since the column's binary order does not serve a case-blind LIKE.
constexpr std::string_view kDeleteByRange =
    "DELETE FROM search_index WHERE source_kind = ?1 AND source_id >= ?2 AND source_id < ?3";
// The kinds whose source ids start with a table's id and "#".
constexpr std::array<std::string_view, 2> kTableKinds = {"dataset_column", "dataset_cell"};

using Void = sqlite::Result<void>;

std::uint64_t changes(const sqlite::Database& db) { return static_cast<std::uint64_t>(db.changes()); }

// Runs `bind_and_step` on `sql`, taken from the statement cache (`cached`) or prepared for this
// run alone (a text of a length rarely seen again would only push others out of the cache).
template <class BindAndStep>
Void with_statement(const sqlite::Database& db, const std::string& sql, bool cached,
                    BindAndStep&& bind_and_step) {
  if (cached) {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return bind_and_step(**stmt);
  }
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return bind_and_step(*stmt);
}

// Runs `head` + "(" + one "?" per value + ")" + `tail` once per chunk of at most
// `max_list_values` values, in list order, binding `fixed` before each chunk's values; the
// chunks' changes are added up. The statement text depends on the chunk's length: a chunk of one
// value (a single moved node) comes from the statement cache, a longer one is prepared anew.
template <class... Fixed>
Count run_chunked(const sqlite::Database& db, std::string_view head, std::span<const std::string> values,
                  std::string_view tail, const Fixed&... fixed) {
  std::uint64_t total = 0;
  for (std::size_t start = 0; start < values.size(); start += max_list_values) {
    const auto chunk = values.subspan(start, std::min(max_list_values, values.size() - start));
    std::string sql(head);
    sql += "(";
    sql += placeholders(chunk.size());
    sql += ")";
    sql += tail;
    auto run = [&](sqlite::Statement& stmt) -> sqlite::Result<void> {
      if (auto b = stmt.bind_all(fixed...); !b) return b;
      int index = static_cast<int>(sizeof...(Fixed));
      for (const std::string& value : chunk) {
        if (auto b = stmt.bind(++index, value); !b) return b;
      }
      return stmt.run();
    };
    if (auto ran = with_statement(db, sql, chunk.size() == 1, run); !ran) return std::unexpected(ran.error());
    total += changes(db);
  }
  return total;
}

// Rows go in many at a time. Each statement ends with the full-text indexes writing out their
// pending terms, so a statement per row would leave a tiny index segment per row to merge (ten
// times the work for a large table). Statements hold a power of two of rows, at most
// `kMaxRowsPerUpsert`, so a connection caches at most thirteen texts and any count of rows takes
// the fewest statements: full batches, then the rest by its binary digits.
constexpr std::size_t kUpsertColumns = 5;
constexpr std::size_t kMaxRowsPerUpsert = 4096;

// The largest batch the connection can bind: SQLite allows 32,766 values in one statement unless
// it was built with less.
std::size_t max_rows_per_upsert(const sqlite::Database& db) {
  const auto values =
      static_cast<std::size_t>(std::max(0, sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
  return std::clamp<std::size_t>(std::bit_floor(values / kUpsertColumns), 1, kMaxRowsPerUpsert);
}

// The statement text for each batch size 2^k, made once.
const std::string& upsert_sql_for(std::size_t rows) {
  static const auto texts = [] {
    std::array<std::string, std::bit_width(kMaxRowsPerUpsert)> all;
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = upsert_sql(std::size_t{1} << k);
    return all;
  }();
  return texts[std::bit_width(rows) - 1];
}

Count upsert_all(const sqlite::Database& db, std::span<const IndexRow> rows) {
  const std::size_t most = max_rows_per_upsert(db);
  std::uint64_t total = 0;
  while (!rows.empty()) {
    const std::size_t n = std::min(most, std::bit_floor(rows.size()));
    auto stmt = db.prepare_cached(upsert_sql_for(n));
    if (!stmt) return std::unexpected(stmt.error());
    int index = 0;
    for (const IndexRow& row : rows.first(n)) {
      for (const std::string* value : {&row.source_kind, &row.source_id, &row.scope, &row.field, &row.text}) {
        if (auto b = (*stmt)->bind(++index, *value); !b) return std::unexpected(b.error());
      }
    }
    if (auto r = (*stmt)->run(); !r) return std::unexpected(r.error());
    total += changes(db);
    rows = rows.subspan(n);
  }
  return total;
}

Count delete_one_source(const sqlite::Database& db, std::string_view source_kind,
                        std::string_view source_id) {
  auto stmt = db.prepare_cached(kDeleteSource);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(source_kind, source_id); !b) return std::unexpected(b.error());
  if (auto r = (*stmt)->run(); !r) return std::unexpected(r.error());
  return changes(db);
}

Count set_scope_in(const sqlite::Database& db, std::string_view kind, std::span<const std::string> ids,
                   std::string_view scope) {
  return run_chunked(db, "UPDATE search_index SET scope = ? WHERE source_kind = ? AND source_id IN ", ids,
                     kScopeChanges, scope, kind);
}

}  // namespace

std::string placeholders(std::size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::string upsert_sql(std::size_t n) {
  std::string sql = "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ";
  for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
  sql +=
      " ON CONFLICT(source_kind, source_id, field) DO UPDATE SET scope = excluded.scope, text = "
      "excluded.text";
  return sql;
}

Count insert_rows(const sqlite::Database& db, std::span<const IndexRow> rows) {
  if (rows.empty()) return 0;
  return in_write_transaction(db, [&] { return upsert_all(db, rows); });
}

namespace {
constexpr std::string_view kStagedTable =
    "CREATE TEMP TABLE IF NOT EXISTS search_index_staged (n INTEGER PRIMARY KEY, source_kind TEXT NOT NULL, "
    "source_id TEXT NOT NULL, scope TEXT NOT NULL, field TEXT NOT NULL, text TEXT NOT NULL)";
constexpr std::string_view kStage =
    "INSERT INTO temp.search_index_staged(source_kind, source_id, scope, field, text) VALUES (?1, ?2, ?3, "
    "?4, ?5)";
// "WHERE true" keeps the parser from reading ON CONFLICT as a join constraint.
constexpr std::string_view kUpsertStaged =
    "INSERT INTO search_index(source_kind, source_id, scope, field, text) "
    "SELECT source_kind, source_id, scope, field, text FROM temp.search_index_staged WHERE true ORDER BY n "
    "ON CONFLICT(source_kind, source_id, field) DO UPDATE SET scope = excluded.scope, text = excluded.text";
constexpr std::string_view kClearStaged = "DELETE FROM temp.search_index_staged";
// The page cache while the staged rows are upserted, in KiB.
constexpr std::int64_t kBulkCacheKib = 64 * 1024;
}  // namespace

sqlite::Result<StagedUpsert> StagedUpsert::begin(const sqlite::Database& db) {
  if (auto made = db.exec(kStagedTable); !made) return std::unexpected(made.error());
  if (auto cleared = db.exec(kClearStaged); !cleared) return std::unexpected(cleared.error());
  return StagedUpsert(db);
}

sqlite::Result<void> StagedUpsert::add(const IndexRow& row) {
  auto stmt = db_->prepare_cached(kStage);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(row.source_kind, row.source_id, row.scope, row.field, row.text); !b)
    return b;
  return (*stmt)->run();
}

Count StagedUpsert::finish() {
  auto stmt = db_->prepare(kUpsertStaged);
  if (!stmt) return std::unexpected(stmt.error());
  // The statement builds large indexes at once: with a small page cache (a connection opened
  // with SQLite's default), their pages would go out to the log and be read back many times over
  // before the commit.
  auto kept = db_->query_value<std::int64_t>("PRAGMA cache_size");
  if (kept) (void)db_->exec("PRAGMA cache_size = " + std::to_string(-kBulkCacheKib));
  auto ran = stmt->run();
  if (kept) (void)db_->exec("PRAGMA cache_size = " + std::to_string(*kept));
  if (!ran) return std::unexpected(ran.error());
  const std::uint64_t written = changes(*db_);
  if (auto cleared = db_->exec(kClearStaged); !cleared) return std::unexpected(cleared.error());
  return written;
}

Count replace_rows(const sqlite::Database& db, std::string_view source_kind, std::string_view source_id,
                   std::span<const IndexRow> rows) {
  return in_write_transaction(db, [&]() -> Count {
    if (auto deleted = delete_one_source(db, source_kind, source_id); !deleted) return deleted;
    return upsert_all(db, rows);
  });
}

Count delete_source(const sqlite::Database& db, std::string_view source_kind, std::string_view source_id) {
  return in_write_transaction(db, [&] { return delete_one_source(db, source_kind, source_id); });
}

Count set_scope_for_ids(const sqlite::Database& db, std::span<const std::string> node_ids,
                        std::string_view scope) {
  if (node_ids.empty()) return 0;
  return in_write_transaction(db, [&] { return set_scope_in(db, "node", node_ids, scope); });
}

Count rescope_tags_and_meta(const sqlite::Database& db, std::span<const std::string> item_keys,
                            std::string_view scope) {
  if (item_keys.empty()) return 0;
  return in_write_transaction(db, [&]() -> Count {
    auto tags = set_scope_in(db, "tag", item_keys, scope);
    if (!tags) return tags;
    std::uint64_t total = *tags;
    // The "meta" rows of a key are exactly the source ids in [key "#", key "$").
    for (const std::string& key : item_keys) {
      const std::string lower = key + "#";
      const std::optional<std::string> upper = prefix_upper_bound(lower);
      if (!upper) continue;
      auto stmt = db.prepare_cached(kScopeByRange);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = (*stmt)->bind_all(scope, "meta", lower, *upper); !b) return std::unexpected(b.error());
      if (auto r = (*stmt)->run(); !r) return std::unexpected(r.error());
      total += changes(db);
    }
    return total;
  });
}

Count delete_by_scope(const sqlite::Database& db, std::string_view source_kind,
                      std::span<const std::string> source_ids, std::span<const std::string> scopes) {
  if (source_ids.empty() && scopes.empty()) return 0;
  return in_write_transaction(
      db, [&]() -> Count { return delete_sources_and_scopes_in(db, source_kind, source_ids, scopes); });
}

Count delete_sources_and_scopes_in(const sqlite::Database& db, std::string_view source_kind,
                                   std::span<const std::string> source_ids,
                                   std::span<const std::string> scopes) {
  auto by_id = delete_sources_in(db, source_kind, source_ids);
  if (!by_id) return by_id;
  auto by_scope = delete_scopes_in(db, scopes);
  if (!by_scope) return by_scope;
  return *by_id + *by_scope;
}

namespace {

// Runs `sql` with `values` bound in order: from the statement cache for the short texts a page's
// delete sends (their count of values fixes the text), prepared anew for a longer one.
Count run_one(const sqlite::Database& db, const std::string& sql, std::span<const std::string_view> values,
              bool cached) {
  auto run = [&](sqlite::Statement& stmt) -> Void {
    int index = 0;
    for (std::string_view value : values) {
      if (auto b = stmt.bind(++index, value); !b) return b;
    }
    return stmt.run();
  };
  if (auto ran = with_statement(db, sql, cached, run); !ran) return std::unexpected(ran.error());
  return changes(db);
}

// A page's own rows and those of what it holds: a handful of values.
constexpr std::size_t kCachedValues = 8;

}  // namespace

Count delete_sources_or_scopes(const sqlite::Database& db, std::string_view source_kind,
                               std::span<const std::string> source_ids, std::span<const std::string> scopes) {
  if (source_ids.empty() && scopes.empty()) return 0;
  if (source_ids.size() > max_list_values || scopes.size() > max_list_values)
    return std::unexpected(sqlite::Error{SQLITE_TOOBIG, "too many values for one statement"});
  std::string sql = "DELETE FROM search_index WHERE ";
  std::vector<std::string_view> values;
  values.reserve(1 + source_ids.size() + scopes.size());
  if (!source_ids.empty()) {
    sql += "(source_kind = ? AND source_id IN (" + placeholders(source_ids.size()) + "))";
    values.push_back(source_kind);
    values.insert(values.end(), source_ids.begin(), source_ids.end());
  }
  if (!scopes.empty()) {
    if (!source_ids.empty()) sql += " OR ";
    sql += "scope IN (" + placeholders(scopes.size()) + ")";
    values.insert(values.end(), scopes.begin(), scopes.end());
  }
  return run_one(db, sql, values, values.size() <= kCachedValues);
}

Count delete_tag_and_meta_rows(const sqlite::Database& db, std::span<const std::string> item_keys) {
  if (item_keys.empty()) return 0;
  if (item_keys.size() > max_item_keys)
    return std::unexpected(sqlite::Error{SQLITE_TOOBIG, "too many items for one statement"});
  // The ranges' ends live as long as the statement runs.
  std::vector<std::string> ends;
  ends.reserve(2 * item_keys.size());
  std::string sql = "DELETE FROM search_index WHERE (source_kind = 'tag' AND source_id IN (" +
                    placeholders(item_keys.size()) + "))";
  std::vector<std::string_view> values(item_keys.begin(), item_keys.end());
  for (const std::string& key : item_keys) {
    std::string lower = key + "#";
    std::optional<std::string> upper = prefix_upper_bound(lower);
    if (!upper) continue;
    ends.push_back(std::move(lower));
    ends.push_back(std::move(*upper));
    sql += " OR (source_kind = 'meta' AND source_id >= ? AND source_id < ?)";
  }
  values.insert(values.end(), ends.begin(), ends.end());
  return run_one(db, sql, values, item_keys.size() <= kCachedValues / 2);
}

Count delete_scopes_in(const sqlite::Database& db, std::span<const std::string> scopes) {
  return run_chunked(db, "DELETE FROM search_index WHERE scope IN ", scopes, "");
}

Count delete_sources_in(const sqlite::Database& db, std::string_view source_kind,
                        std::span<const std::string> source_ids) {
  return run_chunked(db, "DELETE FROM search_index WHERE source_kind = ? AND source_id IN ", source_ids, "",
                     source_kind);
}

Count delete_range(const sqlite::Database& db, std::string_view source_kind, std::string_view prefix) {
  const std::optional<std::string> upper = prefix_upper_bound(prefix);
  if (!upper) return 0;
  auto stmt = db.prepare_cached(kDeleteByRange);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(source_kind, prefix, *upper); !b) return std::unexpected(b.error());
  if (auto r = (*stmt)->run(); !r) return std::unexpected(r.error());
  return changes(db);
}

Count delete_table_rows(const sqlite::Database& db, std::string_view dataset_id) {
  const std::string prefix = std::string(dataset_id) + "#";
  return in_write_transaction(db, [&]() -> Count {
    std::uint64_t total = 0;
    for (std::string_view kind : kTableKinds) {
      auto deleted = delete_range(db, kind, prefix);
      if (!deleted) return deleted;
      total += *deleted;
    }
    return total;
  });
}

}  // namespace quillstow::search::index
