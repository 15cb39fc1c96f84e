/*
 * Steps back from the last byte to the start of the last character, then appends that character
 * plus one to the untouched bytes before it.
 */
#include "search/prefix_upper_bound.hpp"

#include "base/utf8.hpp"

namespace quillstow::search::index {

std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  if (prefix.empty() || !utf8::is_valid(prefix)) return std::nullopt;
  std::size_t last = prefix.size() - 1;
  while (!utf8::is_boundary(prefix, last)) --last;
  const char32_t cp = utf8::decode(prefix, last)->cp;
  if (cp == 0xD7FF || cp == 0x10FFFF) return std::nullopt;
  std::string out(prefix.substr(0, last));
  utf8::append(out, cp + 1);
  return out;
}

}  // namespace quillstow::search::index
