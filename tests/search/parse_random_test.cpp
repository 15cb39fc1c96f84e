// Random query texts through both readers: nothing crashes, every diagnostic lies within the
// text on character boundaries, and every tree handed out is within the limits and valid.
// The seed is printed; QS_QUERY_SEED=<n> replays a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "base/utf8.hpp"
#include "parse_test_tree.hpp"
#include "search/parse.hpp"
#include "search/plain.hpp"

namespace quillstow::search {
namespace {

// A variable that does not start with a number reads as 0, so such a run uses seed 0 instead of a
// random one.
std::uint64_t seed() {
  if (const char* s = std::getenv("QS_QUERY_SEED")) return std::strtoull(s, nullptr, 10);
  return random_u64();
}

// Pieces chosen to reach every branch of both readers far more often than random bytes would.
const std::vector<std::string> pieces = {
    " ",
    " ",
    " ",
    "\t",
    "\xe3\x80\x80",
    "\xc2\x85",
    "(",
    ")",
    "-",
    "\"",
    "*",
    "?",
    "[",
    "]",
    ":",
    "!",
    ".",
    ",",
    "'",
    "a",
    "b",
    "cat",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "and",
    "OR",
    "not",
    "the",
    "of",
    "tag:",
    "kind:",
    "kind:photo",
    "date:",
    "before:",
    "after:",
    "2024",
    "2024-02",
    "2024-02-29",
    "-13",
    "march",
    "May",
    "notebook:",
    "section:",
    "work",
    "title:",
    "Column:",
    "alt:",
    "foo:",
    "/x",
    "photos",
    "tables",
    "9999",
    "0001",
    "1899",
    "\xff",
    "\xc3",
    "\x80",
};

std::string random_text(std::mt19937_64& rng) {
  std::string s;
  // One text in twenty gets 600 to 1499 pieces, three get up to 119 and the other sixteen up to
  // 23. A length of zero is possible, so the empty query is covered too.
  const std::size_t size_class = rng() % 20;
  const std::size_t n = size_class == 0 ? 600 + rng() % 900 : size_class < 4 ? rng() % 120 : rng() % 24;
  for (std::size_t i = 0; i < n; ++i) {
    // About one step in forty adds a raw byte of any value, which can break a multi-byte character
    // apart or put a NUL in the text.
    if (rng() % 40 == 0)
      s += static_cast<char>(rng() & 0xFF);
    else
      s += pieces[rng() % pieces.size()];
  }
  return s;
}

// This returns void because a failing ASSERT macro leaves the function with a plain return;
// callers have to look for the failure themselves to stop.
void check(const std::string& text, const ParseOutcome& out, const char* reader) {
  // Character boundaries mean little in malformed text, so they are demanded for valid UTF-8
  // alone. The same goes for messages, which may quote the query and its bad bytes. Order and
  // range of the spans must hold for any input.
  const bool valid = utf8::is_valid(text);
  for (const SearchDiagnostic& d : out.diagnostics) {
    ASSERT_LE(d.start, d.end) << reader << " " << testing::PrintToString(text);
    ASSERT_LE(d.end, text.size()) << reader << " " << testing::PrintToString(text);
    if (valid) {
      ASSERT_TRUE(utf8::is_boundary(text, d.start)) << reader << " " << testing::PrintToString(text);
      ASSERT_TRUE(utf8::is_boundary(text, d.end)) << reader << " " << testing::PrintToString(text);
      ASSERT_TRUE(utf8::is_valid(d.message)) << reader << " " << testing::PrintToString(text);
    }
  }
  // Having no query is an allowed outcome, so the limits apply just when a tree was handed out.
  if (out.query) {
    ASSERT_LE(parse::node_count(*out.query), max_tree_nodes) << reader << " " << testing::PrintToString(text);
    ASSERT_LE(parse::depth(*out.query), max_tree_depth) << reader << " " << testing::PrintToString(text);
    ASSERT_TRUE(parse::validate_leaves(*out.query)) << reader << " " << testing::PrintToString(text);
  }
}

TEST(RandomQueries, BothReadersStayWithinTheirContracts) {
  const std::uint64_t s = seed();
  std::printf("QS_QUERY_SEED=%llu\n", static_cast<unsigned long long>(s));
  std::mt19937_64 rng(s);
  parse::CapabilityTable table = parse::capabilities();
  // Names are matched without regard to case, so the pieces "notebook:" and "work" in a row can
  // resolve to a real scope.
  table.notebooks = {{"n1", "Work"}};
  table.sections = {{"s1", "home"}};
  std::size_t with_query = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = random_text(rng);
    ParseOutcome advanced = parse::parse_query(text, table);
    // Without this wrapper a failure inside check would end that call alone and the loop would run
    // on through the remaining texts.
    ASSERT_NO_FATAL_FAILURE(check(text, advanced, "advanced"));
    ParseOutcome plain = plain::parse_plain(text);
    ASSERT_NO_FATAL_FAILURE(check(text, plain, "plain"));
    // Each reader adds 0 or 1, so 4000 rounds can reach 8000 at most and the bar below asks for
    // about one in eight.
    with_query += advanced.query.has_value() + plain.query.has_value();
  }
  // A harness that only ever produced empty outcomes would prove nothing.
  EXPECT_GT(with_query, 1000u);
}

// Long runs of nesting, negation and quotes would exhaust the stack of a reader that recursed
// without a limit. No particular result is expected, just that the call returns and its outcome
// passes check.
TEST(RandomQueries, HostileShapesStayBounded) {
  const parse::CapabilityTable table = parse::capabilities();
  const std::string texts[] = {
      std::string(100000, '('),
      std::string(100000, '-') + "a",
      std::string(50000, ')'),
      std::string(20000, '"'),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "-(";
        return s + "a";
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "not a or ";
        return s;
      }(),
  };
  for (const std::string& text : texts) {
    ASSERT_NO_FATAL_FAILURE(check(text, parse::parse_query(text, table), "advanced"));
    ASSERT_NO_FATAL_FAILURE(check(text, plain::parse_plain(text), "plain"));
  }
}

}  // namespace
}  // namespace quillstow::search
