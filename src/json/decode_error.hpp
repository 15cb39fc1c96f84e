// Why a JSON decode failed: the fixed message, and the line and column in the text when the
// decode read text (a decode of an already parsed value has no position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quillstow::json {

class Value;

struct DecodeError {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when the error has a position.
  std::string to_string() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// The messages that describe a value of the wrong kind or range. `unexpected` is a value's
// description (see describe_*), `expected` what the reader wanted ("a string", "u32",
// "struct Lease").
namespace msg {
DecodeError invalid_type(std::string_view unexpected, std::string_view expected);
DecodeError invalid_value(std::string_view unexpected, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected);
DecodeError missing_field(std::string_view name);
DecodeError duplicate_field(std::string_view name);
// "unknown variant `x`, expected `a` or `b`" with the variants in declared order.
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// The expected part of an unknown-variant message: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> variants);
}  // namespace msg

// While one lives on this thread, messages withhold the contents of strings from the input: a
// string is described as plain "string" and an unknown variant is not named. For decoders of
// records that carry secrets, where a value in the wrong place must not come back in the error.
class WithheldStrings {
 public:
  WithheldStrings();
  ~WithheldStrings();
  WithheldStrings(const WithheldStrings&) = delete;
  WithheldStrings& operator=(const WithheldStrings&) = delete;

 private:
  bool outer_;
};

// Descriptions of offending values inside the invalid-type and invalid-value messages.
std::string describe(const Value& v);
std::string describe_unsigned(std::uint64_t u);   // integer `5`
std::string describe_signed(std::int64_t i);      // integer `-5`
std::string describe_float(double d);             // floating point `1.5`
std::string describe_string(std::string_view s);  // string "a\"b"
inline constexpr std::string_view kDescribeNull = "null";
inline constexpr std::string_view kDescribeSeq = "sequence";
inline constexpr std::string_view kDescribeMap = "map";
std::string describe_bool(bool b);  // boolean `true`

}  // namespace quillstow::json
