// The JSON text reader: one pass over the bytes, tracking where each error happened, with the
// steps that records, lists and maps take through their input and one depth budget per decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode_error.hpp"
#include "json/value.hpp"

namespace quillstow::json {

// Faults of the text itself, each with its fixed message.
enum class Syntax {
  EofWhileParsingValue,
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterInString,
  KeyMustBeAString,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimitExceeded,
};
std::string_view syntax_message(Syntax s);

using Status = std::expected<void, DecodeError>;

class Reader {
 public:
  // One decode may hold at most 127 arrays and objects open at once (the 128th fails).
  static constexpr std::size_t kDepthBudget = 128;

  explicit Reader(std::string_view text, std::size_t depth_budget = kDepthBudget)
      : text_(text), depth_(depth_budget) {}

  // --- Errors. A syntax error found after consuming a byte is placed after it (`error`); one
  // found by looking at the next byte counts that byte (`peek_error`). Data errors (wrong
  // kind, missing member) are made without a position and placed by `fix_position` once the
  // reader has passed the value that caused them.
  DecodeError error(Syntax s) const;
  DecodeError peek_error(Syntax s) const;
  void fix_position(DecodeError& e) const;

  // --- Bytes.
  // Skips white space (space, tab, line feed, carriage return) and shows the next byte.
  std::optional<unsigned char> peek_non_white();
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // --- Containers, in the steps every array and object reader takes.
  // At `[` or `{`: takes a unit of the depth budget and consumes the bracket.
  Status enter();
  void leave() { ++depth_; }
  // Before each element: false at the closing `]` (not consumed), true when an element follows.
  std::expected<bool, DecodeError> next_element(bool& first);
  // Before each member: false at the closing `}` (not consumed), true with the decoded key.
  std::expected<bool, DecodeError> next_key(bool& first, std::string& key);
  Status object_colon();
  // Consume the closing bracket; anything else is an error ("trailing comma", ...).
  Status end_array();
  Status end_object();
  // Only white space may remain.
  Status end_of_text();

  // --- Values; each starts at the value's first byte (white space already skipped).
  std::expected<std::string, DecodeError> read_string();
  // At `-` or a digit. Integers that fit stay integers (unsigned when 0 or more); `-0`, a
  // fraction, an exponent or a magnitude beyond 64 bits give a float.
  std::expected<Value, DecodeError> read_number();
  // At the first letter of true, false or null, already checked by the caller.
  Status read_ident(std::string_view word);
  // A whole value, drawing on the depth budget for each array and object.
  std::expected<Value, DecodeError> read_value();
  // Checks and passes over one value without building it; no depth limit.
  Status skip_value();
  // At a value that the caller cannot take: reads it to its end and returns "invalid type:
  // <value>, expected <expected>" placed after it (or the value's own syntax error).
  DecodeError invalid_type_here(std::string_view expected);

 private:
  DecodeError at(std::size_t index, Syntax s) const;
  std::expected<bool, DecodeError> next_key_into(bool& first, std::string* key);
  // Reads the string whose opening quote is at the cursor into `out`, or only checks it when
  // `out` is null (and then leaves unpaired surrogate escapes alone, as a skipped value may).
  Status scan_string(std::string* out);
  Status scan_unicode_escape(std::string* out);
  std::expected<std::uint16_t, DecodeError> hex_escape();
  Status scan_number(bool& is_float);
  std::expected<Value, DecodeError> read_container(unsigned char open);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_;
};

}  // namespace quillstow::json
