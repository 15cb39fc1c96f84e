/*
 * Maps type hints to their stored words and back through one table, and checks column keys byte by
 * byte.
 */
#include "datasets/dataset_types.hpp"

namespace quillstow::localdb {

namespace {
// Indexed by the enum's value, so the words must stay in the order ColumnTypeHint declares:
// Boolean is 3 and gives "boolean".
constexpr std::string_view kHintWords[] = {"text", "number", "date", "boolean", "unknown"};
}

std::string_view type_hint_word(ColumnTypeHint hint) { return kHintWords[static_cast<std::size_t>(hint)]; }

std::optional<ColumnTypeHint> parse_type_hint(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kHintWords); ++i) {
    if (word == kHintWords[i]) return static_cast<ColumnTypeHint>(i);
  }
  return std::nullopt;
}

bool is_valid_col_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quillstow::localdb
