// Table ingest: the bytes of an imported CSV or JSON file, or of pasted text, become columns and
// rows ready for dataset creation, cut to the table limits, with counts of what was cut.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "datasets/dataset_types.hpp"
#include "datasets/row_texts.hpp"
#include "json/value.hpp"

namespace quillstow::localdb::ingest {

// The refusals of ingest; nothing else ever fails (long cells are cut, extra rows dropped).
enum class IngestError { EmptyInput, CsvMalformed, JsonMalformed, NoColumns, TooManyColumns };

// "empty_input", "csv_malformed", "json_malformed", "no_columns", "too_many_columns". The page
// tells an unreadable file from others by these parts of the words.
inline constexpr std::string_view empty_word = "empty";
inline constexpr std::string_view malformed_word = "malformed";
inline constexpr std::string_view no_columns_word = "no_columns";
std::string_view reason_word(IngestError e);

struct IngestOutcome {
  // Column i has key "c<i>", position i, its name and a type hint.
  std::vector<NewColumn> columns;
  // One JSON object per kept row, keyed by column key; an empty cell has no member. Members are
  // in the order they were added: field order for delimited text, member or element order for
  // JSON. Held as the compact text that creation stores (`create_dataset` takes them as they are).
  RowTexts rows;
  std::string shape = "table";
  std::uint64_t rows_truncated = 0;
  std::uint64_t columns_truncated = 0;  // a too-wide table is refused, never cut
  std::uint64_t cells_truncated = 0;
};

// Delimited text (CSV files and all pasted text). With `has_header` the first record names the
// columns.
std::expected<IngestOutcome, IngestError> ingest_csv(std::string_view input, bool has_header);

// One JSON document, or JSON Lines when the input is not one document.
std::expected<IngestOutcome, IngestError> ingest_json(std::string_view input);

// The JSON path's first step: at most 50,000 values become rows, with the column names they
// bring (member names, positions, or one "value" column).
struct Table {
  std::vector<std::string> names;
  std::vector<json::Value> rows;
  std::uint64_t rows_truncated = 0;
  std::uint64_t cells_truncated = 0;
};
std::expected<Table, IngestError> build_table(std::vector<json::Value> values);

// The JSON path's second step: names and rows become columns with hints drawn from the cells.
std::expected<IngestOutcome, IngestError> build_columns(Table table);

}  // namespace quillstow::localdb::ingest
