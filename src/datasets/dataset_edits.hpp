// Edits of editable tables (datasets of `spreadsheet` instances): add, delete, rename and move a
// column, append and delete a row, set one cell. Each is one BEGIN IMMEDIATE transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "datasets/dataset_error.hpp"
#include "datasets/dataset_types.hpp"
#include "json/value.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::localdb {

// Every operation runs on a connection the caller has locked. Argument checks come first and
// touch no database; then the transaction checks that the target exists and is editable, keeps
// `row_count` and `updated_at` current, and commits. A failure leaves the database as it was
// and no transaction open. They write no audit event and touch no search row.

// A new column (no cell of it exists until one is set); at most 256 per dataset.
std::expected<void, DatasetError> add_column(const sqlite::Database& db, std::string_view dataset_id,
                                             std::string_view col_key, std::string_view name,
                                             ColumnTypeHint type_hint, std::int64_t position);

// Deletes the column and removes its member from every row's cells.
std::expected<void, DatasetError> delete_column(const sqlite::Database& db, std::string_view dataset_id,
                                                std::string_view col_key);

// Any name, the empty one included; the key stays.
std::expected<void, DatasetError> rename_column(const sqlite::Database& db, std::string_view dataset_id,
                                                std::string_view col_key, std::string_view name);

// Only the named column moves; positions may repeat (ties list by key).
std::expected<void, DatasetError> move_column(const sqlite::Database& db, std::string_view dataset_id,
                                              std::string_view col_key, std::int64_t position);

// Appends a row after the largest `seq` and returns its id. `cells` must be a JSON object whose
// members each fit the cell limit; member names are not compared with the columns.
std::expected<std::string, DatasetError> append_row(const sqlite::Database& db, std::string_view dataset_id,
                                                    const json::Value& cells);

// Deletes one row; other rows keep their `seq`.
std::expected<void, DatasetError> delete_row(const sqlite::Database& db, std::string_view row_id);

// Sets one member of a row's cells to `value` (null included), added after the existing
// members when the row lacks it. The key must be a column of the row's dataset.
std::expected<void, DatasetError> set_cell(const sqlite::Database& db, std::string_view row_id,
                                           std::string_view col_key, const json::Value& value);

// The dataset exists and its instance is a `spreadsheet`.
std::expected<void, DatasetError> owner_of_dataset(const sqlite::Database& db, std::string_view dataset_id);

// The row exists and its dataset's instance is a `spreadsheet`; gives the dataset id.
std::expected<std::string, DatasetError> owner_of_row(const sqlite::Database& db, std::string_view row_id);

}  // namespace quillstow::localdb
