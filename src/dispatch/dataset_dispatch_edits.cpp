// The table edit bodies and the listing.
#include <charconv>
#include <limits>
#include <vector>

#include "audit/audit_emit.hpp"
#include "datasets/dataset_edits.hpp"
#include "datasets/dataset_reads.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/dataset_dispatch.hpp"
#include "dispatch/handed_over_file.hpp"
#include "dispatch/tag_dispatch_purge.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"
#include "search/canvas_upkeep.hpp"

namespace quillstow::dataset_dispatch {
namespace {

// Shared by a read-only notebook, a connection that cannot be locked and any store error without a
// message of its own.
constexpr std::string_view edit_failed_text = "internal: dataset edit failed";
// A plain C string, unlike the text above: it goes straight into `std::unexpected` and must
// convert implicitly to `std::string`, which a `string_view` does not.
constexpr const char* read_failed_text = "internal: dataset read failed";

// A store failure as the page is told it: the store's own text never leaves the body.
std::unexpected<std::string> store_refused(const DatasetError& error) {
  // The tests sort the error kinds into the page's fixed messages. The texts for invalid input, a
  // missing target and a table that cannot be edited are the constants the page looks for, so a
  // changed mapping changes how the page reacts.
  if (error.is<DatasetError::InvalidInput>()) return refused("invalid_input", invalid_edit_input_text);
  // A missing instance, table, column or row ends up with the same message; which one it was is
  // not told.
  if (error.is<DatasetError::InstanceNotFound>() || error.is<DatasetError::NotFound>())
    return refused("not_found", edit_target_not_found_text);
  if (error.is<DatasetError::NotTabular>() || error.is<DatasetError::NotEditable>())
    return refused("not_editable", instance_not_editable_text);
  if (error.is<DatasetError::AlreadyExists>())
    return refused("dataset_exists", "a dataset already exists for this instance");
  // Kinds not named above fall through to here and count as internal.
  return refused("internal", edit_failed_text);
}

// The table of the instance; a missing table counts as the store's own "dataset not found".
std::expected<localdb::DatasetRecord, DatasetError> table_of(const sqlite::Database& db,
                                                             std::string_view instance_id) {
  // The outer result is a failed read, the inner optional a missing table. Callers get both as one
  // `DatasetError`, which `store_refused` tells apart again.
  auto table = localdb::dataset_of_instance(db, instance_id);
  if (!table) return std::unexpected(table.error());
  if (!*table)
    return std::unexpected(DatasetError(DatasetError::NotFound{"dataset", std::string(instance_id)}));
  return std::move(**table);
}

// The row must belong to the instance's own table: the row store finds a row by its id alone, and
// a row of another table would be edited, and indexed, under this instance.
std::expected<void, DatasetError> row_of_table(const sqlite::Database& db, std::string_view instance_id,
                                               std::string_view row_id) {
  // Gives the id of the table that holds the row, to be compared with the id of the instance's own
  // table.
  auto owner = localdb::owner_of_row(db, row_id);
  if (!owner) return std::unexpected(owner.error());
  auto table = table_of(db, instance_id);
  if (!table) return std::unexpected(table.error());
  // Answered as a missing row, so the page sees the same text as for a row id that does not exist.
  // If the row lies in table B and the instance owns table A, the edit stops here before anything
  // is written.
  if (table->id != *owner)
    return std::unexpected(DatasetError(DatasetError::NotFound{"row", std::string(row_id)}));
  return {};
}

// The editing sequence after a body's own input checks: the frame, the target, the read-only
// and lock refusals, then `store_calls(db)` (returning std::expected<T, DatasetError>) under the
// connection lock, and on success `after(store, value)`: the event and the search upkeep, still
// under the notebook lock.
template <class StoreCalls, class After>
std::expected<void, std::string> edit(NotebookHandle& handle, std::string_view instance_id,
                                      StoreCalls&& store_calls, After&& after) {
  // The bodies differ only in the two callables; the locking and the order of refusals are kept
  // here for all of them.
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<void, std::string> {
        // Checked first and without an event, as this is one of the frame's refusals.
        if (!handed_over_file::open_blob_store(notebook, store))
          return std::unexpected("internal: blob store unavailable");
        // Already recorded by `editable_target`, so the result is returned as it is.
        if (auto target = editable_target(notebook, instance_id); !target) return target;
        // Comes after the target check, so on a read-only notebook a wrong instance still gets its
        // own message.
        if (store.read_only()) return refused("internal", edit_failed_text);
        // The guard is confined to this lambda, so the connection is free again when `after`
        // starts its search upkeep on the same store. An empty optional means the lock was not
        // obtained; otherwise it holds whatever the store calls returned.
        auto stored = [&]() -> std::optional<decltype(store_calls(std::declval<const sqlite::Database&>()))> {
          auto guard = db::lock_connection(store);
          if (!guard) return std::nullopt;
          return store_calls(guard->database());
        }();
        // Must come before the test below, which looks inside the optional.
        if (!stored) return refused("internal", edit_failed_text);
        if (!*stored) return store_refused(stored->error());
        // Runs only after the store calls succeeded. The body's result cannot change any more:
        // nothing is returned from `after`, and the edit is reported as done.
        after(notebook, store, **stored);
        return {};
      });
}

// Nothing to hand on from a store call that succeeded.
struct Done {};
// Turns any successful result into `Done`, because `edit` passes the value on as an argument and a
// `void` result has none to pass.
template <class T>
std::expected<Done, DatasetError> done(std::expected<T, DatasetError> r) {
  if (!r) return std::unexpected(r.error());
  return Done{};
}

// Reads the number of a generated key: "c12" gives 12, "c+7" gives 7, "c-3" gives -3 and "c007"
// gives 7. "c", "c+", "c1x" and "name" give none.
std::optional<std::int64_t> key_number(std::string_view key) {
  if (key.size() < 2 || key[0] != 'c') return std::nullopt;
  std::string_view digits = key.substr(1);
  bool negative = false;
  // Reading `digits[0]` is allowed because the size check above left at least one character after
  // the "c". The plus sign has to be dropped, as `std::from_chars` does not accept one.
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone sign, as in "c+", leaves nothing to read.
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign so that the smallest value fits too.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t n = 0;
  // Fails with an error code instead of wrapping when the number does not fit:
  // "c9223372036854775808" is one above the maximum and counts as no number.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The cells of a listed row are sent as JSON text, not as a tree of values.
std::string compact(const json::Value& value) {
  json::Writer out;
  out.value(value);
  return out.take();
}

}  // namespace

std::optional<std::string> next_column_key(std::span<const std::string> existing_keys) {
  // Starting at -1 makes the first key "c0" when no key has a number. Negative numbers do not
  // exceed it, so "c-3" alone also leads to "c0".
  std::int64_t largest = -1;
  for (const std::string& key : existing_keys) {
    // Keys "c0", "c2" and "name" give 2 and so "c3". The gap at 1 is not filled, and keys of
    // another form are passed over.
    if (auto n = key_number(key); n && *n > largest) largest = *n;
  }
  // Tested before adding one, since signed overflow is undefined.
  if (largest == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return "c" + std::to_string(largest + 1);
}

std::expected<void, std::string> add_column(NotebookHandle& handle,
                                            const command_dto::AddColumnRequest& request) {
  // A type word that does not parse is taken as `Unknown` and does not refuse the request.
  const localdb::ColumnTypeHint hint =
      localdb::parse_type_hint(request.type_hint).value_or(localdb::ColumnTypeHint::Unknown);
  return edit(
      handle, request.instance_id,
      [&](const sqlite::Database& db) -> std::expected<std::string, DatasetError> {
        // The keys are read and the column is added under one connection lock, so no other write
        // can take the chosen key in between.
        auto table = table_of(db, request.instance_id);
        if (!table) return std::unexpected(table.error());
        auto columns = localdb::list_columns(db, table->id);
        if (!columns) return std::unexpected(columns.error());
        // Copied out because `next_column_key` takes plain strings and knows nothing of column
        // records.
        std::vector<std::string> keys;
        keys.reserve(columns->size());
        for (const auto& c : *columns) keys.push_back(c.col_key);
        auto key = next_column_key(keys);
        // A hand-edited key at the 64-bit maximum leaves no next number.
        if (!key) return std::unexpected(DatasetError::invalid_input("no column key after the largest"));
        auto added = localdb::add_column(db, table->id, *key, request.name, hint, request.position);
        if (!added) return std::unexpected(added.error());
        // Handed to the step below, which needs the key for the event and the index; the page did
        // not send one.
        return std::move(*key);
      },
      [&](const ActiveNotebook&, const NotebookConnection& store, const std::string& key) {
        audit_emit::emit(stream, "dataset_column_added",
                         {{"instance_id", request.instance_id}, {"col_key", key}});
        // Indexes the name under the new key. A fresh column has no cell text to add.
        search_index::index_dataset_column(store, request.instance_id, key, request.name);
      });
}

std::expected<void, std::string> delete_column(NotebookHandle& handle,
                                               const command_dto::DeleteColumnRequest& request) {
  return edit(
      handle, request.instance_id,
      [&](const sqlite::Database& db) -> std::expected<Done, DatasetError> {
        auto table = table_of(db, request.instance_id);
        if (!table) return std::unexpected(table.error());
        // The column is looked up within this table, so a key such as "c0", which many tables
        // share, touches no other one.
        return done(localdb::delete_column(db, table->id, request.col_key));
      },
      [&](const ActiveNotebook&, const NotebookConnection& store, Done) {
        audit_emit::emit(stream, "dataset_column_removed",
                         {{"instance_id", request.instance_id}, {"col_key", request.col_key}});
        // Without this the search would go on finding a column that is gone.
        search_index::remove_dataset_column(store, request.instance_id, request.col_key);
      });
}

std::expected<void, std::string> rename_column(NotebookHandle& handle,
                                               const command_dto::RenameColumnRequest& request) {
  return edit(
      handle, request.instance_id,
      [&](const sqlite::Database& db) -> std::expected<Done, DatasetError> {
        auto table = table_of(db, request.instance_id);
        if (!table) return std::unexpected(table.error());
        // Changes the name and not the key, so the cells stored by that key need no rewrite.
        return done(localdb::rename_column(db, table->id, request.col_key, request.new_name));
      },
      [&](const ActiveNotebook&, const NotebookConnection& store, Done) {
        audit_emit::emit(stream, "dataset_column_renamed",
                         {{"instance_id", request.instance_id}, {"col_key", request.col_key}});
        // Uses the same key as before, with the new name as the text to find.
        search_index::index_dataset_column(store, request.instance_id, request.col_key, request.new_name);
      });
}

std::expected<void, std::string> reorder_column(NotebookHandle& handle,
                                                const command_dto::ReorderColumnRequest& request) {
  return edit(
      handle, request.instance_id,
      [&](const sqlite::Database& db) -> std::expected<Done, DatasetError> {
        auto table = table_of(db, request.instance_id);
        if (!table) return std::unexpected(table.error());
        return done(localdb::move_column(db, table->id, request.col_key, request.new_position));
      },
      [&](const ActiveNotebook&, const NotebookConnection&, Done) {
        // No search upkeep here: moving a column changes no text.
        audit_emit::emit(stream, "dataset_column_reordered",
                         {{"instance_id", request.instance_id}, {"col_key", request.col_key}});
      });
}

std::expected<void, std::string> insert_row(NotebookHandle& handle,
                                            const command_dto::InsertRowRequest& request) {
  // The cells arrive as JSON text. They are checked before the notebook is opened, so malformed
  // input is refused, and recorded, even when no notebook is active.
  auto cells = json::parse(request.cells);
  if (!cells) return refused("invalid_input", "invalid row cells");
  if (!cells->is_object()) return refused("invalid_input", "row cells must be a JSON object");
  // Strings, numbers, booleans and null pass; `{"c0": [1]}` is refused. An empty object has no
  // members to fail and gives an empty row.
  for (const auto& member : cells->as_object()) {
    if (member.second.is_array() || member.second.is_object())
      return refused("invalid_input", cell_value_not_scalar_text);
  }
  return edit(
      handle, request.instance_id,
      [&](const sqlite::Database& db) -> std::expected<std::string, DatasetError> {
        auto table = table_of(db, request.instance_id);
        if (!table) return std::unexpected(table.error());
        // Gives back the id of the new row, which the indexing below needs.
        return localdb::append_row(db, table->id, *cells);
      },
      [&](const ActiveNotebook&, const NotebookConnection& store, const std::string& row_id) {
        audit_emit::emit(stream, "dataset_row_inserted", {{"instance_id", request.instance_id}});
        // Only the new row has text the index lacks.
        search_index::index_dataset_row(store, request.instance_id, row_id);
      });
}

std::expected<void, std::string> delete_row(NotebookHandle& handle,
                                            const command_dto::DeleteRowRequest& request) {
  return edit(
      handle, request.instance_id,
      [&](const sqlite::Database& db) -> std::expected<Done, DatasetError> {
        // The check and the deletion share one connection lock, so the row cannot change in
        // between. The order matters: `delete_row` is given just the row id and could not tell
        // whose row it removes.
        if (auto mine = row_of_table(db, request.instance_id, request.row_id); !mine)
          return std::unexpected(mine.error());
        return done(localdb::delete_row(db, request.row_id));
      },
      [&](const ActiveNotebook& notebook, const NotebookConnection& store, Done) {
        audit_emit::emit(stream, "dataset_row_deleted", {{"instance_id", request.instance_id}});
        search_index::remove_dataset_row(store, request.instance_id, request.row_id);
        // Rows can carry tags of their own, so these are purged along with the row. The span
        // covers this one local, which must stay alive through the call.
        const tags::ItemRef row{"dataset_row", request.row_id};
        tag_dispatch::purge_items(notebook, std::span(&row, 1));
      });
}

std::expected<void, std::string> update_cell(NotebookHandle& handle,
                                             const command_dto::UpdateCellRequest& request) {
  // Parsed as JSON, so `5` is a number, `"5"` is text, and a bare word such as `abc` is refused.
  // The parsed value serves both the store and the index.
  auto value = json::parse(request.value_json);
  if (!value) return refused("invalid_input", invalid_cell_value_text);
  if (value->is_array() || value->is_object()) return refused("invalid_input", cell_value_not_scalar_text);
  return edit(
      handle, request.instance_id,
      [&](const sqlite::Database& db) -> std::expected<Done, DatasetError> {
        // Needed for the same reason as in `delete_row`: the write below names a row and a column,
        // but no table.
        if (auto mine = row_of_table(db, request.instance_id, request.row_id); !mine)
          return std::unexpected(mine.error());
        return done(localdb::set_cell(db, request.row_id, request.col_key, *value));
      },
      [&](const ActiveNotebook&, const NotebookConnection& store, Done) {
        audit_emit::emit(stream, "dataset_cell_updated",
                         {{"instance_id", request.instance_id}, {"col_key", request.col_key}});
        // Updates the index for this one cell, with the value just stored.
        search_index::index_dataset_cells(store, request.instance_id, request.row_id, request.col_key,
                                          *value);
      });
}

std::expected<std::optional<command_dto::DatasetDto>, std::string> list_dataset(
    NotebookHandle& handle, const command_dto::ListDatasetRequest& request) {
  // Does without the blob store, target and read-only checks of `edit`, as it changes nothing. Its
  // errors skip `refused` for the same reason: a failed listing records no event.
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store)
          -> std::expected<std::optional<command_dto::DatasetDto>, std::string> {
        // Held until the reply is built, so the table, its columns and its rows come from the same
        // state.
        auto guard = db::lock_connection(store);
        if (!guard) return std::unexpected(read_failed_text);
        const sqlite::Database& db = guard->database();
        auto table = localdb::dataset_of_instance(db, request.instance_id);
        if (!table) return std::unexpected(read_failed_text);
        // A successful answer with nothing in it, not an error.
        if (!*table) return std::nullopt;
        auto columns = localdb::list_columns(db, (*table)->id);
        if (!columns) return std::unexpected(read_failed_text);
        // A view into the request, which outlives the query. Left empty, it asks for the store's
        // order without a sort column.
        std::optional<std::string_view> sort_key;
        if (request.sort_col_key) sort_key = *request.sort_col_key;
        // Only the rows that are sent are read: the store's order cut by the database.
        auto rows =
            localdb::list_rows_sorted(db, (*table)->id, sort_key, request.descending, max_listed_rows);
        if (!rows) return std::unexpected(read_failed_text);
        // The record is moved out here, so the table's id must not be read from `table` after this
        // line.
        command_dto::DatasetDto dto{std::move(**table), {}, {}};
        dto.columns.reserve(columns->size());
        for (auto& c : *columns)
          dto.columns.push_back(
              {std::move(c.col_key), std::move(c.name), std::move(c.type_hint), c.position});
        dto.rows.reserve(rows->size());
        for (auto& r : *rows) dto.rows.push_back({std::move(r.id), r.seq, compact(r.cells)});
        return dto;
      });
}

}  // namespace quillstow::dataset_dispatch
