#include "search/canvas_statements.hpp"

#include "search/write_transaction.hpp"

namespace quillstow::search::index {
namespace {

constexpr std::string_view kPageOfInstance = "SELECT page_id FROM canvas_instances WHERE id = ?1";
// The prefix is escaped (`like_prefix`), so only the table's own rows match it.
constexpr std::string_view kDeleteRowCells =
    "DELETE FROM search_index WHERE source_kind = ?1 AND source_id LIKE ?2 ESCAPE '\\'";
constexpr std::string_view kDeleteColumn =
    "DELETE FROM search_index WHERE source_kind = ?1 AND source_id = ?2";
// LIKE ignores ASCII case and reads "_" as any character, so the column key is compared by its
// own exact test on the id's tail: "#" and the key, with `=` (binary).
constexpr std::string_view kDeleteColumnCells =
    "DELETE FROM search_index WHERE source_kind = ?1 AND source_id LIKE ?2 ESCAPE '\\' "
    "AND substr(source_id, -(length(?3) + 1)) = '#' || ?3";

Count run_delete(const sqlite::Database& db, std::string_view sql, std::string_view kind,
                 std::string_view pattern) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(kind, pattern); !b) return std::unexpected(b.error());
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return static_cast<std::uint64_t>(db.changes());
}

}  // namespace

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
  const std::string pattern = like_prefix(std::string(dataset_id) + "#" + std::string(row_id));
  return in_write_transaction(db, [&] { return run_delete(db, kDeleteRowCells, "dataset_cell", pattern); });
}

Count delete_dataset_column(const sqlite::Database& db, std::string_view dataset_id,
                            std::string_view column_key) {
  const std::string column_id = std::string(dataset_id) + "#" + std::string(column_key);
  const std::string rows_pattern = like_prefix(dataset_id);
  return in_write_transaction(db, [&]() -> Count {
    auto column = run_delete(db, kDeleteColumn, "dataset_column", column_id);
    if (!column) return column;
    auto stmt = db.prepare(kDeleteColumnCells);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(std::string_view("dataset_cell"), rows_pattern, column_key); !b)
      return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return *column + static_cast<std::uint64_t>(db.changes());
  });
}

}  // namespace quillstow::search::index
