// The quoted debug form of a text, as diagnostic output writes texts: inside double quotes,
// with `\"`, `\\`, `\n`, `\r`, `\t`, `\0` and `\u{hex}` for other non-printable characters.
#pragma once

#include <string>
#include <string_view>

namespace quillstow {

// Characters that the debug form writes as `\u{hex}`: controls, the line and paragraph
// separators and the invisible format characters.
bool is_non_printable(char32_t c);

std::string debug_quote(std::string_view text);

}  // namespace quillstow
