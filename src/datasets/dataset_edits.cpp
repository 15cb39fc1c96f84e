/*
 * Changes a stored table by pairing checks made before BEGIN with a body run by `in_write_txn`.
 * The body first resolves the owner through `owner_of_dataset` or `owner_of_row`, then changes
 * columns or rows, and ends by updating the `datasets` row. Errors travel as return values, and an
 * error returned from the body is what makes the wrapper leave without committing. Column edits
 * and `append_row` take the dataset's id, while `delete_row` and `set_cell` take a row's id and
 * learn the dataset from it.
 */
#include "datasets/dataset_edits.hpp"

#include "base/uuid.hpp"
#include "datasets/cells.hpp"
#include "datasets/dataset_create.hpp"

namespace quillstow::localdb {

namespace {

using Void = std::expected<void, DatasetError>;

std::unexpected<DatasetError> invalid(std::string detail) {
  return std::unexpected(DatasetError::invalid_input(std::move(detail)));
}

// The rule matters beyond the column table: `delete_column` and `set_cell` splice the key into a
// JSON path, so they must call this before their SQL.
Void check_key(std::string_view key) {
  if (is_valid_col_key(key)) return {};
  return invalid("col_key '" + std::string(key) + "' must match " + std::string(kColKeyPattern));
}

// Zero passes and -1 is refused. There is no upper bound, and a position already in use is not
// looked for.
Void check_position(std::string_view key, std::int64_t position) {
  if (position >= 0) return {};
  return invalid("col_key '" + std::string(key) + "' position must be >= 0");
}

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT. Whatever fails, the transaction object rolls
// back on the way out when the connection is still inside it.
template <class Body>
auto in_write_txn(const sqlite::Database& db, Body&& body) -> decltype(body()) {
  // Immediate takes the write lock at BEGIN, so what the body reads (owner, column count, largest
  // `seq`) cannot be changed by another connection before the body writes.
  auto txn = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!txn) return sqlite_failure(txn.error());
  auto result = body();
  // Leaving here skips the commit, so statements that already succeeded in the body are undone
  // too.
  if (!result) return result;
  // The body's result counts only once the commit succeeds; otherwise it is dropped and the
  // commit's error is returned.
  if (auto c = txn->commit(); !c) return sqlite_failure(c.error());
  return result;
}

// Discards what `execute` gives on success. A caller that needs to know whether a row matched asks
// `db.changes()` straight afterwards, before another statement runs.
template <class... Args>
Void run(const sqlite::Database& db, std::string_view sql, const Args&... args) {
  if (auto r = db.execute(sql, args...); !r) return sqlite_failure(r.error());
  return {};
}

Void touch_dataset(const sqlite::Database& db, std::string_view dataset_id) {
  return run(db, "UPDATE datasets SET updated_at = unixepoch() WHERE id = ?1", dataset_id);
}

// Must run after the rows have changed, inside the same transaction, so that the subquery sees the
// change: with three rows and one just deleted it stores 2.
Void recount_rows(const sqlite::Database& db, std::string_view dataset_id) {
  return run(db,
             "UPDATE datasets SET row_count = (SELECT COUNT(*) FROM dataset_rows WHERE dataset_id = ?1), "
             "updated_at = unixepoch() WHERE id = ?1",
             dataset_id);
}

std::unexpected<DatasetError> column_not_found(std::string_view key) {
  return std::unexpected(DatasetError(DatasetError::NotFound{"column", std::string(key)}));
}

}  // namespace

// The inner join needs both records, so a dataset whose instance is gone is reported as a missing
// dataset. Existence is decided before the kind: an unknown id gives NotFound, and a dataset of a
// `database` instance gives NotEditable with that instance's id and kind.
Void owner_of_dataset(const sqlite::Database& db, std::string_view dataset_id) {
  auto stmt = db.prepare(
      "SELECT ci.id, ci.kind FROM datasets d JOIN canvas_instances ci ON ci.id = d.instance_id "
      "WHERE d.id = ?1");
  if (!stmt) return sqlite_failure(stmt.error());
  if (auto b = stmt->bind(1, dataset_id); !b) return sqlite_failure(b.error());
  auto found = stmt->step();
  if (!found) return sqlite_failure(found.error());
  if (!*found) return std::unexpected(DatasetError::NotFound{"dataset", std::string(dataset_id)});
  auto kind = stmt->column<std::string>(1);
  if (kind != "spreadsheet") {
    return std::unexpected(DatasetError::NotEditable{stmt->column<std::string>(0), std::move(kind)});
  }
  return {};
}

// Same checks as `owner_of_dataset`, reached from the row through one more join. The returned
// dataset id lets the caller update the `datasets` row without another lookup.
std::expected<std::string, DatasetError> owner_of_row(const sqlite::Database& db, std::string_view row_id) {
  auto stmt = db.prepare(
      "SELECT d.id, ci.id, ci.kind FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id "
      "JOIN canvas_instances ci ON ci.id = d.instance_id WHERE r.id = ?1");
  if (!stmt) return sqlite_failure(stmt.error());
  if (auto b = stmt->bind(1, row_id); !b) return sqlite_failure(b.error());
  auto found = stmt->step();
  if (!found) return sqlite_failure(found.error());
  if (!*found) return std::unexpected(DatasetError::NotFound{"row", std::string(row_id)});
  auto kind = stmt->column<std::string>(2);
  if (kind != "spreadsheet") {
    return std::unexpected(DatasetError::NotEditable{stmt->column<std::string>(1), std::move(kind)});
  }
  return stmt->column<std::string>(0);
}

Void add_column(const sqlite::Database& db, std::string_view dataset_id, std::string_view col_key,
                std::string_view name, ColumnTypeHint type_hint, std::int64_t position) {
  if (auto r = check_key(col_key); !r) return r;
  if (auto r = check_position(col_key, position); !r) return r;
  return in_write_txn(db, [&]() -> Void {
    if (auto r = owner_of_dataset(db, dataset_id); !r) return r;
    // Counted under the write lock, so two connections cannot both see the last free place. With a
    // limit of 256, a count of 255 lets the insert through and a count of 256 refuses it.
    auto count = db.query_value<std::int64_t>("SELECT COUNT(*) FROM dataset_columns WHERE dataset_id = ?1",
                                              dataset_id);
    if (!count) return sqlite_failure(count.error());
    if (*count >= static_cast<std::int64_t>(kMaxColumns)) {
      return invalid("column count would exceed " + std::to_string(kMaxColumns));
    }
    // Calls `execute` directly because `run` would turn the error into a `DatasetError`, which no
    // longer tells a unique violation from other failures. The table's own constraint finds the
    // repeated key, so no SELECT is needed first.
    if (auto r = db.execute(
            "INSERT INTO dataset_columns(id, dataset_id, col_key, name, type_hint, position, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, unixepoch(), unixepoch())",
            uuid::new_v7(), dataset_id, col_key, name, type_hint_word(type_hint), position);
        !r) {
      if (r.error().is_unique_violation()) return invalid("duplicate col_key '" + std::string(col_key) + "'");
      return sqlite_failure(r.error());
    }
    return touch_dataset(db, dataset_id);
  });
}

// Removes the column record first, so an unknown key ends the edit before any row is rewritten.
// For the key qty the path becomes $."qty"; a row without that member keeps its cells but still
// gets a new `updated_at`. The remaining columns keep their positions, so a gap may stay.
Void delete_column(const sqlite::Database& db, std::string_view dataset_id, std::string_view col_key) {
  if (auto r = check_key(col_key); !r) return r;
  return in_write_txn(db, [&]() -> Void {
    if (auto r = owner_of_dataset(db, dataset_id); !r) return r;
    if (auto r = run(db, "DELETE FROM dataset_columns WHERE dataset_id = ?1 AND col_key = ?2", dataset_id,
                     col_key);
        !r)
      return r;
    // Has to be read before the next statement, which would replace the count.
    if (db.changes() == 0) return column_not_found(col_key);
    // The key passed the key rule, so it cannot break out of the quoted path member.
    if (auto r = run(db,
                     "UPDATE dataset_rows SET cells = json_remove(cells, '$.\"' || ?2 || '\"'), "
                     "updated_at = unixepoch() WHERE dataset_id = ?1",
                     dataset_id, col_key);
        !r)
      return r;
    return touch_dataset(db, dataset_id);
  });
}

// Rows are left alone because their cells are stored under `col_key`, not under the name.
Void rename_column(const sqlite::Database& db, std::string_view dataset_id, std::string_view col_key,
                   std::string_view name) {
  if (auto r = check_key(col_key); !r) return r;
  return in_write_txn(db, [&]() -> Void {
    if (auto r = owner_of_dataset(db, dataset_id); !r) return r;
    if (auto r = run(db,
                     "UPDATE dataset_columns SET name = ?3, updated_at = unixepoch() "
                     "WHERE dataset_id = ?1 AND col_key = ?2",
                     dataset_id, col_key, name);
        !r)
      return r;
    // SQLite counts matched rows even when the new value equals the old one, so renaming to the
    // current name succeeds and zero really means there is no such column.
    if (db.changes() == 0) return column_not_found(col_key);
    return touch_dataset(db, dataset_id);
  });
}

// Does not shift the neighbours. With a at 0, b at 1 and c at 2, moving c to 0 leaves a and c both
// at 0, and `list_columns` then gives a, c, b.
Void move_column(const sqlite::Database& db, std::string_view dataset_id, std::string_view col_key,
                 std::int64_t position) {
  if (auto r = check_key(col_key); !r) return r;
  if (auto r = check_position(col_key, position); !r) return r;
  return in_write_txn(db, [&]() -> Void {
    if (auto r = owner_of_dataset(db, dataset_id); !r) return r;
    if (auto r = run(db,
                     "UPDATE dataset_columns SET position = ?3, updated_at = unixepoch() "
                     "WHERE dataset_id = ?1 AND col_key = ?2",
                     dataset_id, col_key, position);
        !r)
      return r;
    if (db.changes() == 0) return column_not_found(col_key);
    return touch_dataset(db, dataset_id);
  });
}

// Checking and writing out the cells happens before the transaction, so a large row does not hold
// the write lock while it is serialized. An empty object passes the loop and becomes a row without
// values.
std::expected<std::string, DatasetError> append_row(const sqlite::Database& db, std::string_view dataset_id,
                                                    const json::Value& cells) {
  if (!cells.is_object()) return invalid("cells must be a JSON object");
  for (const auto& [name, value] : cells.as_object()) {
    if (!cell_fits(value)) {
      return invalid("cell '" + name + "' exceeds " + std::to_string(kMaxCellBytes) + " bytes");
    }
  }
  auto text = json_text(cells);
  if (!text) return std::unexpected(cells_serialize_error(text.error()));
  std::string row_id = uuid::new_v7();

  return in_write_txn(db, [&]() -> std::expected<std::string, DatasetError> {
    if (auto r = owner_of_dataset(db, dataset_id); !r) return std::unexpected(r.error());
    // MAX over no rows is NULL, which COALESCE turns into -1, so the first row gets 0. With 0, 1
    // and 4 present the next is 5: gaps are not filled, but the number of a deleted last row is
    // used again.
    auto seq = db.query_value<std::int64_t>(
        "SELECT COALESCE(MAX(seq), -1) + 1 FROM dataset_rows WHERE dataset_id = ?1", dataset_id);
    if (!seq) return sqlite_failure(seq.error());
    if (auto r = run(db,
                     "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, json(?4), unixepoch(), unixepoch())",
                     row_id, dataset_id, *seq, *text);
        !r)
      return std::unexpected(r.error());
    // One row more than the count kept so far: counting the rows again would cost as much as the
    // table is long, on every form submission.
    if (auto r =
            run(db, "UPDATE datasets SET row_count = row_count + 1, updated_at = unixepoch() WHERE id = ?1",
                dataset_id);
        !r)
      return std::unexpected(r.error());
    // The caller sees this id only after the wrapper has committed.
    return row_id;
  });
}

Void delete_row(const sqlite::Database& db, std::string_view row_id) {
  return in_write_txn(db, [&]() -> Void {
    // The dataset id must be fetched before the DELETE, since afterwards the join from the row
    // finds nothing. It also makes a second deletion of the same row a NotFound error.
    auto dataset_id = owner_of_row(db, row_id);
    if (!dataset_id) return std::unexpected(dataset_id.error());
    if (auto r = run(db, "DELETE FROM dataset_rows WHERE id = ?1", row_id); !r) return r;
    return recount_rows(db, *dataset_id);
  });
}

// The value is checked and serialized before the transaction begins; the column check needs the
// dataset id, so it waits until `owner_of_row` has given it.
Void set_cell(const sqlite::Database& db, std::string_view row_id, std::string_view col_key,
              const json::Value& value) {
  if (auto r = check_key(col_key); !r) return r;
  if (!cell_fits(value)) return invalid("cell value exceeds " + std::to_string(kMaxCellBytes) + " bytes");
  auto text = json_text(value);
  if (!text) return invalid("value serialize failed: " + text.error());

  return in_write_txn(db, [&]() -> Void {
    auto dataset_id = owner_of_row(db, row_id);
    if (!dataset_id) return std::unexpected(dataset_id.error());
    auto stmt = db.prepare("SELECT 1 FROM dataset_columns WHERE dataset_id = ?1 AND col_key = ?2");
    if (!stmt) return sqlite_failure(stmt.error());
    if (auto b = stmt->bind_all(*dataset_id, col_key); !b) return sqlite_failure(b.error());
    auto found = stmt->step();
    if (!found) return sqlite_failure(found.error());
    // An unknown column is InvalidInput here, whereas the column edits report NotFound for it.
    if (!*found) return invalid("col_key '" + std::string(col_key) + "' is not a column of this dataset");
    // The inner json() makes SQLite take the text as JSON. Bound plainly, the number 5 would be
    // stored as the string "5". A null value arrives as the text null and is stored as a JSON
    // null, so the member stays present.
    if (auto r = run(db,
                     "UPDATE dataset_rows SET cells = json_set(cells, '$.\"' || ?2 || '\"', json(?3)), "
                     "updated_at = unixepoch() WHERE id = ?1",
                     row_id, col_key, *text);
        !r)
      return r;
    return touch_dataset(db, *dataset_id);
  });
}

}  // namespace quillstow::localdb
