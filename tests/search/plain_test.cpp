/*
 * Runs everyday search texts through the plain reader, which has no operators and instead guesses
 * dates, kinds and patterns from the words, reporting each guess as a diagnostic. Rows give the
 * expected tree as one line, with helpers supplying the parts that recur, and expect_case does the
 * comparing. The final tests cover the month lookup and the character walk on their own.
 */
#include "search/plain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_test_tree.hpp"

namespace quillstow::search::plain {
namespace {

// With single spaces and one-letter words the result has 2n - 1 bytes, which is where the span end
// of 63 for 32 words below comes from.
std::string words(std::size_t n, std::string_view w = "w") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + std::string(w);
  return s;
}

// An empty tree in a row stands for no query, and diagnostics must match in order as well as
// content.
void expect_case(const Case& c) {
  ParseOutcome got = parse_plain(c.text);
  EXPECT_EQ(got.query ? tree_text(*got.query) : "", c.tree) << "query: " << c.text;
  EXPECT_EQ(got.diagnostics, c.diags) << "query: " << c.text;
}

const std::string y2024 = "date:[1704067200,1735689600)";
const std::string march2024 = "date:[1709251200,1711929600)";
const std::string may2024 = "date:[1714521600,1717200000)";

// An ordinary word searches tags and text alike, so it costs an Or with two leaves, one level
// deeper than a single leaf. The limits test depends on this.
std::string word(const std::string& w) { return "Or(tag:" + w + ", text:" + w + ")"; }

// Stop words and outer ASCII punctuation are dropped without a diagnostic, and a text made of
// nothing else gives no query. Inner punctuation stays, as in "don't", and so do the non-ASCII
// quotation marks of the last row.
TEST(ParsePlain, WordsStopWordsAndNothing) {
  const Case cases[] = {
      {"", "", {}},
      {" \t\n\xe3\x80\x80", "", {}},
      {"the and of", "", {}},
      {"...  ()", "", {}},
      {"Budget", word("Budget"), {}},
      {"Budget report", "And(" + word("Budget") + ", " + word("report") + ")", {}},
      {"the Budget", word("Budget"), {}},
      {"report.", word("report"), {}},
      {"(report)", word("report"), {}},
      {"report]", word("report"), {}},
      {"'don't'", word("don't"), {}},
      {"report*", word("report*"), {}},
      {"\xc2\xabphotos\xc2\xbb", word("\xc2\xabphotos\xc2\xbb"), {}},
  };
  for (const Case& c : cases) expect_case(c);
}

// Patterns come before words in the tree whatever their place in the text, as "x a*b" shows. The
// message quotes the trimmed pattern, but the span covers the punctuation too: "(report?)" is
// reported from 0 to 9.
TEST(ParsePlain, Patterns) {
  // A single trailing star is no pattern; a leading one is.
  const std::string long_pattern = "*" + repeat("\xc3\xa9", 1024);
  // The limit counts characters, not bytes. A star and 1023 two-byte letters are 1024 characters
  // in 2047 bytes and pass; one letter more is refused as a pattern and searched as text.
  const std::string ok_pattern = "*" + repeat("\xc3\xa9", 1023);
  const Case cases[] = {
      {"report?", "glob:report?", {{"treating 'report?' as a pattern", 0, 7}}},
      {"(report?)", "glob:report?", {{"treating 'report?' as a pattern", 0, 9}}},
      {"*", "glob:*", {{"treating '*' as a pattern", 0, 1}}},
      {"a*b", "glob:a*b", {{"treating 'a*b' as a pattern", 0, 3}}},
      {"[ab]", "glob:[ab]", {{"treating '[ab]' as a pattern", 0, 4}}},
      {"x a*b", "And(glob:a*b, " + word("x") + ")", {{"treating 'a*b' as a pattern", 2, 5}}},
      {ok_pattern, "glob:" + ok_pattern, {{"treating '" + ok_pattern + "' as a pattern", 0, 2047}}},
      {long_pattern, word(long_pattern), {{"pattern too long; treated as text", 0, 2049}}},
  };
  for (const Case& c : cases) expect_case(c);
  // "?" survives the first trimming, so it is a pattern, and stop words never apply to those.
  expect_case({"the ? of", "glob:?", {{"treating '?' as a pattern", 4, 5}}});
}

// A month name and a year combine in either order, across a stop word or punctuation. The first
// date found wins, so "june 2024" in the second half of a row stays plain words. The date leads
// the tree and its diagnostic comes first, even when a kind stands earlier in the text.
TEST(ParsePlain, Dates) {
  // A bare year counts as a date from 1900 to 2099 and is otherwise a word; a full date such as
  // 0800-01-01 is not held to that range.
  const Case cases[] = {
      {"budget 2024",
       "And(" + y2024 + ", " + word("budget") + ")",
       {{"interpreted '2024' as a date range", 7, 11}}},
      {"Photos from March 2024",
       "And(" + march2024 + ", kind:picture)",
       {{"interpreted 'March 2024' as a date range", 12, 22},
        {"interpreted 'Photos' as kind:picture", 0, 6}}},
      {"march of 2024", march2024, {{"interpreted 'march of 2024' as a date range", 0, 13}}},
      {"2024 in March", march2024, {{"interpreted '2024 in March' as a date range", 0, 13}}},
      {"(2024, March)", march2024, {{"interpreted '(2024, March)' as a date range", 0, 13}}},
      {"may 2024 june 2024",
       "And(And(" + may2024 + ", " + word("june") + "), " + word("2024") + ")",
       {{"interpreted 'may 2024' as a date range", 0, 8}}},
      {"1899", word("1899"), {}},
      {"2100", word("2100"), {}},
      {"2024-13", word("2024-13"), {}},
      {"1900", "date:[-2208988800,-2177452800)", {{"interpreted '1900' as a date range", 0, 4}}},
      {"2099", "date:[4070908800,4102444800)", {{"interpreted '2099' as a date range", 0, 4}}},
      {"2024-02", "date:[1706745600,1709251200)", {{"interpreted '2024-02' as a date range", 0, 7}}},
      {"2024-02-29.", "date:[1709164800,1709251200)", {{"interpreted '2024-02-29.' as a date range", 0, 11}}},
      {"0800-01-01",
       "date:[-36921657600,-36921571200)",
       {{"interpreted '0800-01-01' as a date range", 0, 10}}},
      // The month check fails on the year 0000 and the word falls through to the later checks.
      {"may 0000", "And(" + word("may") + ", " + word("0000") + ")", {}},
      {"x-y 2024", "And(" + y2024 + ", " + word("x-y") + ")", {{"interpreted '2024' as a date range", 4, 8}}},
  };
  for (const Case& c : cases) expect_case(c);
}

// Kind words may be plurals or synonyms in any case, and each becomes a single leaf. "rich_text"
// remains an ordinary word here, although the advanced reader accepts it after "kind:".
TEST(ParsePlain, Kinds) {
  const Case cases[] = {
      {"tables notes",
       "And(kind:table, kind:canvas)",
       {{"interpreted 'tables' as kind:table", 0, 6}, {"interpreted 'notes' as kind:canvas", 7, 12}}},
      {"EVENTS", "kind:calendar", {{"interpreted 'EVENTS' as kind:calendar", 0, 6}}},
      {"sections, notebook",
       "And(kind:section, kind:notebook)",
       {{"interpreted 'sections,' as kind:section", 0, 9},
        {"interpreted 'notebook' as kind:notebook", 10, 18}}},
      {"pics of cats",
       "And(kind:picture, " + word("cats") + ")",
       {{"interpreted 'pics' as kind:picture", 0, 4}}},
      {"rich_text", word("rich_text"), {}},
  };
  for (const Case& c : cases) expect_case(c);
}

// Depth is what runs out: 31 words need 30 And levels, an Or and a leaf, 32 in all, and one more
// word makes 33.
TEST(ParsePlain, Limits) {
  EXPECT_TRUE(parse_plain(words(31)).query);
  EXPECT_TRUE(parse_plain(words(31)).diagnostics.empty());
  expect_case({words(32), "", {{"search query too complex", 0, 63}}});
  // Kinds are single leaves: many of them fit where words would not.
  EXPECT_TRUE(parse_plain(words(32, "photos")).query);

  // Stop words count toward the 1024 kept before they are dropped.
  const std::string many = words(1024, "the") + " late  ";
  // The 1024 stop words take 4095 bytes, so "late" starts at 4096, where the span begins. With the
  // stop words then dropped, no query is left.
  ParseOutcome got = parse_plain(many);
  EXPECT_EQ(got.diagnostics, (Diags{{"query too long; truncated", 4096, many.size()}}));
  EXPECT_FALSE(got.query);
  // Bare punctuation does not count as a further word, so nothing is reported as truncated.
  EXPECT_TRUE(parse_plain(words(1024, "the") + " ... ").diagnostics.empty());
}

// Names match whole and not by their beginnings, so "ma", which could be March or May, finds
// nothing.
TEST(MonthNumber, NamesAndAbbreviations) {
  EXPECT_EQ(month_number("jan"), 1u);
  EXPECT_EQ(month_number("sept"), 9u);
  EXPECT_EQ(month_number("september"), 9u);
  EXPECT_EQ(month_number("may"), 5u);
  EXPECT_EQ(month_number("december"), 12u);
  EXPECT_EQ(month_number("March"), std::nullopt);  // callers lower-case first
  EXPECT_EQ(month_number("ma"), std::nullopt);
}

// A byte that is not valid UTF-8 comes back as U+FFFD with length 1, so the walk still moves
// forward and ends. At the end of the text there is no character to return.
TEST(NextChar, WalksByCharacters) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff";
  std::vector<std::pair<char32_t, std::size_t>> seen;
  for (std::size_t i = 0; i < s.size();) {
    auto c = next_char(s, i);
    ASSERT_TRUE(c);
    seen.emplace_back(c->cp, c->len);
    i += c->len;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<char32_t, std::size_t>>{
                      {U'a', 1}, {U'\u00e9', 2}, {U'\u20ac', 3}, {U'\U0001F600', 4}, {U'\uFFFD', 1}}));
  EXPECT_FALSE(next_char(s, s.size()));
}

}  // namespace
}  // namespace quillstow::search::plain
