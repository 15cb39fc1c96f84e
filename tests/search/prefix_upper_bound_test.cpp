#include "search/prefix_upper_bound.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillstow::search::index {
namespace {

TEST(PrefixUpperBound, NextScalarValueOfTheLastCharacter) {
  struct Case {
    std::string prefix;
    std::optional<std::string> bound;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"node:abc#", "node:abc$"},
      {"a", "b"},
      {"\x7f", "\xc2\x80"},                    // U+007F -> U+0080 grows to two bytes
      {"x\xdf\xbf", "x\xe0\xa0\x80"},          // U+07FF -> U+0800
      {"x\xed\x9f\xbf", std::nullopt},         // U+D7FF: the next value is a surrogate
      {"x\xee\x80\x80", "x\xee\x80\x81"},      // U+E000 -> U+E001
      {"x\xef\xbf\xbf", "x\xf0\x90\x80\x80"},  // U+FFFF -> U+10000
      {"x\xf4\x8f\xbf\xbf", std::nullopt},     // U+10FFFF: no carry into "x"
      {"caf\xc3\xa9", "caf\xc3\xaa"},          // é -> ê
      {"a\xff", std::nullopt},                 // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_upper_bound(c.prefix), c.bound) << testing::PrintToString(c.prefix);
  }
}

// Every text that starts with the prefix sorts (bytewise, as SQLite compares TEXT) at or above
// the prefix and below the bound; the bound itself and the prefix's next sibling do not.
TEST(PrefixUpperBound, BoundsExactlyTheTextsWithThePrefix) {
  const std::string prefix = "node:0195#";
  const std::string bound = *prefix_upper_bound(prefix);
  for (const std::string inside : {"node:0195#", "node:0195#k", "node:0195#\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(inside >= prefix && inside < bound) << inside;
  }
  for (const std::string outside : {"node:0195", "node:0195$", "node:01950#k", "node:0195\xc2\x80"}) {
    EXPECT_FALSE(outside >= prefix && outside < bound) << outside;
  }
}

}  // namespace
}  // namespace quillstow::search::index
