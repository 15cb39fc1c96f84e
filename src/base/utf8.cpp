/*
 * Decodes, repairs and counts UTF-8 around one table of lead bytes, lead_info. decode uses it to
 * accept a sequence, and ill_formed_length uses it to measure how much of a refused one to step
 * over; the lossy loops advance by one or the other. count_chars and first_chars look only at the
 * top two bits of each byte and validate nothing.
 */
#include "base/utf8.hpp"

namespace quillstow::utf8 {
namespace {

// Bounds of the second byte for each lead byte, per the table of well-formed sequences.
struct Lead {
  int len;
  unsigned char lo, hi;
};

// The narrowed ranges shut out what the bit layout alone would let through: overlong forms after
// E0 and F0, surrogates after ED, values above U+10FFFF after F4. C0, C1, F5 to FF and
// continuation bytes cannot lead.
std::optional<Lead> lead_info(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (b == 0xE0) return Lead{3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return Lead{3, 0x80, 0xBF};
  if (b == 0xED) return Lead{3, 0x80, 0x9F};
  if (b == 0xF0) return Lead{4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (b == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

}  // namespace

std::optional<Decoded> decode(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return Decoded{b0, 1};
  auto lead = lead_info(b0);
  if (!lead || pos + lead->len > s.size()) return std::nullopt;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  if (b1 < lead->lo || b1 > lead->hi) return std::nullopt;
  // The mask keeps the lead byte's payload bits, 0x0F for a three-byte sequence. E2 82 AC builds
  // up as 0x2, 0x82, 0x20AC.
  char32_t cp = b0 & (0xFF >> (lead->len + 1));
  cp = (cp << 6) | (b1 & 0x3F);
  for (int i = 2; i < lead->len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Decoded{cp, static_cast<std::size_t>(lead->len)};
}

// Meant for a `pos` inside the text where decode returned nothing; s[pos] is read without a bounds
// check. E2 82 before "A" gives 2, so the "A" survives; ED A0 gives 1, as A0 is outside the range
// for ED.
std::size_t ill_formed_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  auto lead = lead_info(b0);
  if (!lead) return 1;
  std::size_t n = 1;
  if (pos + 1 >= s.size()) return n;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  if (b1 < lead->lo || b1 > lead->hi) return n;
  ++n;
  for (int i = 2; i < lead->len && pos + i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) break;
    ++n;
  }
  return n;
}

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode(s, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto d = decode(bytes, i)) {
      out.append(bytes.substr(i, d->len));
      i += d->len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += ill_formed_length(bytes, i);
    }
  }
  return out;
}

// `cp` must be a scalar value; surrogates and values above U+10FFFF are not checked for.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::size_t count_chars_lossy(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto d = decode(s, i);
    i += d ? d->len : ill_formed_length(s, i);
  }
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cut falls on the lead byte of character n + 1, so character n keeps its continuation
    // bytes. With n = 2, "a€b" is cut at byte 4.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  }
  return s;
}

}  // namespace quillstow::utf8
