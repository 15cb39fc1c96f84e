// The plain search box: words in, a guess at what they mean out (patterns, one date, kinds of
// thing, and every other word as text or tag), each guess reported as a diagnostic.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "search/query_tree.hpp"

namespace quillstow::search::plain {

inline constexpr std::size_t max_plain_words = 1024;

// Never fails: every problem is a diagnostic, and `query` is none when nothing is left.
ParseOutcome parse_plain(std::string_view text);

// "jan" / "january" ... "dec" / "december" (already lower-cased) to 1 to 12.
std::optional<unsigned> month_number(std::string_view lower);

// The character that starts at byte `offset` and its length in bytes; none at the end of the
// text. An ill-formed stretch reads as one U+FFFD of its own length.
struct NextChar {
  char32_t cp;
  std::size_t len;
};
std::optional<NextChar> next_char(std::string_view text, std::size_t offset);

}  // namespace quillstow::search::plain
