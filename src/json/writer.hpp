// The JSON writer: compact (no white space) or pretty (two spaces per level, one member or
// element per line, ": " after a key), with the fixed number and string forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quillstow::json {

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}
  // Room for `bytes` of output before the buffer first grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  void begin_object();
  void end_object();
  // The next member's key; the separator and line break before it are written here, so a
  // member writer can append one member to an object that someone else opened.
  void key(std::string_view name);
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  // The shortest form that reads back to the same double; null when it is not finite.
  void number(double d);
  void string(std::string_view s);
  void value(const Value& v);
  // An array of every byte of `bytes` as a decimal number, in order: a file of many MiB is written
  // without a number formatted per byte.
  void byte_list(std::string_view bytes);

  Style style() const { return style_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool object;
    bool empty;
  };
  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string: quotation mark, backslash and control characters escaped
// (\b \f \n \r \t, others as \u00xx), everything else as itself. Ill-formed UTF-8, which no
// decoded text holds, is written as U+FFFD so that the output is always valid JSON.
void append_quoted(std::string& out, std::string_view s);

std::string to_text(const Value& v, Style style = Style::Compact);

}  // namespace quillstow::json
