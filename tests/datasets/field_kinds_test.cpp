// How one imported field reads: the number grammar, boolean words and date shapes.
#include "datasets/field_kinds.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quillstow::localdb::ingest {
namespace {

// Names the type along with the value, so that int 1000 and float 1000 differ and one string
// comparison checks both. It also keeps the sign of a negative zero, which comparing the doubles
// with == would hide.
std::string describe(const std::optional<Number>& n) {
  if (!n) return "not a number";
  if (auto* i = std::get_if<std::int64_t>(&*n)) return "int " + std::to_string(*i);
  double d = std::get<double>(*n);
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room and its error code is not looked at.
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;  // shortest round-trip form
  return "float " + std::string(buf, end);
}

// A sign and digits read as an integer while the value fits in 64 bits: 9223372036854775807 does,
// one more becomes a float, and the negative limit still fits. A point or an exponent makes a
// float even for a whole value, as with 1e3. The mantissa needs a digit on at least one side of
// the point, and an exponent needs digits too.
TEST(FieldKinds, Numbers) {
  struct Case {
    std::string field;
    std::string expected;
  } cases[] = {
      {"0", "int 0"},
      {"007", "int 7"},
      {"+12", "int 12"},
      {"-12", "int -12"},
      {"-0", "int 0"},
      {"9223372036854775807", "int 9223372036854775807"},
      {"-9223372036854775808", "int -9223372036854775808"},
      {"9223372036854775808", "float 9223372036854775808"},
      {"99999999999999999999", "float 1e+20"},
      {"1.5", "float 1.5"},
      {"-1.5", "float -1.5"},
      {"+.5", "float 0.5"},
      {"1.", "float 1"},
      {"1e3", "float 1000"},
      {"1E+3", "float 1000"},
      {"2.5e-3", "float 0.0025"},
      {"1.7976931348623157e308", "float 1.7976931348623157e+308"},
      {"1e-400", "float 0"},  // underflow reads as zero
      {"-1e-400", "float -0"},
      {"0.0000e999999999999999", "float 0"},
      {"5e-324", "float 5e-324"},
      {"1e400", "not a number"},  // overflows to infinity
      {"1.8e308", "not a number"},
      {"0.001e999999999999999999", "not a number"},
      {"inf", "not a number"},
      {"-Infinity", "not a number"},
      {"NaN", "not a number"},
      {"+", "not a number"},
      {"-", "not a number"},
      {"", "not a number"},
      {".", "not a number"},
      {"e5", "not a number"},
      {"1e", "not a number"},
      {"1e+", "not a number"},
      {"1.2.3", "not a number"},
      {"0x10", "not a number"},
      {"1_000", "not a number"},
      {" 1", "not a number"},
      {"1 ", "not a number"},
      {"1,5", "not a number"},
      {"--1", "not a number"},
      {"+-1", "not a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_number(c.field)), c.expected) << c.field;
}

TEST(FieldKinds, Booleans) {
  EXPECT_EQ(parse_bool("true"), true);
  EXPECT_EQ(parse_bool("TRUE"), true);
  EXPECT_EQ(parse_bool("False"), false);
  EXPECT_EQ(parse_bool("fAlSe"), false);
  // The whole field must be the word: no trimming, no prefix match, and no other spelling of yes
  // or 1.
  for (const char* f : {"yes", "1", "t", "true ", "truex", "", "tru\xc3\xa9"}) {
    EXPECT_EQ(parse_bool(f), std::nullopt) << f;
  }
}

// Only the shape is checked, not the calendar, so 2024-13-45 passes. After the ten characters the
// field must end or go on with T or a space, and what follows those is not checked; a tab, Z or x
// in that place is refused. The digits must be ASCII, so a full-width 2 does not count.
TEST(FieldKinds, Dates) {
  for (const char* f :
       {"2024-05-01", "2024-13-45", "2024-05-01T10:00", "2024-05-01 10:00", "0000-00-00", "2024-05-01T"}) {
    EXPECT_TRUE(is_date_text(f)) << f;
  }
  for (const char* f : {"2024-5-1", "2024-05-0", "2024/05/01", "2024-05-01Z", "2024-05-01x", "24-05-2024", "",
                        "2024-05-01\t1",
                        "\xef\xbc\x92"
                        "024-05-01"}) {
    EXPECT_FALSE(is_date_text(f)) << f;
  }
}

}  // namespace
}  // namespace quillstow::localdb::ingest
