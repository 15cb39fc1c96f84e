/*
 * Renders UTF-8 text as one quoted line. debug_quote decodes a code point at a time and writes a
 * short escape, a hex escape where is_non_printable says so, or the original bytes.
 */
#include "base/debug_text.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace quillstow {

bool is_non_printable(char32_t c) {
  // The range below 0x20 includes tab and newline, but debug_quote handles those before it asks
  // here.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto d = utf8::decode(text, i);
    if (!d) {  // ill-formed bytes: show them as the replacement character
      out += "\xEF\xBF\xBD";
      // One replacement character stands for the whole ill-formed stretch; the loop advances only
      // if this length is at least 1.
      i += utf8::ill_formed_length(text, i);
      continue;
    }
    switch (d->cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_non_printable(d->cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(d->cp));
          out += buf;
        } else {
          out.append(text.substr(i, d->len));
        }
    }
    i += d->len;
  }
  out += '"';
  return out;
}

}  // namespace quillstow
