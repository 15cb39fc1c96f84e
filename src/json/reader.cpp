/*
 * Reads JSON text with a cursor that moves forward and stops at the first fault, which is returned
 * as an error value with line and column. Containers follow one protocol: enter, then
 * next_element, or next_key and object_colon, before each value, then end_array or end_object, and
 * leave. read_value builds generic values by recursion through read_container, while typed codecs
 * drive the same steps themselves. skip_value passes over a value with its own stack and builds
 * nothing. Both the depth count and the cursor are shared by nested reads.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"

namespace quillstow::json {

// There is no default case, so a compiler can warn when a new Syntax value lacks a text.
std::string_view syntax_message(Syntax s) {
  switch (s) {
    case Syntax::EofWhileParsingValue:
      return "EOF while parsing a value";
    case Syntax::EofWhileParsingList:
      return "EOF while parsing a list";
    case Syntax::EofWhileParsingObject:
      return "EOF while parsing an object";
    case Syntax::EofWhileParsingString:
      return "EOF while parsing a string";
    case Syntax::ExpectedColon:
      return "expected `:`";
    case Syntax::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Syntax::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Syntax::ExpectedIdent:
      return "expected ident";
    case Syntax::ExpectedValue:
      return "expected value";
    case Syntax::InvalidEscape:
      return "invalid escape";
    case Syntax::InvalidNumber:
      return "invalid number";
    case Syntax::NumberOutOfRange:
      return "number out of range";
    case Syntax::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Syntax::ControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::KeyMustBeAString:
      return "key must be a string";
    case Syntax::LoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Syntax::TrailingComma:
      return "trailing comma";
    case Syntax::TrailingCharacters:
      return "trailing characters";
    case Syntax::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return {};
}

namespace {

// Exactly the four white bytes of JSON; isspace would also accept form feed and vertical tab and
// depends on the locale.
bool is_white(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

DecodeError Reader::at(std::size_t index, Syntax s) const {
  // Line: 1 + line feeds before the start of the line; column: bytes from that start.
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return DecodeError{std::string(syntax_message(s)), line, index - line_start};
}

// For faults found after the offending byte was consumed: the cursor is already one past it.
// peek_error is the counterpart for a byte still under the cursor. Using the wrong one shifts the
// column by one.
DecodeError Reader::error(Syntax s) const { return at(pos_ < text_.size() ? pos_ : text_.size(), s); }

DecodeError Reader::peek_error(Syntax s) const {
  return at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), s);
}

void Reader::fix_position(DecodeError& e) const {
  // An error placed deeper down keeps its more exact position when outer code calls this again.
  if (e.has_position()) return;
  // Borrowed for its line and column; its message is discarded.
  const DecodeError placed = peek_error(Syntax::ExpectedValue);
  e.line = placed.line;
  e.column = placed.column;
}

// Consumes the white space but not the byte it returns, so calling it twice in a row gives the
// same answer.
std::optional<unsigned char> Reader::peek_non_white() {
  while (pos_ < text_.size() && is_white(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return static_cast<unsigned char>(text_[pos_]);
}

Status Reader::enter() {
  // The last unit is not spent: with depth_ at 3, two nested containers open and a third is
  // refused. This is what bounds the recursion of read_value.
  if (depth_ <= 1) return std::unexpected(peek_error(Syntax::RecursionLimitExceeded));
  --depth_;
  eat();
  return {};
}

// True leaves the cursor on the element's first byte; false leaves it on the closing bracket for
// end_array. A leading comma is not caught here: for "[,1]" this returns true and the value reader
// then refuses the comma.
std::expected<bool, DecodeError> Reader::next_element(bool& first) {
  auto c = peek_non_white();
  if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingList));
  if (*c == ']') return false;
  if (*c == ',' && !first) {
    eat();
    c = peek_non_white();
    // After a comma a value is due, so the end of the text is reported as a missing value rather
    // than an unfinished list.
    if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingValue));
    if (*c == ']') return std::unexpected(peek_error(Syntax::TrailingComma));
    return true;
  }
  if (!first) return std::unexpected(peek_error(Syntax::ExpectedListCommaOrEnd));
  first = false;
  return true;
}

std::expected<bool, DecodeError> Reader::next_key(bool& first, std::string& key) {
  // scan_string appends, so without this a key would be joined to the one before it, or to a
  // moved-from remainder.
  key.clear();
  return next_key_into(first, &key);
}

// On true the key has been consumed with its closing quote and the colon comes next. A null key
// checks the string without storing it. For "{,", the comma is still the current byte after the
// branches and ends as "key must be a string".
std::expected<bool, DecodeError> Reader::next_key_into(bool& first, std::string* key) {
  auto c = peek_non_white();
  if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingObject));
  if (*c == '}') return false;
  if (*c == ',' && !first) {
    eat();
    c = peek_non_white();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(Syntax::ExpectedObjectCommaOrEnd));
  }
  if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingValue));
  if (*c == '"') {
    if (auto r = scan_string(key); !r) return std::unexpected(r.error());
    return true;
  }
  if (*c == '}') return std::unexpected(peek_error(Syntax::TrailingComma));
  return std::unexpected(peek_error(Syntax::KeyMustBeAString));
}

Status Reader::object_colon() {
  const auto c = peek_non_white();
  if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingObject));
  if (*c != ':') return std::unexpected(peek_error(Syntax::ExpectedColon));
  eat();
  return {};
}

// After a loop over next_element the bracket is under the cursor and the first branch applies. The
// others answer a caller that stops before the list does: with "2]" still to come after a comma,
// the fault is trailing characters.
Status Reader::end_array() {
  const auto c = peek_non_white();
  if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingList));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    const auto d = peek_non_white();
    return std::unexpected(peek_error(d && *d == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters));
  }
  return std::unexpected(peek_error(Syntax::TrailingCharacters));
}

Status Reader::end_object() {
  const auto c = peek_non_white();
  if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingObject));
  if (*c == '}') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(*c == ',' ? Syntax::TrailingComma : Syntax::TrailingCharacters));
}

Status Reader::end_of_text() {
  // Trailing white space is consumed by the peek; another byte, even one that could start a value,
  // is a fault.
  if (peek_non_white()) return std::unexpected(peek_error(Syntax::TrailingCharacters));
  return {};
}

Status Reader::read_ident(std::string_view word) {
  for (char expected : word) {
    if (pos_ >= text_.size()) return std::unexpected(error(Syntax::EofWhileParsingValue));
    // Advances before comparing, so the mismatched byte counts in the column: "nul!" fails at
    // column 4.
    if (text_[pos_++] != expected) return std::unexpected(error(Syntax::ExpectedIdent));
  }
  return {};
}

std::expected<std::uint16_t, DecodeError> Reader::hex_escape() {
  // The cursor never passes the end, so the subtraction cannot wrap. With too few bytes left the
  // cursor jumps to the end, and the error is placed there.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error(Syntax::EofWhileParsingString));
  }
  unsigned v = 0;
  bool ok = true;
  // Goes through all four digits even after a bad one, so the error position lies after the whole
  // group. For 00e9 the value runs 0, 0, 14, 233.
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(static_cast<unsigned char>(text_[pos_ + i]));
    if (h < 0) ok = false;
    v = v * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return std::unexpected(error(Syntax::InvalidEscape));
  return static_cast<std::uint16_t>(v);
}

Status Reader::scan_unicode_escape(std::string* out) {
  auto first = hex_escape();
  if (!first) return std::unexpected(first.error());
  // Returning here also skips the pairing rule: the second half of a pair is then scanned as an
  // escape of its own, and a lone half passes.
  if (!out) return {};  // a skipped string keeps whatever the escape says
  const unsigned n1 = *first;
  // A trailing half with no leading half before it has no meaning alone.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(Syntax::LoneLeadingSurrogate));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    utf8::append(*out, static_cast<char32_t>(n1));
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return std::unexpected(error(Syntax::EofWhileParsingString));
    if (text_[pos_++] != expected) return std::unexpected(error(Syntax::UnexpectedEndOfHexEscape));
  }
  auto second = hex_escape();
  if (!second) return std::unexpected(second.error());
  const unsigned n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(Syntax::LoneLeadingSurrogate));
  // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
  utf8::append(*out, static_cast<char32_t>(0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00)));
  return {};
}

// Needs the cursor on the opening quote. Plain bytes are copied in runs: for a\nb the run "a" is
// taken, a line feed is appended, then the run "b" is taken. After an error the output may hold
// the part read so far.
Status Reader::scan_string(std::string* out) {
  eat();  // the opening quote
  std::size_t start = pos_;
  bool bad_utf8 = false;
  auto take_raw = [&] {
    const std::string_view raw = text_.substr(start, pos_ - start);
    // Checking run by run is enough: runs end at ASCII bytes, which cannot occur inside a
    // well-formed multi-byte character, so no such character is split.
    if (!bad_utf8 && !utf8::is_valid(raw)) bad_utf8 = true;
    if (out) out->append(raw);
  };
  for (;;) {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      // Bytes below 0x20 must be escaped in JSON; 0x7F and above pass on to the UTF-8 check.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) return std::unexpected(error(Syntax::EofWhileParsingString));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      take_raw();
      ++pos_;
      // Ill-formed UTF-8 is reported once the whole string has been read.
      if (bad_utf8) return std::unexpected(error(Syntax::InvalidUnicodeCodePoint));
      return {};
    }
    if (c == '\\') {
      take_raw();
      ++pos_;
      if (pos_ >= text_.size()) return std::unexpected(error(Syntax::EofWhileParsingString));
      const char e = text_[pos_++];
      char decoded = 0;
      switch (e) {
        case '"':
          decoded = '"';
          break;
        case '\\':
          decoded = '\\';
          break;
        case '/':
          decoded = '/';
          break;
        case 'b':
          decoded = '\b';
          break;
        case 'f':
          decoded = '\f';
          break;
        case 'n':
          decoded = '\n';
          break;
        case 'r':
          decoded = '\r';
          break;
        case 't':
          decoded = '\t';
          break;
        case 'u':
          // Leaves decoded at zero because the helper appends its own bytes.
          if (auto r = scan_unicode_escape(out); !r) return r;
          break;
        default:
          return std::unexpected(error(Syntax::InvalidEscape));
      }
      if (decoded && out) *out += decoded;
      start = pos_;
      continue;
    }
    // Consumed first so that error() counts it in the column.
    ++pos_;  // a raw control character
    return std::unexpected(error(Syntax::ControlCharacterInString));
  }
}

std::expected<std::string, DecodeError> Reader::read_string() {
  std::string s;
  if (auto r = scan_string(&s); !r) return std::unexpected(r.error());
  return s;
}

// Checks the grammar and leaves the cursor after the literal without converting it. The caller
// must have seen a minus or a digit here, since the first access has no bounds check, and must
// pass is_float as false, since it is set but not cleared. What follows the number is left to the
// caller.
Status Reader::scan_number(bool& is_float) {
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size()) return std::unexpected(error(Syntax::EofWhileParsingValue));
  const auto lead = static_cast<unsigned char>(text_[pos_++]);
  if (lead == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_])))
      return std::unexpected(peek_error(Syntax::InvalidNumber));
  } else if (is_digit(lead)) {
    while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  } else {
    return std::unexpected(error(Syntax::InvalidNumber));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Syntax::EofWhileParsingValue));
    if (!is_digit(static_cast<unsigned char>(text_[pos_])))
      return std::unexpected(peek_error(Syntax::InvalidNumber));
    while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    // An exponent alone makes a float, so 1e2 is not an integer although its value is whole.
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error(Syntax::EofWhileParsingValue));
    if (!is_digit(static_cast<unsigned char>(text_[pos_++])))
      return std::unexpected(error(Syntax::InvalidNumber));
    while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  return {};
}

namespace {

// Converts a literal that passed the grammar. from_chars is exact and ignores the locale;
// when it reports a range error, the literal's decimal exponent tells overflow from underflow.
std::expected<double, Syntax> float_from_literal(std::string_view lit) {
  double d = 0;
  const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), d, std::chars_format::general);
  if (res.ec == std::errc()) return d;
  const bool negative = lit.front() == '-';
  // Place of the decimal point relative to the first significant digit.
  long long point = 0;
  bool seen_significant = false;
  bool in_fraction = false;
  long long exp = 0;
  std::size_t i = negative ? 1 : 0;
  for (; i < lit.size(); ++i) {
    const char c = lit[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c == 'e' || c == 'E') {
      ++i;
      bool exp_negative = false;
      if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) exp_negative = lit[i++] == '-';
      for (; i < lit.size(); ++i) {
        // Stops growing once it reaches 100000, so exp stays below a million and a very long
        // exponent cannot overflow it.
        if (exp < 100000) exp = exp * 10 + (lit[i] - '0');
      }
      if (exp_negative) exp = -exp;
      break;
    } else if (!seen_significant) {
      if (c != '0') {
        seen_significant = true;
        if (!in_fraction) ++point;
      } else if (in_fraction) {
        --point;
      }
    } else if (!in_fraction) {
      ++point;
    }
  }
  // Range errors arise far from 1, so the sign of the sum is enough to decide. Overflow is
  // refused, while underflow becomes zero with the literal's sign kept.
  if (seen_significant && point + exp > 0) return std::unexpected(Syntax::NumberOutOfRange);
  return negative ? -0.0 : 0.0;
}

}  // namespace

// Tries the exact integer kinds before falling back to double. 18446744073709551615 stays an
// unsigned integer; one more no longer fits 64 bits and becomes a float. Non-negative literals
// give UInt, so an Int from text is below zero.
std::expected<Value, DecodeError> Reader::read_number() {
  const std::size_t start = pos_;
  bool is_float = false;
  if (auto r = scan_number(is_float); !r) return std::unexpected(r.error());
  const std::string_view lit = text_.substr(start, pos_ - start);
  if (!is_float) {
    const bool negative = lit.front() == '-';
    const std::string_view digits = negative ? lit.substr(1) : lit;
    std::uint64_t magnitude = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec == std::errc()) {
      if (!negative) return Value(magnitude);
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // The magnitude 2^63 has no positive int64_t counterpart to negate, so the minimum is named
      // directly. Zero is excluded because an integer would lose the sign of -0.
      if (magnitude != 0 && magnitude <= kMinMagnitude)
        return Value(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude));
      // `-0` and negatives beyond 64 bits are floats.
    }
  }
  auto d = float_from_literal(lit);
  if (!d) return std::unexpected(error(d.error()));
  return Value(*d);
}

// Recursion with read_value descends one level per container, and enter stops it when the budget
// runs out. Items gathered before an error are dropped with the local container.
std::expected<Value, DecodeError> Reader::read_container(unsigned char open) {
  if (auto r = enter(); !r) return std::unexpected(r.error());
  bool first = true;
  Value result;
  if (open == '[') {
    Array items;
    for (;;) {
      auto more = next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = read_value();
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    if (auto r = end_array(); !r) return std::unexpected(r.error());
    result = Value(std::move(items));
  } else {
    Object members;
    std::string key;
    for (;;) {
      auto more = next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto r = object_colon(); !r) return std::unexpected(r.error());
      auto item = read_value();
      if (!item) return std::unexpected(item.error());
      // The key may be moved out since next_key clears it before reading the next one.
      members.insert(std::move(key), std::move(*item));
    }
    if (auto r = end_object(); !r) return std::unexpected(r.error());
    result = Value(std::move(members));
  }
  leave();
  return result;
}

// The first byte settles the kind, so there is no backtracking. Each branch leaves the cursor just
// after the value.
std::expected<Value, DecodeError> Reader::read_value() {
  const auto c = peek_non_white();
  if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingValue));
  switch (*c) {
    case 'n':
      eat();
      if (auto r = read_ident("ull"); !r) return std::unexpected(r.error());
      return Value();
    case 't':
      eat();
      if (auto r = read_ident("rue"); !r) return std::unexpected(r.error());
      return Value(true);
    case 'f':
      eat();
      if (auto r = read_ident("alse"); !r) return std::unexpected(r.error());
      return Value(false);
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case '[':
    case '{':
      return read_container(*c);
    default:
      if (*c == '-' || is_digit(*c)) return read_number();
      return std::unexpected(peek_error(Syntax::ExpectedValue));
  }
}

// Applies the same grammar as read_value but does not call enter, so nesting here draws on heap
// memory instead of the depth budget. For [1,[]] the outer frame is pushed, 1 is passed, the inner
// frame is pushed and popped, then the outer one is popped and the loop returns.
Status Reader::skip_value() {
  // Iterative, so that a deeply nested value under an undeclared name cannot exhaust the
  // stack; each frame remembers whether its container has seen an element yet.
  struct Frame {
    bool object;
    bool first;
  };
  std::vector<Frame> frames;
  for (;;) {
    const auto c = peek_non_white();
    if (!c) return std::unexpected(peek_error(Syntax::EofWhileParsingValue));
    switch (*c) {
      case 'n':
        eat();
        if (auto r = read_ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = read_ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = read_ident("alse"); !r) return r;
        break;
      case '"':
        // Escapes, control characters and UTF-8 are still checked; the text is just not stored.
        if (auto r = scan_string(nullptr); !r) return r;
        break;
      case '[':
      case '{':
        eat();
        frames.push_back({*c == '{', true});
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          // Only the grammar counts here: a skipped number is never converted.
          bool is_float = false;
          if (auto r = scan_number(is_float); !r) return r;
          break;
        }
        return std::unexpected(peek_error(Syntax::ExpectedValue));
    }
    // Close every container that is complete, then stop at the next value to read.
    for (;;) {
      if (frames.empty()) return {};
      // A reference, so that next_element and next_key_into update the flag kept in the frame; a
      // copy would treat each later element as the first.
      Frame& top = frames.back();
      if (!top.object) {
        auto more = next_element(top.first);
        if (!more) return std::unexpected(more.error());
        // Leaves the inner loop with the cursor on the next element, which the outer loop then
        // passes over.
        if (*more) break;
        if (auto r = end_array(); !r) return r;
      } else {
        auto more = next_key_into(top.first, nullptr);
        if (!more) return std::unexpected(more.error());
        if (*more) {
          if (auto r = object_colon(); !r) return r;
          break;
        }
        if (auto r = end_object(); !r) return r;
      }
      frames.pop_back();
    }
  }
}

DecodeError Reader::invalid_type_here(std::string_view expected) {
  const auto c = peek_non_white();
  if (!c) return peek_error(Syntax::EofWhileParsingValue);
  std::string unexpected;
  switch (*c) {
    case '[':
      // The bracket alone tells the kind, so the container is left unread and the error points at
      // the bracket.
      unexpected = kDescribeSeq;
      break;
    case '{':
      unexpected = kDescribeMap;
      break;
    case 'n':
    case 't':
    case 'f':
    case '"':
      if (auto v = read_value(); !v)
        return v.error();
      else
        unexpected = describe(*v);
      break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto v = read_number();
        if (!v) return v.error();
        unexpected = describe(*v);
        break;
      }
      // This byte starts no JSON value, so the fault is one of syntax and not of type.
      return peek_error(Syntax::ExpectedValue);
  }
  DecodeError e = msg::invalid_type(unexpected, expected);
  fix_position(e);
  return e;
}

}  // namespace quillstow::json
