// The statements of the canvas content upkeep: the page an instance lies on, and the deletion of
// a table row's or a table column's index rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notebook/sqlite.hpp"
#include "search/index_write.hpp"

// Each runs on a connection the caller has locked and returns its errors unchanged.
namespace quillstow::search::index {

// The `page_id` of the instance; none when it has no row.
sqlite::Result<std::optional<std::string>> page_of_instance(const sqlite::Database& db,
                                                            std::string_view instance_id);

// In one write transaction: the "dataset_cell" rows of the row, whatever column they hold.
Count delete_dataset_row_cells(const sqlite::Database& db, std::string_view dataset_id,
                               std::string_view row_id);

// In one write transaction: the column's "dataset_column" row, then the "dataset_cell" rows of
// that exact column key (compared byte for byte, so `a_b` takes neither `aXb` nor `A_B`) in every
// row. The sum of both counts.
Count delete_dataset_column(const sqlite::Database& db, std::string_view dataset_id,
                            std::string_view column_key);

}  // namespace quillstow::search::index
