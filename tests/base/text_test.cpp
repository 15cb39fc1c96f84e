#include <gtest/gtest.h>

#include "base/debug_text.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow {
namespace {

struct LossyCase {
  std::string in, out;
};

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      // The Unicode Standard's worked example (chapter 3, U+FFFD substitution of maximal
      // subparts): 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                       // overlong: every byte on its own
      {"\xED\xA0\x80", R + R + R},               // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},       // above U+10FFFF
      {"\xE2\x82", R},                           // truncated at the end
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte sequence
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(utf8::is_valid(utf8::decode_lossy(c.in)));
  }
}

// Counting by lead bytes and by lossy decoding agree on well-formed text and part ways only on
// stray bytes; the cut never splits a well-formed sequence.
TEST(Utf8, CountingAndCuttingCharacters) {
  struct Case {
    std::string text;
    std::size_t by_lead, lossy;
    std::string first_two;
  };
  const Case cases[] = {
      {"", 0, 0, ""},
      {"ab", 2, 2, "ab"},
      {"caf\xC3\xA9!", 5, 5, "ca"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, 3, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80\x80"
       "a",
       1, 3,
       "\x80\x80"
       "a"},  // continuation bytes alone: no lead byte to count
      {"\xFF"
       "a\xC3",
       3, 3,
       "\xFF"
       "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::count_chars(c.text), c.by_lead) << debug_quote(c.text);
    EXPECT_EQ(utf8::count_chars_lossy(c.text), c.lossy) << debug_quote(c.text);
    EXPECT_EQ(utf8::first_chars(c.text, 2), c.first_two) << debug_quote(c.text);
  }
}

TEST(WhiteSpace, TheUnicodeSet) {
  const char32_t yes[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                          0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t no[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : yes) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : no) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  EXPECT_TRUE(contains_white_space("a\xC2\xA0"));
  EXPECT_FALSE(contains_white_space("a\"b"));
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 x y\t\n"), "x y");
  EXPECT_EQ(trim_white_space(" \t"), "");
}

TEST(DebugText, QuotesAndEscapes) {
  EXPECT_EQ(debug_quote("page"), "\"page\"");
  EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quote(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
  EXPECT_EQ(debug_quote("\x1b\xC2\x85"), "\"\\u{1b}\\u{85}\"");
  EXPECT_EQ(debug_quote("caf\xC3\xA9 it's"), "\"caf\xC3\xA9 it's\"");
}

}  // namespace
}  // namespace quillstow
