#include "datasets/cells.hpp"

#include <cmath>

#include "base/utf8.hpp"
#include "datasets/dataset_types.hpp"
#include "json/writer.hpp"

namespace quillstow::localdb {

namespace {
bool all_finite(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Float:
      return std::isfinite(v.as_float());
    case json::Value::Type::Array:
      for (const auto& e : v.as_array())
        if (!all_finite(e)) return false;
      return true;
    case json::Value::Type::Object:
      for (const auto& [k, e] : v.as_object())
        if (!all_finite(e)) return false;
      return true;
    default:
      return true;
  }
}
}  // namespace

std::expected<std::string, std::string> json_text(const json::Value& value) {
  // The writer would turn a non-finite number into null; a cell must never change silently.
  if (!all_finite(value)) return std::unexpected("number is not finite");
  return json::to_text(value, json::Style::Compact);
}

bool cell_fits(const json::Value& value) {
  if (value.is_string()) return value.as_string().size() <= kMaxCellBytes;
  auto text = json_text(value);
  return text && text->size() <= kMaxCellBytes;
}

bool cut_to_boundary(std::string& text, std::size_t max) {
  if (text.size() <= max) return false;
  std::size_t end = max;
  while (end > 0 && !utf8::is_boundary(text, end)) --end;
  text.resize(end);
  return true;
}

}  // namespace quillstow::localdb
