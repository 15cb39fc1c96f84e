/*
 * Decodes hexadecimal text strictly, two digits to a byte, and words the refusals itself. The
 * first bad byte ends the decoding and no partial result is returned. No separator is skipped
 * here, so a caller that allows them has to remove them first.
 */
#include "backup/format/hex_text.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace quillstow::backup::hex_text {

namespace {

// -1 lies outside the digit values 0 to 15, so callers test for a negative result.
int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte as the character of the same number, quoted and escaped like a debug form.
std::string quoted_char(unsigned char c) {
  std::string out = "'";
  switch (c) {
    case '\0':
      out += "\\0";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      } else {
        utf8::append(out, static_cast<char32_t>(c));
      }
  }
  return out + "'";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  // The even length checked above keeps `text[i + 1]` in range.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit_value(static_cast<unsigned char>(text[i]));
    if (hi < 0)
      return std::unexpected("Invalid character " + quoted_char(static_cast<unsigned char>(text[i])) +
                             " at position " + std::to_string(i));
    const int lo = digit_value(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0)
      return std::unexpected("Invalid character " + quoted_char(static_cast<unsigned char>(text[i + 1])) +
                             " at position " + std::to_string(i + 1));
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace quillstow::backup::hex_text
