/*
 * Looks up the page that holds a canvas instance, and deletes the index rows of one table row or
 * one table column. Index ids are parts joined by "#", so the deletions work on the id text: an
 * exact match for a column's name row, a prefix range for cells. Each deletion runs in its own
 * write transaction and reports how many index rows went.
 */
#include "search/canvas_statements.hpp"

#include "search/index_write.hpp"
#include "search/prefix_upper_bound.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::search::index {
namespace {

constexpr std::string_view kPageOfInstance = "SELECT page_id FROM canvas_instances WHERE id = ?1";
constexpr std::string_view kDeleteColumn =
    "DELETE FROM search_index WHERE source_kind = ?1 AND source_id = ?2";
// The table's cells are the range [table id "#", its upper bound) of the source index; the column
// key is compared by its own exact test on the id's tail: "#" and the key, with `=` (binary).
constexpr std::string_view kDeleteColumnCells =
    "DELETE FROM search_index WHERE source_kind = ?1 AND source_id >= ?2 AND source_id < ?3 "
    "AND substr(source_id, -(length(?4) + 1)) = '#' || ?4";

// The count comes from db.changes(), which SQLite keeps for the latest finished data change, so it
// must be read before another statement runs on the connection.
Count run_delete(const sqlite::Database& db, std::string_view sql, std::string_view kind,
                 std::string_view id) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(kind, id); !b) return std::unexpected(b.error());
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return static_cast<std::uint64_t>(db.changes());
}

}  // namespace

// A missing row is a success that holds an empty optional; the error side is kept for a statement
// that fails.
sqlite::Result<std::optional<std::string>> page_of_instance(const sqlite::Database& db,
                                                            std::string_view instance_id) {
  auto stmt = db.prepare(kPageOfInstance);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(instance_id); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column<std::string>(0));
}

Count delete_dataset_row_cells(const sqlite::Database& db, std::string_view dataset_id,
                               std::string_view row_id) {
  // The closing "#" ends the row id: for table t1 and row r1 the prefix is "t1#r1#", which the
  // cells of row r10 do not start with.
  const std::string prefix = std::string(dataset_id) + "#" + std::string(row_id) + "#";
  return in_write_transaction(db, [&] { return delete_range(db, "dataset_cell", prefix); });
}

Count delete_dataset_column(const sqlite::Database& db, std::string_view dataset_id,
                            std::string_view column_key) {
  const std::string column_id = std::string(dataset_id) + "#" + std::string(column_key);
  const std::string rows_prefix = std::string(dataset_id) + "#";
  const std::optional<std::string> rows_upper = prefix_upper_bound(rows_prefix);
  return in_write_transaction(db, [&]() -> Count {
    auto column = run_delete(db, kDeleteColumn, "dataset_column", column_id);
    if (!column) return column;
    // Without an upper bound the cell range cannot be expressed, so the step ends with the name
    // row's count.
    if (!rows_upper) return column;
    auto stmt = db.prepare(kDeleteColumnCells);
    if (!stmt) return std::unexpected(stmt.error());
    // For table t1 and key qty, ?2 is "t1#" and the last four characters of the id must be "#qty":
    // "t1#r1#qty" goes, "t1#r1#qty2" stays.
    if (auto b = stmt->bind_all(std::string_view("dataset_cell"), rows_prefix, *rows_upper, column_key); !b)
      return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return *column + static_cast<std::uint64_t>(db.changes());
  });
}

}  // namespace quillstow::search::index
