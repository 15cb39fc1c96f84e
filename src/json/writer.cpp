/*
 * Turns a sequence of calls, or a whole `Value`, into JSON text in one growing string. A value
 * method first calls `before_value`, which writes the comma and line break due at that point, and
 * then appends its own text. The stack `levels_` records whether each open container is still
 * empty, and `after_key_` tells the next value that `key` has already written the separator. Begin
 * and end calls must therefore pair up, and in an object each value must follow its key.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.hpp"
#include "json/number_text.hpp"

namespace quillstow::json {

namespace {

// "0," to "255,", so that a byte list is written without formatting a number per byte.
struct ByteTexts {
  // The text is left-aligned and `length` includes the comma: 7 is "7," with length 2, and 205 is
  // "205," with length 4.
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  constexpr ByteTexts() {
    for (unsigned b = 0; b < 256; ++b) {
      std::uint8_t n = 0;
      if (b >= 100) text[b][n++] = static_cast<char>('0' + b / 100);
      if (b >= 10) text[b][n++] = static_cast<char>('0' + b / 10 % 10);
      text[b][n++] = static_cast<char>('0' + b % 10);
      text[b][n++] = ',';
      length[b] = n;
    }
  }
};
constexpr ByteTexts byte_texts;

// The escape of one ASCII byte that cannot stand as itself inside a JSON string.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  // Bytes that stand as themselves (printable ASCII but the quotation mark and backslash, and
  // well-formed UTF-8) are copied a run at a time; `run` is where the pending run starts.
  std::size_t run = 0, i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A well-formed sequence just extends the run; a failed decode falls through to the
      // replacement below.
      if (const auto d = utf8::decode(s, i)) {
        i += d->len;
        continue;
      }
    }
    // The pending run goes out before the substitute text, and `run` restarts after the bytes
    // replaced, so nothing is lost or copied twice.
    out.append(s, run, i - run);
    if (c >= 0x80) {  // ill-formed UTF-8
      out += "\xEF\xBF\xBD";
      i += utf8::ill_formed_length(s, i);
    } else {
      append_escape(out, c);
      ++i;
    }
    run = i;
  }
  out.append(s, run, i - run);
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  // The value after a key belongs to a member whose comma and indentation are already out, so only
  // the flag is cleared.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container, hence no separator.
  if (levels_.empty()) return;
  Level& top = levels_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({true, true});
}

void Writer::end_object() {
  const bool empty = levels_.back().empty;
  // The level is popped before indenting, so the closing brace lines up with the line that opened
  // the object. An empty object stays "{}" even in the pretty style.
  levels_.pop_back();
  if (!empty && style_ == Style::Pretty) newline_indent();
  out_ += '}';
}

void Writer::key(std::string_view name) {
  Level& top = levels_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (style_ == Style::Pretty) newline_indent();
  append_quoted(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, true});
}

void Writer::end_array() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && style_ == Style::Pretty) newline_indent();
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so the conversion always fits.
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, u).ptr - buf));
}

void Writer::number(double d) {
  // This test precedes `before_value` because `null` calls it itself; the other order would write
  // the separator twice.
  if (!std::isfinite(d)) return null();
  before_value();
  append_number(out_, d);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::byte_list(std::string_view bytes) {
  if (style_ == Style::Pretty) {
    begin_array();
    for (const char c : bytes) unsigned_integer(static_cast<std::uint8_t>(c));
    end_array();
    return;
  }
  before_value();
  // Room for what usually follows too (a reply's closing members), so the text is not copied again.
  out_.reserve(out_.size() + bytes.size() * 4 + 256);
  out_ += '[';
  const std::size_t start = out_.size();
  // Four bytes per number is the upper bound, three digits and a comma; the excess is cut off at
  // the end.
  out_.resize(start + bytes.size() * 4);
  char* at = out_.data() + start;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // Copying a fixed four bytes avoids a variable-length copy. What lies beyond the real length
    // is overwritten by the next number or trimmed: 7 and 200 give "7,200," and then "7,200".
    std::memcpy(at, byte_texts.text[b].data(), 4);
    at += byte_texts.length[b];
  }
  // With no input there is no comma, and stepping back would eat the opening bracket.
  if (!bytes.empty()) --at;  // the last separator
  out_.resize(static_cast<std::size_t>(at - out_.data()));
  out_ += ']';
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return null();
    case Value::Type::Bool:
      return boolean(v.as_bool());
    case Value::Type::Int:
      return integer(v.as_int());
    case Value::Type::UInt:
      return unsigned_integer(v.as_uint());
    case Value::Type::Float:
      return number(v.as_float());
    case Value::Type::String:
      return string(v.as_string());
    case Value::Type::Array:
      begin_array();
      // Nested containers recurse, and the shared `levels_` stack gives them their separators and
      // indentation.
      for (const Value& item : v.as_array()) value(item);
      return end_array();
    case Value::Type::Object:
      begin_object();
      for (const auto& [k, item] : v.as_object()) {
        key(k);
        value(item);
      }
      return end_object();
  }
}

std::string to_text(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  return w.take();
}

}  // namespace quillstow::json
