/*
 * Turns JSON values into the compact text kept for table cells and checks the size limit against
 * it. append_json_text does the writing by walking the value recursively, json_text gives it a
 * fresh string, and cell_fits measures what comes out. A number that is not finite makes the whole
 * walk fail, however deep it sits. cut_to_boundary works on plain text and is independent of the
 * rest.
 */
#include "datasets/cells.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"
#include "datasets/dataset_types.hpp"
#include "json/number_text.hpp"
#include "json/writer.hpp"

namespace quillstow::localdb {

bool append_json_text(std::string& out, const json::Value& value) {
  // The general writer would turn a non-finite number into null; a cell must never change
  // silently, so this spells the writer's compact forms itself and refuses such a number.
  char buf[24];
  switch (value.type()) {
    case json::Value::Type::Null:
      out += "null";
      return true;
    case json::Value::Type::Bool:
      out += value.as_bool() ? "true" : "false";
      return true;
    case json::Value::Type::Int:
      // A 64-bit integer needs at most 20 characters, as in -9223372036854775808, so the 24 bytes
      // suffice and the error code of to_chars is not looked at.
      out.append(buf, std::to_chars(buf, buf + sizeof buf, value.as_int()).ptr);
      return true;
    case json::Value::Type::UInt:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, value.as_uint()).ptr);
      return true;
    case json::Value::Type::Float:
      if (!std::isfinite(value.as_float())) return false;
      json::append_number(out, value.as_float());
      return true;
    case json::Value::Type::String:
      json::append_quoted(out, value.as_string());
      return true;
    case json::Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : value.as_array()) {
        if (!first) out += ',';
        first = false;
        if (!append_json_text(out, e)) return false;
      }
      out += ']';
      return true;
    }
    case json::Value::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, k);
        out += ':';
        if (!append_json_text(out, e)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

std::expected<std::string, std::string> json_text(const json::Value& value) {
  std::string out;
  if (!append_json_text(out, value)) return std::unexpected(std::string(kNoJsonForm));
  return out;
}

bool cell_fits(const json::Value& value) {
  // A string is measured without the quotes and escapes of its JSON form: 65,536 ASCII letters fit
  // although their JSON text has 65,538 bytes.
  if (value.is_string()) return value.as_string().size() <= kMaxCellBytes;
  auto text = json_text(value);
  return text && text->size() <= kMaxCellBytes;
}

bool cut_to_boundary(std::string& text, std::size_t max) {
  if (text.size() <= max) return false;
  // With the text "aé" and max 2, position 2 falls inside the two-byte é, so end steps back to 1
  // and "a" remains. Position 0 stops the walk.
  std::size_t end = max;
  while (end > 0 && !utf8::is_boundary(text, end)) --end;
  text.resize(end);
  return true;
}

}  // namespace quillstow::localdb
