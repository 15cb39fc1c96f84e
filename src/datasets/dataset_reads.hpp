// Reads of the dataset store (the dataset of an instance, its columns in display order, its rows
// by `seq` or by one cell) and the three copies that give a new instance a table of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datasets/dataset_error.hpp"
#include "datasets/dataset_types.hpp"
#include "json/value.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::localdb {

// One `dataset_columns` row; `type_hint` is the stored word, unparsed.
struct ColumnRecord {
  std::string id;
  std::string dataset_id;
  std::string col_key;
  std::string name;
  std::string type_hint;
  std::int64_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const ColumnRecord&, const ColumnRecord&) = default;
};

// One `dataset_rows` row; `cells` is the stored text parsed, or null when it does not parse.
struct RowRecord {
  std::string id;
  std::string dataset_id;
  std::int64_t seq = 0;
  json::Value cells;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const RowRecord&, const RowRecord&) = default;
};

// All of these run on a connection the caller has locked, open no transaction of their own, and
// return a whole result or an error, never part of a list.

// The instance's dataset, or none (not an error).
std::expected<std::optional<DatasetRecord>, DatasetError> dataset_of_instance(const sqlite::Database& db,
                                                                              std::string_view instance_id);

// By position, then bytewise by key.
std::expected<std::vector<ColumnRecord>, DatasetError> list_columns(const sqlite::Database& db,
                                                                    std::string_view dataset_id);

// Every row, by `seq` or, with a sort key, by SQLite's order of `cells ->> '$."key"'` (NULL,
// then numbers with true and false as 1 and 0, then texts bytewise); the direction applies to
// that first term only, ties always follow ascending id (creation order). With `limit`, only the
// first that many rows of that order are read.
std::expected<std::vector<RowRecord>, DatasetError> list_rows_sorted(
    const sqlite::Database& db, std::string_view dataset_id, std::optional<std::string_view> sort_key,
    bool descending, std::optional<std::size_t> limit = std::nullopt);

// One row by its id, or none.
std::expected<std::optional<RowRecord>, DatasetError> get_row(const sqlite::Database& db,
                                                              std::string_view row_id);

// Steps a row query (columns id, dataset_id, seq, cells, created_at, updated_at) once: a record,
// none when the query is done, or the failure.
std::expected<std::optional<RowRecord>, DatasetError> next_row_record(sqlite::Statement& stmt);

// The copies give `new_instance_id` a dataset made from the source instance's one, or return
// none (creating nothing) when the source has none. Shape, source kind and every column's key,
// name, hint and position are kept; ids, times and `seq` are new. They run in the caller's
// transaction when there is one: making a copy all-or-nothing is the caller's concern.

// Every row's cells, in `seq` order, renumbered from 0.
std::expected<std::optional<DatasetRecord>, DatasetError> copy_dataset_for_template(
    const sqlite::Database& db, std::string_view source_instance_id, std::string_view new_instance_id);
// As many rows as the source, each with empty cells.
std::expected<std::optional<DatasetRecord>, DatasetError> copy_dataset(const sqlite::Database& db,
                                                                       std::string_view source_instance_id,
                                                                       std::string_view new_instance_id);
// The columns alone.
std::expected<std::optional<DatasetRecord>, DatasetError> copy_columns(const sqlite::Database& db,
                                                                       std::string_view source_instance_id,
                                                                       std::string_view new_instance_id);

}  // namespace quillstow::localdb
