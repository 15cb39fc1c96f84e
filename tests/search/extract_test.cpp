// The extractors: which texts become index rows, with which ids and fields, and which do not.
#include "search/extract.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace quillstow::search::extract {
namespace {

const std::string kScope = "0190a000-0000-7000-8000-00000000aaaa";
const std::string kId = "0190a000-0000-7000-8000-00000000bbbb";

IndexRow row(std::string kind, std::string id, std::string field, std::string text) {
  return IndexRow{std::move(kind), std::move(id), kScope, std::move(field), std::move(text)};
}

TEST(Extract, BlankIsEmptyOrOnlyWhiteSpace) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"\t\n\v\f\r ", true},
      {"\xc2\x85\xc2\xa0\xe1\x9a\x80", true},                      // U+0085 U+00A0 U+1680
      {"\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9", true},  // U+2000 U+200A U+2028 U+2029
      {"\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", true},              // U+202F U+205F U+3000
      {"\xe2\x80\x8b", false},  // U+200B ZERO WIDTH SPACE is not White_Space
      {"\xef\xbb\xbf", false},  // nor is the byte-order mark
      {"\x1c", false},          // nor the information separators
      {" x ", false},
      {" \xff ", false},  // a stray byte is content, not space
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << testing::PrintToString(c.text);
}

TEST(Extract, NamesKeepTheirSpacesAndBlankNamesGiveNoRow) {
  EXPECT_TRUE(node_name(kId, kScope, "   ").empty());
  EXPECT_EQ(node_name(kId, kScope, " Trip notes "),
            std::vector<IndexRow>{row("node", kId, "name", " Trip notes ")});

  EXPECT_TRUE(dataset_column(kId, kScope, "c1", "\xe3\x80\x80").empty());
  // The column key is taken whole after the first "#", whatever it holds.
  EXPECT_EQ(dataset_column(kId, kScope, "k#2", "Price"),
            std::vector<IndexRow>{row("dataset_column", kId + "#k#2", "name", "Price")});
}

TEST(Extract, CellValuesRenderAsText) {
  struct Case {
    std::string json;
    std::optional<std::string> text;  // none: no row
  };
  const Case cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"-7", "-7"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},  // beyond 64 bits: a float
      {"0.1", "0.1"},
      {"86400.0", "86400.0"},
      {"2.50", "2.5"},
      {"1e20", "1e20"},
      {"1.5e-7", "1.5e-7"},
      {"0.0001", "0.0001"},
      {"-0", "-0.0"},
      {"\"  padded  \"", "  padded  "},
      {"\"\"", std::nullopt},
      {"\" \\t \"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value) << c.json;
    const auto rows = dataset_cell("D", "R", kScope, "col", *value);
    if (!c.text) {
      EXPECT_TRUE(rows.empty()) << c.json;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.json;
    EXPECT_EQ(rows[0], row("dataset_cell", "D#R#col", "cell", *c.text)) << c.json;
  }
}

// The number text of a float cell is the shortest that reads back to the same double: checked
// against the C library over random doubles of every magnitude.
TEST(Extract, FloatCellsUseTheShortestRoundTripText) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    double d;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const auto rows = dataset_cell("D", "R", kScope, "c", json::Value(d));
    ASSERT_EQ(rows.size(), 1u);
    const std::string& text = rows[0].text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    // The fewest significant digits with which %g reads back, against ours.
    int shortest = 1;
    char buf[64];
    for (; shortest <= 17; ++shortest) {
      std::snprintf(buf, sizeof buf, "%.*g", shortest, d);
      if (std::strtod(buf, nullptr) == d) break;
    }
    std::string mantissa = text.substr(0, text.find('e'));
    std::string digits;
    for (char ch : mantissa)
      if (ch >= '0' && ch <= '9') digits += ch;
    // Zeros at either end are not significant ("86400.0" has three significant digits).
    digits.erase(0, digits.find_first_not_of('0'));
    digits.erase(digits.find_last_not_of('0') + 1);
    ASSERT_EQ(static_cast<int>(digits.size()), shortest) << text;
  }
}

TEST(Extract, CellTextIsCutToAThousandCharacters) {
  const std::string e_acute = "\xc3\xa9";
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += e_acute;
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += e_acute;
  auto rows = dataset_cell("D", "R", kScope, "c", json::Value(long_text));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, expected);  // 1,000 characters, 2,000 bytes: counted in characters

  std::string exact(1000, 'x');
  EXPECT_EQ(dataset_cell("D", "R", kScope, "c", json::Value(exact))[0].text, exact);

  // Blank after the cut: a thousand spaces and then a word gives no row.
  EXPECT_TRUE(dataset_cell("D", "R", kScope, "c", json::Value(std::string(1000, ' ') + "word")).empty());
}

TEST(Extract, CalendarEventTitleAndBody) {
  struct Case {
    std::string summary, location, description;
    std::vector<IndexRow> rows;
  };
  const Case cases[] = {
      {"Standup",
       "Room 4",
       "Daily sync",
       {row("calendar_event", kId, "title", "Standup"),
        row("calendar_event", kId, "body", "Room 4\nDaily sync")}},
      {"Standup",
       "  ",
       "Daily sync",
       {row("calendar_event", kId, "title", "Standup"), row("calendar_event", kId, "body", "Daily sync")}},
      {"Standup",
       "Room 4",
       "",
       {row("calendar_event", kId, "title", "Standup"), row("calendar_event", kId, "body", "Room 4")}},
      {"Standup", "\t", "\n", {row("calendar_event", kId, "title", "Standup")}},
      {" ", " Room 4 ", "", {row("calendar_event", kId, "body", " Room 4 ")}},
      {"", "", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calendar_event(kId, kScope, c.summary, c.location, c.description), c.rows)
        << c.summary << "|" << c.location << "|" << c.description;
  }
}

TEST(Extract, PictureCaptionFromTheSettings) {
  struct Case {
    std::string settings;
    std::vector<IndexRow> rows;
  };
  const Case cases[] = {
      {R"({"alt":"a cat","caption":"Our cat"})",
       {row("picture_caption", kId, "caption", "Our cat"), row("picture_caption", kId, "alt", "a cat")}},
      {R"({"caption":"Our cat","alt":""})", {row("picture_caption", kId, "caption", "Our cat")}},
      {R"({"caption":42,"alt":null})", {}},
      {R"({"caption":"first","caption":"second"})", {row("picture_caption", kId, "caption", "second")}},
      {R"(["caption"])", {}},
      {R"("caption")", {}},
      {R"({"caption":"Our cat",})", {}},  // not JSON: no repair
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_caption(kId, kScope, c.settings), c.rows) << c.settings;
}

// Wraps `inner` (a JSON node) in `levels` paragraphs, so that it sits at depth levels + 1.
std::string nested_in(int levels, const std::string& inner) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += R"({"type":"paragraph","content":[)";
    close += "]}";
  }
  return R"({"type":"doc","content":[)" + open + inner + close + "]}";
}

TEST(Extract, RichTextHeadingsMakeTheTitleAndTheRestTheBody) {
  struct Case {
    std::string doc;
    std::vector<IndexRow> rows;
  };
  const Case cases[] = {
      {R"({"type":"doc","content":[
          {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]},
          {"type":"paragraph","content":[{"type":"text","text":"c"}]}]})",
       {row("canvas", kId, "title", "A\nB"), row("canvas", kId, "body", "c")}},
      // Headings nested anywhere feed the title; lists and quotes the body, in document order.
      {R"({"type":"doc","content":[
          {"type":"paragraph","content":[{"type":"text","text":"one"}]},
          {"type":"blockquote","content":[{"type":"heading","content":[{"type":"text","text":"Deep head"}]},
                                          {"type":"bullet_list","content":[{"type":"list_item","content":[
                                            {"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]}]},
          {"type":"heading","content":[{"type":"text","text":"Second"}]},
          {"type":"paragraph","content":[{"type":"text","text":"three"}]}]})",
       {row("canvas", kId, "title", "Deep head\nSecond"), row("canvas", kId, "body", "one\ntwo\nthree")}},
      // A formatted number gives its raw text, in a heading to the title; its content is not read.
      {R"({"type":"doc","content":[
          {"type":"heading","content":[{"type":"numFmt","attrs":{"raw":"1234.5","display":"1,234.50"},
                                        "content":[{"type":"text","text":"hidden"}]}]},
          {"type":"paragraph","content":[{"type":"numFmt","attrs":{"raw":""}},{"type":"numFmt","attrs":"x"},
                                         {"type":"numFmt","attrs":{"raw":"7"}}]}]})",
       {row("canvas", kId, "title", "1234.5"), row("canvas", kId, "body", "7")}},
      // Empty leaves add nothing; a one-space leaf adds its space, so the body is " \nx".
      {R"({"type":"doc","content":[{"type":"paragraph","content":[
          {"type":"text","text":""},{"type":"text","text":" "},{"type":"text","text":"x"},{"type":"text","text":7},
          {"type":"text"},"stray",null,{"content":[{"type":"text","text":"typeless"}]}]}]})",
       {row("canvas", kId, "body", " \nx\ntypeless")}},
      // A type that is not a string counts as no type: its content is read, not as a heading.
      {R"({"type":"doc","content":[{"type":["heading"],"content":[{"type":"text","text":"t"}]}]})",
       {row("canvas", kId, "body", "t")}},
      {R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":" "}]},
                                    {"type":"heading","content":[{"type":"text","text":"\t"}]}]})",
       {}},
      {R"({"type":"paragraph","content":[{"type":"text","text":"x"}]})", {}},
      {R"([{"type":"doc"}])", {}},
      {R"({"type":"doc","content":[{"type":"text","text":"x"}]} trailing)", {}},
      {"not json", {}},
      {R"({"type":"doc"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rich_text(kScope, kId, c.doc), c.rows) << c.doc;
}

// The walk reads leaves down to depth 256 below the document and nothing deeper, and a very
// deep document costs neither the stack nor the text that is shallow enough.
TEST(Extract, RichTextDepthBound) {
  const std::string leaf = R"({"type":"text","text":"deep"})";
  const std::string num = R"({"type":"numFmt","attrs":{"raw":"42"}})";
  EXPECT_EQ(rich_text(kScope, kId, nested_in(255, leaf)),
            std::vector<IndexRow>{row("canvas", kId, "body", "deep")});
  EXPECT_EQ(rich_text(kScope, kId, nested_in(255, num)),
            std::vector<IndexRow>{row("canvas", kId, "body", "42")});
  EXPECT_TRUE(rich_text(kScope, kId, nested_in(256, leaf)).empty());
  EXPECT_TRUE(rich_text(kScope, kId, nested_in(299, leaf)).empty());

  // Shallow text next to a branch 100,000 levels deep is still found.
  const std::string deep = nested_in(100000, leaf);
  const std::string doc =
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"top"}]},)" +
      deep.substr(std::strlen(R"({"type":"doc","content":[)"));
  EXPECT_EQ(rich_text(kScope, kId, doc), std::vector<IndexRow>{row("canvas", kId, "body", "top")});
  // A syntax error far below the readable depth still makes the document unreadable.
  std::string broken = doc;
  broken.insert(broken.size() - 1000, ",");
  EXPECT_TRUE(rich_text(kScope, kId, broken).empty());
}

}  // namespace
}  // namespace quillstow::search::extract
