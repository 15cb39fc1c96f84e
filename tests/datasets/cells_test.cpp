// The cell size rule and the JSON text cells are stored in.
#include "datasets/cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "json/writer.hpp"
#include "test_support.hpp"

namespace quillstow::localdb {
namespace {

TEST(Cells, Fits) {
  EXPECT_TRUE(cell_fits(json::Value(std::string(65536, 'a'))));
  EXPECT_FALSE(cell_fits(json::Value(std::string(65537, 'a'))));
  // A string is measured by its bytes, not by its JSON text with quotes and escapes.
  EXPECT_TRUE(cell_fits(json::Value(std::string(65536, '"'))));
  EXPECT_TRUE(cell_fits(json::Value(12)));
  EXPECT_TRUE(cell_fits(json::Value()));
  // Anything else by its compact text: ["aaa…"] is the string plus four bytes.
  EXPECT_TRUE(cell_fits(json::Value(json::Array{json::Value(std::string(65532, 'a'))})));
  EXPECT_FALSE(cell_fits(json::Value(json::Array{json::Value(std::string(65533, 'a'))})));
  EXPECT_FALSE(cell_fits(json::Value(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(cell_fits(json::Value(json::Array{json::Value(std::nan(""))})));
}

TEST(Cells, JsonText) {
  json::Object o;
  o.insert("b", json::Value(1.5));
  o.insert("a", json::Value("x\"\n"));
  EXPECT_EQ(json_text(json::Value(o)), R"({"b":1.5,"a":"x\"\n"})");
  auto bad = json_text(json::Value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "number is not finite");
}

// The row text is spelled apart from the general writer so that one buffer serves every row;
// for every value with a JSON form the two must agree byte for byte.
TEST(Cells, AppendedTextIsTheGeneralWritersCompactText) {
  json::Object nested;
  nested.insert("k\u00e9y",
                json::Value(json::Array{json::Value(), json::Value(false), json::Value(json::Object{})}));
  nested.insert("\x01\"", json::Value(json::Array{}));
  const json::Value values[] = {
      json::Value(),
      json::Value(true),
      json::Value(false),
      json::Value(0),
      json::Value(-1),
      json::Value(std::numeric_limits<std::int64_t>::min()),
      json::Value(std::numeric_limits<std::uint64_t>::max()),
      json::Value(0.0),
      json::Value(-0.0),
      json::Value(86400.0),
      json::Value(0.0001),
      json::Value(1.5e-7),
      json::Value(1e21),
      json::Value(123456789012345680.0),
      json::Value(5e-324),
      json::Value(-1.7976931348623157e308),
      json::Value(""),
      json::Value(std::string("\0x\x7f\xC3", 5)),
      json::Value(nested),
      json::Value(json::Array{json::Value(nested), json::Value(2.5), json::Value("/")}),
  };
  std::string buffer = "kept|";
  for (const auto& v : values) {
    const std::string expected = json::to_text(v, json::Style::Compact);
    EXPECT_EQ(json_text(v), expected);
    ASSERT_TRUE(append_json_text(buffer, v));
    buffer += '|';
    EXPECT_TRUE(buffer.ends_with(expected + "|")) << expected;
  }
  EXPECT_TRUE(buffer.starts_with("kept|null|true|"));
  // No form at any depth: refused, where the writer would have written null.
  std::string out;
  EXPECT_FALSE(append_json_text(
      out, json::Value(json::Array{json::Value(1), json::Value(-std::numeric_limits<double>::infinity())})));
}

// Strings as Python's json module writes them (same escapes, no ASCII-only escaping), each
// maximal ill-formed UTF-8 subpart becoming U+FFFD as Python's "replace" decoding does.
TEST(Cells, StringTextAgreesWithPython) {
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "\"",
                                "\\",
                                "/",
                                "\b",
                                "\f",
                                "\n",
                                "\r",
                                "\t",
                                std::string("\0", 1),
                                "\x1f",
                                "\x7f",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xE2\x80\xA8",
                                "\xFF",
                                "\xC3",
                                "\xE2\x82",
                                "\xED\xA0\x80",
                                "\xC0\xAF",
                                "\xF4\x90\x80\x80",
                                "\x80"};
  std::mt19937 rng(3);
  std::string hex_lines, ours;
  for (int n = 0; n < 400; ++n) {
    std::string s;
    for (std::size_t len = rng() % 12; len > 0; --len) s += pieces[rng() % std::size(pieces)];
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : s) hex_lines += {kHex[c >> 4], kHex[c & 15]};
    hex_lines += '\n';
    ASSERT_TRUE(append_json_text(ours, json::Value(s)));
    ours += '\n';
  }
  auto python = test::run(
      "python3 -c 'import sys, json\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    text = bytes.fromhex(line).decode(\"utf-8\", \"replace\")\n"
      "    sys.stdout.buffer.write(json.dumps(text, ensure_ascii=False).encode() + b\"\\n\")\n'",
      hex_lines);
  ASSERT_EQ(python.exit_code, 0);
  EXPECT_EQ(ours, python.out);
}

TEST(Cells, CutToBoundary) {
  std::string s = "a\u00e9\u20ac";  // 1 + 2 + 3 bytes
  for (auto [max, expected] : std::initializer_list<std::pair<std::size_t, std::string>>{{6, "a\u00e9\u20ac"},
                                                                                         {5, "a\u00e9"},
                                                                                         {4, "a\u00e9"},
                                                                                         {3, "a\u00e9"},
                                                                                         {2, "a"},
                                                                                         {1, "a"},
                                                                                         {0, ""}}) {
    std::string t = s;
    EXPECT_EQ(cut_to_boundary(t, max), max < 6) << max;
    EXPECT_EQ(t, expected) << max;
  }
}

}  // namespace
}  // namespace quillstow::localdb
