/*
 * Both functions step through the text with utf8::decode but treat ill-formed bytes differently:
 * the search skips them, while trimming stops there and keeps them.
 */
#include "base/white_space.hpp"

#include "base/utf8.hpp"

namespace quillstow {

bool contains_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto d = utf8::decode(text, i);
    if (!d) {
      ++i;
      continue;
    }
    if (is_white_space(d->cp)) return true;
    i += d->len;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = utf8::decode(text, begin);
    if (!d || !is_white_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && !utf8::is_boundary(text, start)) --start;
    auto d = utf8::decode(text, start);
    // The character must reach exactly to `end`. For a space followed by a stray 0x80, `start`
    // lands on the space, whose one byte falls short, so trimming stops.
    if (!d || start + d->len != end || !is_white_space(d->cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quillstow
