/*
 * Reads datasets, columns and rows into records, and copies a table to another instance by passing
 * what it read to `insert_dataset`. `get_row` and `list_rows_sorted` both decode through
 * `next_row_record`. Something that is not there comes back as an empty optional or an empty list,
 * not as an error. No transaction is opened, so a caller that copies must hold one around the
 * reads and inserts.
 */
#include "datasets/dataset_reads.hpp"

#include "datasets/dataset_create.hpp"
#include "json/codec.hpp"

namespace quillstow::localdb {

namespace {

// For a source with three rows, All gives three rows with their cells, Blank three rows of empty
// objects, and None no rows.
enum class CopyRows { All, Blank, None };

std::expected<std::optional<DatasetRecord>, DatasetError> copy_with(const sqlite::Database& db,
                                                                    std::string_view source_instance_id,
                                                                    std::string_view new_instance_id,
                                                                    CopyRows mode) {
  auto source = dataset_of_instance(db, source_instance_id);
  if (!source) return std::unexpected(source.error());
  // A source without a dataset is a normal outcome with nothing to copy; the new instance is not
  // examined in that case.
  if (!*source) return std::nullopt;
  // Refers into `source`, which has to stay alive until `insert_dataset` has read the shape and
  // source kind.
  const DatasetRecord& src = **source;

  auto listed = list_columns(db, src.id);
  if (!listed) return std::unexpected(listed.error());
  std::vector<NewColumn> columns;
  columns.reserve(listed->size());
  for (auto& c : *listed) {
    // A stored hint that is not recognised becomes Unknown, so it does not stop the copy.
    // Positions are carried over unchanged, gaps and ties included.
    columns.push_back({std::move(c.col_key), std::move(c.name),
                       parse_type_hint(c.type_hint).value_or(ColumnTypeHint::Unknown), c.position});
  }

  std::vector<json::Value> rows;
  if (mode != CopyRows::None) {
    // Ascending `seq` keeps the source's order while `insert_dataset` numbers afresh: rows 0, 2
    // and 5 become 0, 1 and 2.
    auto listed_rows = list_rows_sorted(db, src.id, std::nullopt, false);
    if (!listed_rows) return std::unexpected(listed_rows.error());
    rows.reserve(listed_rows->size());
    for (auto& r : *listed_rows) {
      // Cells that did not parse were read as null. Under All such a row is passed on and
      // `insert_dataset` refuses it, as it is not an object; under Blank it becomes an empty
      // object like the others.
      rows.push_back(mode == CopyRows::All ? std::move(r.cells) : json::Value(json::Object{}));
    }
  }

  auto created = insert_dataset(db, new_instance_id, src.shape, src.source_kind, columns, rows);
  if (!created) return std::unexpected(created.error());
  return std::move(*created);
}

}  // namespace

std::expected<std::optional<DatasetRecord>, DatasetError> dataset_of_instance(const sqlite::Database& db,
                                                                              std::string_view instance_id) {
  // The select list comes from the constant that `map_dataset_record` is written against, so the
  // two stay in step.
  auto stmt = db.prepare("SELECT " + std::string(kDatasetColumns) + " FROM datasets WHERE instance_id = ?1");
  if (!stmt) return sqlite_failure(stmt.error());
  if (auto b = stmt->bind(1, instance_id); !b) return sqlite_failure(b.error());
  auto found = stmt->step();
  if (!found) return sqlite_failure(found.error());
  if (!*found) return std::nullopt;
  return map_dataset_record(*stmt);
}

// Sorting by key after position gives columns with equal positions a fixed order. An unknown
// dataset id gives an empty list, the same as a dataset without columns.
std::expected<std::vector<ColumnRecord>, DatasetError> list_columns(const sqlite::Database& db,
                                                                    std::string_view dataset_id) {
  auto stmt = db.prepare(
      "SELECT id, dataset_id, col_key, name, type_hint, position, created_at, updated_at "
      "FROM dataset_columns WHERE dataset_id = ?1 ORDER BY position, col_key");
  if (!stmt) return sqlite_failure(stmt.error());
  if (auto b = stmt->bind(1, dataset_id); !b) return sqlite_failure(b.error());
  std::vector<ColumnRecord> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sqlite_failure(more.error());
    if (!*more) return out;
    out.push_back({stmt->column<std::string>(0), stmt->column<std::string>(1), stmt->column<std::string>(2),
                   stmt->column<std::string>(3), stmt->column<std::string>(4), stmt->column<std::int64_t>(5),
                   stmt->column<std::int64_t>(6), stmt->column<std::int64_t>(7)});
  }
}

// Advances the statement by one row and gives an empty optional at the end. The statement must
// select id, dataset_id, seq, cells, created_at and updated_at in that order, because the fields
// are read by index.
std::expected<std::optional<RowRecord>, DatasetError> next_row_record(sqlite::Statement& stmt) {
  auto more = stmt.step();
  if (!more) return sqlite_failure(more.error());
  if (!*more) return std::nullopt;
  // A stored text that does not parse is read as null; the listing goes on.
  auto cells = json::parse(stmt.column<std::string>(3));
  return RowRecord{stmt.column<std::string>(0),  stmt.column<std::string>(1),
                   stmt.column<std::int64_t>(2), cells ? std::move(*cells) : json::Value(),
                   stmt.column<std::int64_t>(4), stmt.column<std::int64_t>(5)};
}

std::expected<std::optional<RowRecord>, DatasetError> get_row(const sqlite::Database& db,
                                                              std::string_view row_id) {
  auto stmt = db.prepare_cached(
      "SELECT id, dataset_id, seq, cells, created_at, updated_at FROM dataset_rows WHERE id = ?1");
  if (!stmt) return sqlite_failure(stmt.error());
  if (auto b = (*stmt)->bind(1, row_id); !b) return sqlite_failure(b.error());
  return next_row_record(**stmt);
}

// Sorting by a key compares the values that ->> extracts: numbers 2 and 10 sort as 2, 10, but the
// strings sort as "10", "2". Numbers come before text, and rows lacking the member give NULL,
// which is first when ascending and last when descending. Equal values are ordered by ascending id
// in both directions.
std::expected<std::vector<RowRecord>, DatasetError> list_rows_sorted(const sqlite::Database& db,
                                                                     std::string_view dataset_id,
                                                                     std::optional<std::string_view> sort_key,
                                                                     bool descending,
                                                                     std::optional<std::size_t> limit) {
  // SQL cannot bind a sort direction, so it is joined into the text; only these two fixed words
  // can get there.
  const std::string direction = descending ? "DESC" : "ASC";
  std::string sql =
      "SELECT id, dataset_id, seq, cells, created_at, updated_at FROM dataset_rows WHERE dataset_id = ?1 ";
  if (sort_key) {
    if (!is_valid_col_key(*sort_key)) {
      return std::unexpected(DatasetError::invalid_input("sort_col_key '" + std::string(*sort_key) +
                                                         "' must match " + std::string(kColKeyPattern)));
    }
    // The key is bound, and the key rule keeps it from leaving the quoted path member.
    sql += "ORDER BY cells ->> ('$.\"' || ?2 || '\"') " + direction + ", id";
  } else {
    sql += "ORDER BY seq " + direction + ", id";
  }
  // The limit is an unsigned integer, so only digits are added. A limit of 0 returns no rows,
  // while an absent limit returns them all.
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  auto stmt = db.prepare(sql);
  if (!stmt) return sqlite_failure(stmt.error());
  auto bound = stmt->bind(1, dataset_id);
  // ?2 exists only in the sorted form of the query, and SQLite rejects binding a parameter the
  // statement lacks. Testing `bound` first keeps an earlier failure from being overwritten.
  if (bound && sort_key) bound = stmt->bind(2, *sort_key);
  if (!bound) return sqlite_failure(bound.error());
  std::vector<RowRecord> out;
  for (;;) {
    auto row = next_row_record(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back(std::move(**row));
  }
}

std::expected<std::optional<DatasetRecord>, DatasetError> copy_dataset_for_template(
    const sqlite::Database& db, std::string_view source_instance_id, std::string_view new_instance_id) {
  return copy_with(db, source_instance_id, new_instance_id, CopyRows::All);
}

std::expected<std::optional<DatasetRecord>, DatasetError> copy_dataset(const sqlite::Database& db,
                                                                       std::string_view source_instance_id,
                                                                       std::string_view new_instance_id) {
  return copy_with(db, source_instance_id, new_instance_id, CopyRows::Blank);
}

std::expected<std::optional<DatasetRecord>, DatasetError> copy_columns(const sqlite::Database& db,
                                                                       std::string_view source_instance_id,
                                                                       std::string_view new_instance_id) {
  return copy_with(db, source_instance_id, new_instance_id, CopyRows::None);
}

}  // namespace quillstow::localdb
