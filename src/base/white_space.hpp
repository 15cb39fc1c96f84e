// The Unicode White_Space property, which several text rules (audit field quoting, name
// trimming) are written against.
#pragma once

#include <string_view>

namespace quillstow {

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether UTF-8 text holds at least one White_Space character (ill-formed bytes are not).
bool contains_white_space(std::string_view text);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace quillstow
