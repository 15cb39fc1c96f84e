// Dataset creation: the checks and inserts that attach one table (columns and rows) to a
// `database` or `spreadsheet` canvas instance, inside the caller's transaction or one of its own.
#pragma once

#include <concepts>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "datasets/dataset_error.hpp"
#include "datasets/dataset_types.hpp"
#include "datasets/row_texts.hpp"
#include "json/value.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::localdb {

// Checks the shape ("table", "list"), the source kind ("csv", "json", "paste"), the instance
// (it exists and is tabular), the columns (key rule, position >= 0, no repeated key) and the
// rows (each a JSON object), then inserts the dataset, its columns in the given order and its
// rows numbered 0, 1, 2, ... and returns the new dataset as stored. Cell sizes are not checked
// here. Opens no transaction: a failure after the first insert leaves the undoing to the
// caller's transaction. The caller holds the connection lock.
std::expected<DatasetRecord, DatasetError> insert_dataset(
    const sqlite::Database& db, std::string_view instance_id, std::string_view shape,
    std::string_view source_kind, std::span<const NewColumn> columns, std::span<const json::Value> rows);

// `insert_dataset` inside a deferred transaction of its own: all or nothing.
std::expected<DatasetRecord, DatasetError> create_dataset(
    const sqlite::Database& db, std::string_view instance_id, std::string_view shape,
    std::string_view source_kind, std::span<const NewColumn> columns, std::span<const json::Value> rows);

// The same for rows already written as text (an import's rows): the texts are stored as they are,
// with the same checks, messages and order of failure.
std::expected<DatasetRecord, DatasetError> create_dataset_from_texts(
    const sqlite::Database& db, std::string_view instance_id, std::string_view shape,
    std::string_view source_kind, std::span<const NewColumn> columns, const RowTexts& rows);
// `create_dataset` of an ingest's rows; a template only so that rows written as `{}` still mean
// no values.
template <std::same_as<RowTexts> Rows>
std::expected<DatasetRecord, DatasetError> create_dataset(
    const sqlite::Database& db, std::string_view instance_id, std::string_view shape,
    std::string_view source_kind, std::span<const NewColumn> columns, const Rows& rows) {
  return create_dataset_from_texts(db, instance_id, shape, source_kind, columns, rows);
}

// A failure of the JSON writer on a row's cells: `InvalidInput` "cells serialize failed: ...".
DatasetError cells_serialize_error(std::string_view writer_message);

// The column list that `map_dataset_record` reads, in its order.
inline constexpr std::string_view kDatasetColumns =
    "id, instance_id, shape, source_kind, row_count, schema_version, created_at, updated_at";

// A selected `datasets` row (columns as in `kDatasetColumns`) as a record.
DatasetRecord map_dataset_record(const sqlite::Statement& row);

}  // namespace quillstow::localdb
