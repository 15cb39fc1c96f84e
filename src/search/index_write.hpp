// The write primitives of the search index. Each takes a connection the caller has locked, runs
// as one "BEGIN IMMEDIATE" transaction of its own (except `delete_in`), rolls back on failure
// and returns the number of rows changed or the first SQLite error. Lists are bound at most 900
// values per statement.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "notebook/sqlite.hpp"
#include "search/index_row.hpp"

namespace quillstow::search::index {

using Count = sqlite::Result<std::uint64_t>;

// The most values bound into one statement from a list.
inline constexpr std::size_t max_list_values = 900;

// Upserts every row in order on (source_kind, source_id, field); an existing row keeps its id.
// An empty list runs nothing.
Count insert_rows(const sqlite::Database& db, std::span<const IndexRow> rows);
// The upsert of many rows by one statement, inside the caller's transaction: the rows are
// gathered one at a time in a temporary table of the connection and then upserted in the order
// they were added, with the same outcome as `insert_rows` of the same list. One statement lets
// the full-text indexes write their terms as a few large segments instead of one small segment
// per statement to be merged afterwards; the temporary table is kept (empty) for the next use.
class StagedUpsert {
 public:
  static sqlite::Result<StagedUpsert> begin(const sqlite::Database& db);
  sqlite::Result<void> add(const IndexRow& row);
  // Upserts everything added and empties the table; the count is that of `insert_rows`.
  Count finish();

 private:
  explicit StagedUpsert(const sqlite::Database& db) : db_(&db) {}
  const sqlite::Database* db_;
};
// Deletes every row of the source, then upserts `rows`; counts the upserts only.
Count replace_rows(const sqlite::Database& db, std::string_view source_kind, std::string_view source_id,
                   std::span<const IndexRow> rows);
// Deletes every row of the source, all fields.
Count delete_source(const sqlite::Database& db, std::string_view source_kind, std::string_view source_id);
// Sets the scope of the "node" rows of these node ids.
Count set_scope_for_ids(const sqlite::Database& db, std::span<const std::string> node_ids,
                        std::string_view scope);
// Sets the scope of the "tag" rows of these item keys and of their "meta" rows.
Count rescope_tags_and_meta(const sqlite::Database& db, std::span<const std::string> item_keys,
                            std::string_view scope);
// Deletes the rows of this kind whose source_id is in `source_ids`, and those whose scope is in
// `scopes`, in one transaction.
Count delete_by_scope(const sqlite::Database& db, std::string_view source_kind,
                      std::span<const std::string> source_ids, std::span<const std::string> scopes);
// The same inside the caller's transaction.
Count delete_sources_and_scopes_in(const sqlite::Database& db, std::string_view source_kind,
                                   std::span<const std::string> source_ids,
                                   std::span<const std::string> scopes);
// The same by one statement, for at most `max_list_values` ids and as many scopes: a statement
// that fails undoes itself, so the caller's transaction needs no savepoint around it (a savepoint
// keeps a copy of every page the removal changes, which for a page's full-text rows outgrew the
// library's memory and went to a temporary file on each delete). A row that is both counts once.
Count delete_sources_or_scopes(const sqlite::Database& db, std::string_view source_kind,
                               std::span<const std::string> source_ids, std::span<const std::string> scopes);
// Inside the caller's transaction, by one statement: the "tag" row of each item key and its "meta"
// rows (the source ids in [key "#", key "$")), for at most `max_item_keys` keys.
inline constexpr std::size_t max_item_keys = 16;
Count delete_tag_and_meta_rows(const sqlite::Database& db, std::span<const std::string> item_keys);
// Inside the caller's transaction: deletes the rows whose scope is one of `scopes`.
Count delete_scopes_in(const sqlite::Database& db, std::span<const std::string> scopes);
// Inside the caller's transaction: deletes the rows of this kind whose source_id is one of `source_ids`.
Count delete_sources_in(const sqlite::Database& db, std::string_view source_kind,
                        std::span<const std::string> source_ids);
// Inside the caller's transaction: deletes the rows of this kind whose source_id starts with
// `prefix` (a range on the source index; none for a prefix without an upper bound).
Count delete_range(const sqlite::Database& db, std::string_view source_kind, std::string_view prefix);

// Deletes a table's column and cell rows: those whose source_id starts with `dataset_id` and "#".
Count delete_table_rows(const sqlite::Database& db, std::string_view dataset_id);

// "?, ?, ..., ?" for `n` values.
std::string placeholders(std::size_t n);

// The upsert of `n` index rows, in list order: a later row of the same key updates the earlier one.
std::string upsert_sql(std::size_t n);

}  // namespace quillstow::search::index
