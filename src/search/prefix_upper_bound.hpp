// The smallest text above every text that starts with a given prefix: the upper end of the
// half-open source-id ranges by which index rows of one item are found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillstow::search::index {

// `prefix` with its last Unicode scalar value replaced by the next one ("K#" gives "K$").
// None for an empty text, for a last value of U+D7FF or U+10FFFF (no next scalar value, and no
// carry into earlier characters), and for text that is not well-formed UTF-8.
std::optional<std::string> prefix_upper_bound(std::string_view prefix);

}  // namespace quillstow::search::index
