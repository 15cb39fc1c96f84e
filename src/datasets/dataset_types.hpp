// The records the dataset store hands in and out (column type hints, columns to create, dataset
// rows read back) and the rules every table obeys: column keys and the table's size limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillstow::localdb {

// Advisory only: nothing checks a cell against its column's hint. Declared in stored order.
enum class ColumnTypeHint { Text, Number, Date, Boolean, Unknown };

// "text", "number", "date", "boolean", "unknown".
std::string_view type_hint_word(ColumnTypeHint hint);
// The five words exactly (case-sensitive); anything else is none.
std::optional<ColumnTypeHint> parse_type_hint(std::string_view word);

// One column handed to dataset creation.
struct NewColumn {
  std::string col_key;
  std::string name;
  ColumnTypeHint type_hint = ColumnTypeHint::Text;
  std::int64_t position = 0;
  friend bool operator==(const NewColumn&, const NewColumn&) = default;
};

// One `datasets` row as read back.
struct DatasetRecord {
  std::string id;
  std::string instance_id;
  std::string shape;
  std::string source_kind;
  std::int64_t row_count = 0;
  std::int64_t schema_version = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const DatasetRecord&, const DatasetRecord&) = default;
};

// Column keys name the member of each row's `cells` that holds the column's value, and are put
// into JSON paths unescaped: only ASCII letters, digits and `_`, at least one.
inline constexpr std::string_view kColKeyPattern = "^[A-Za-z0-9_]+$";
bool is_valid_col_key(std::string_view key);

inline constexpr std::size_t kMaxCellBytes = 65536;
inline constexpr std::size_t kMaxColumns = 256;
inline constexpr std::size_t kMaxIngestRows = 50000;

}  // namespace quillstow::localdb
