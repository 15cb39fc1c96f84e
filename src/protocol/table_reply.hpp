// The reply of `list_dataset`: one table as the page shows it, with its columns in display order
// and at most the first 1,000 of its rows in the requested order, each row's cells as JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datasets/dataset_types.hpp"
#include "json/codec.hpp"

namespace quillstow::command_dto {

struct DatasetColumnDto {
  std::string col_key;
  std::string name;
  std::string type_hint;  // the stored word
  std::int64_t position = 0;
  friend bool operator==(const DatasetColumnDto&, const DatasetColumnDto&) = default;
};

struct DatasetRowDto {
  std::string id;
  std::int64_t seq = 0;
  std::string cells;  // the row's cells object as compact JSON text, sent as a JSON string
  friend bool operator==(const DatasetRowDto&, const DatasetRowDto&) = default;
};

struct DatasetDto {
  localdb::DatasetRecord dataset;  // `row_count` counts every row, also those not sent
  std::vector<DatasetColumnDto> columns;
  std::vector<DatasetRowDto> rows;
  friend bool operator==(const DatasetDto&, const DatasetDto&) = default;
};

// {"dataset":{id, instance_id, shape, source_kind, row_count, schema_version, created_at,
// updated_at},"columns":[{col_key, name, type_hint, position}…],"rows":[{id, seq, cells}…]}, or
// null for an instance without a table.
const json::Codec<std::optional<DatasetDto>>& dataset_listing_shape();

}  // namespace quillstow::command_dto
