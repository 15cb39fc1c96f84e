/*
 * Writes a new dataset into SQLite as one datasets row with its column and cell rows, then reads
 * the datasets row back as the result. insert_rows does the work and checks words, instance,
 * columns and row kinds before the first insert. Being a template over the row source, it takes
 * JSON values through ValueRows or finished texts through TextRows. create_rows wraps it in a
 * transaction for the two create functions, while insert_dataset opens none, so its caller has to
 * hold one if a failure halfway must leave nothing behind.
 */
#include "datasets/dataset_create.hpp"

#include <unordered_set>

#include "base/uuid.hpp"
#include "datasets/cells.hpp"

namespace quillstow::localdb {

namespace {

// The allowed words as messages list them: ["a", "b"].
std::string word_list(std::initializer_list<std::string_view> words) {
  std::string out = "[";
  for (auto w : words) {
    // Only the bracket is there before the first word, so the size is 1 and no comma is written.
    if (out.size() > 1) out += ", ";
    out += '"';
    out += w;
    out += '"';
  }
  return out + "]";
}

// The steps of creation for rows of any form: `rows.size()`, `rows.first_non_object()`, and
// `rows.text(i, scratch)`, the compact JSON text of row i or none when it has none.
template <class Rows>
std::expected<DatasetRecord, DatasetError> insert_rows(const sqlite::Database& db,
                                                       std::string_view instance_id, std::string_view shape,
                                                       std::string_view source_kind,
                                                       std::span<const NewColumn> columns, const Rows& rows) {
  // Both words are tested before any SQL, so a wrong one is reported even when the instance does
  // not exist either.
  if (shape != "table" && shape != "list") {
    return std::unexpected(DatasetError::invalid_input("shape '" + std::string(shape) + "' not in " +
                                                       word_list({"table", "list"})));
  }
  if (source_kind != "csv" && source_kind != "json" && source_kind != "paste") {
    return std::unexpected(DatasetError::invalid_input("source_kind '" + std::string(source_kind) +
                                                       "' not in " + word_list({"csv", "json", "paste"})));
  }

  {
    auto stmt = db.prepare("SELECT kind FROM canvas_instances WHERE id = ?1");
    if (!stmt) return sqlite_failure(stmt.error());
    if (auto b = stmt->bind(1, instance_id); !b) return sqlite_failure(b.error());
    auto found = stmt->step();
    if (!found) return sqlite_failure(found.error());
    // A missing instance and one of the wrong kind give different errors; only database and
    // spreadsheet instances may hold a dataset.
    if (!*found) return std::unexpected(DatasetError::InstanceNotFound{std::string(instance_id)});
    auto kind = stmt->column<std::string>(0);
    if (kind != "database" && kind != "spreadsheet") {
      return std::unexpected(DatasetError::NotTabular{std::string(instance_id), std::move(kind)});
    }
  }

  // The set holds views into the keys of columns, which stays untouched while the set lives.
  std::unordered_set<std::string_view> keys;
  keys.reserve(columns.size());
  for (const auto& c : columns) {
    if (!is_valid_col_key(c.col_key)) {
      return std::unexpected(DatasetError::invalid_input("col_key '" + c.col_key + "' must match " +
                                                         std::string(kColKeyPattern)));
    }
    if (c.position < 0) {
      return std::unexpected(
          DatasetError::invalid_input("col_key '" + c.col_key + "' position must be >= 0"));
    }
    // insert reports false for a key already present, so the second of two equal keys is the one
    // refused.
    if (!keys.insert(c.col_key).second) {
      return std::unexpected(DatasetError::invalid_input("duplicate col_key '" + c.col_key + "'"));
    }
  }
  // The index in the message counts from 0: for an object followed by an array it names row 1.
  if (auto i = rows.first_non_object()) {
    return std::unexpected(
        DatasetError::invalid_input("row " + std::to_string(*i) + " cells must be a JSON object"));
  }

  const std::string dataset_id = uuid::new_v7();
  // The datasets row goes in first because the rows of the other two tables carry its id.
  // row_count is taken from the rows about to be written, and schema_version starts at 1.
  if (auto r =
          db.execute("INSERT INTO datasets(id, instance_id, shape, source_kind, row_count, schema_version, "
                     "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, unixepoch(), unixepoch())",
                     dataset_id, instance_id, shape, source_kind, rows.size(), 1);
      !r) {
    // The one-dataset-per-instance index; no existence query runs before the insert.
    if (r.error().is_unique_violation()) {
      return std::unexpected(DatasetError::AlreadyExists{std::string(instance_id)});
    }
    return sqlite_failure(r.error());
  }

  {
    auto stmt = db.prepare(
        "INSERT INTO dataset_columns(id, dataset_id, col_key, name, type_hint, position, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, unixepoch(), unixepoch())");
    if (!stmt) return sqlite_failure(stmt.error());
    for (const auto& c : columns) {
      // A statement that has run must be reset before SQLite accepts new bindings.
      stmt->reset();
      auto r = stmt->bind_all(uuid::new_v7(), dataset_id, c.col_key, c.name, type_hint_word(c.type_hint),
                              c.position);
      // The run is skipped after a failed bind, so r holds the first error; the row loop below
      // chains its steps the same way.
      if (r) r = stmt->run();
      if (!r) return sqlite_failure(r.error());
    }
  }

  {
    // The texts are our writer's compact form, which is the form SQLite's json() gives back, so
    // they are stored as they are: one JSON reading less per row. The table's check still reads
    // each one and refuses anything but an object.
    auto stmt = db.prepare(
        "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, unixepoch(), unixepoch())");
    if (!stmt) return sqlite_failure(stmt.error());
    // Bound once, outside the loop: this relies on SQLite keeping bindings across a reset, so only
    // id, seq and cells are bound again per row.
    if (auto r = stmt->bind(2, dataset_id); !r) return sqlite_failure(r.error());
    std::string scratch;  // one buffer for every row's cells
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The view may point into scratch, which the next call overwrites, so it is bound and run
      // within this same pass.
      const std::optional<std::string_view> text = rows.text(i, scratch);
      // By now the dataset, its columns and the earlier rows are inserted; undoing them is left to
      // the enclosing transaction.
      if (!text) return std::unexpected(cells_serialize_error(kNoJsonForm));
      stmt->reset();
      auto r = stmt->bind(1, uuid::new_v7());
      // seq is the position in the input, counted from 0, so three rows get 0, 1 and 2.
      if (r) r = stmt->bind(3, i);
      if (r) r = stmt->bind(4, *text);
      if (r) r = stmt->run();
      if (!r) return sqlite_failure(r.error());
    }
  }

  // Reading the row back supplies the times that unixepoch() set inside SQL, which this code never
  // held.
  auto stmt = db.prepare("SELECT " + std::string(kDatasetColumns) + " FROM datasets WHERE id = ?1");
  if (!stmt) return sqlite_failure(stmt.error());
  if (auto b = stmt->bind(1, dataset_id); !b) return sqlite_failure(b.error());
  auto found = stmt->step();
  if (!found) return sqlite_failure(found.error());
  if (!*found) return std::unexpected(DatasetError::Sqlite{"query returned no rows"});
  return map_dataset_record(*stmt);
}

// Rows given as values: each is written into the scratch buffer when its turn comes.
struct ValueRows {
  std::span<const json::Value> rows;
  std::size_t size() const { return rows.size(); }
  std::optional<std::size_t> first_non_object() const {
    // With no rows the loop finds nothing, so an empty dataset with row_count 0 passes this check.
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].is_object()) return i;
    return std::nullopt;
  }
  std::optional<std::string_view> text(std::size_t i, std::string& scratch) const {
    // append_json_text only adds, so without this the second row's text would come out as
    // {"a":1}{"a":2}.
    scratch.clear();
    if (!append_json_text(scratch, rows[i])) return std::nullopt;
    return scratch;
  }
};

// Rows already written as text.
struct TextRows {
  const RowTexts& rows;
  std::size_t size() const { return rows.size(); }
  std::optional<std::size_t> first_non_object() const { return rows.first_non_object(); }
  std::optional<std::string_view> text(std::size_t i, std::string&) const {
    // Comparing with the first such row is enough, since insert_rows goes upwards from 0 and stops
    // there.
    if (rows.first_without_text() == i) return std::nullopt;
    return rows.text(i);
  }
};

template <class Rows>
std::expected<DatasetRecord, DatasetError> create_rows(const sqlite::Database& db,
                                                       std::string_view instance_id, std::string_view shape,
                                                       std::string_view source_kind,
                                                       std::span<const NewColumn> columns, const Rows& rows) {
  auto txn = sqlite::Transaction::begin(db);
  if (!txn) return sqlite_failure(txn.error());
  // On any failure the transaction rolls back as it goes out of scope.
  auto record = insert_rows(db, instance_id, shape, source_kind, columns, rows);
  if (!record) return record;
  // The record was read inside the transaction, so it may be returned only once the commit has
  // succeeded.
  if (auto c = txn->commit(); !c) return sqlite_failure(c.error());
  return record;
}

}  // namespace

DatasetError cells_serialize_error(std::string_view writer_message) {
  return DatasetError::invalid_input("cells serialize failed: " + std::string(writer_message));
}

// Reads columns by position, four texts and then four integers, so the query must select
// kDatasetColumns in its own order and the statement must stand on a result row.
DatasetRecord map_dataset_record(const sqlite::Statement& row) {
  return DatasetRecord{
      row.column<std::string>(0),  row.column<std::string>(1),  row.column<std::string>(2),
      row.column<std::string>(3),  row.column<std::int64_t>(4), row.column<std::int64_t>(5),
      row.column<std::int64_t>(6), row.column<std::int64_t>(7),
  };
}

std::expected<DatasetRecord, DatasetError> insert_dataset(
    const sqlite::Database& db, std::string_view instance_id, std::string_view shape,
    std::string_view source_kind, std::span<const NewColumn> columns, std::span<const json::Value> rows) {
  return insert_rows(db, instance_id, shape, source_kind, columns, ValueRows{rows});
}

std::expected<DatasetRecord, DatasetError> create_dataset(
    const sqlite::Database& db, std::string_view instance_id, std::string_view shape,
    std::string_view source_kind, std::span<const NewColumn> columns, std::span<const json::Value> rows) {
  return create_rows(db, instance_id, shape, source_kind, columns, ValueRows{rows});
}

std::expected<DatasetRecord, DatasetError> create_dataset_from_texts(
    const sqlite::Database& db, std::string_view instance_id, std::string_view shape,
    std::string_view source_kind, std::span<const NewColumn> columns, const RowTexts& rows) {
  return create_rows(db, instance_id, shape, source_kind, columns, TextRows{rows});
}

}  // namespace quillstow::localdb
