// Cell values of a table: the 65,536-byte rule a cell must fit and the compact JSON text in which
// cells and whole rows are stored.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillstow::localdb {

// Compact JSON text of `value` (members in their own order), or the reason it cannot be written
// as JSON: a number that is not finite has no JSON form.
std::expected<std::string, std::string> json_text(const json::Value& value);

// Appends the text `json_text` gives to `out`, so that one buffer can serve many rows; false
// when the value has no JSON form (what was appended is then of no use).
bool append_json_text(std::string& out, const json::Value& value);

// Why `json_text` and `append_json_text` refuse a value.
inline constexpr std::string_view kNoJsonForm = "number is not finite";

// A string fits when its UTF-8 bytes are at most 65,536; any other value when its compact JSON
// text is; a value with no JSON form never fits.
bool cell_fits(const json::Value& value);

// Shortens valid UTF-8 `text` to its longest prefix of at most `max` bytes that ends on a
// character boundary; true when it cut anything.
bool cut_to_boundary(std::string& text, std::size_t max);

}  // namespace quillstow::localdb
