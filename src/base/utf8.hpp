// UTF-8 decoding: strict stepping over code points and lossy repair of ill-formed bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillstow::utf8 {

// The code point that starts at `pos` and its length in bytes, or nothing when the bytes
// there are not a well-formed UTF-8 sequence (overlongs, surrogates and values above
// U+10FFFF are ill-formed).
struct Decoded {
  char32_t cp;
  std::size_t len;
};
std::optional<Decoded> decode(std::string_view s, std::size_t pos);

// Length of the maximal prefix at `pos` that could start a well-formed sequence (at least 1).
// Each such maximal subpart is replaced by one U+FFFD when decoding lossily.
std::size_t ill_formed_length(std::string_view s, std::size_t pos);

bool is_valid(std::string_view s);

// Well-formed UTF-8 text in which each maximal ill-formed subsequence of `bytes` became one
// U+FFFD REPLACEMENT CHARACTER.
std::string decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

// Characters of UTF-8 text counted by their lead bytes (every byte that is not a continuation
// byte): the number of scalar values in well-formed text.
std::size_t count_chars(std::string_view s);
// Characters as lossy decoding reads them: each maximal ill-formed subpart counts as one.
std::size_t count_chars_lossy(std::string_view s);
// The prefix holding the first `n` characters, cut only before a lead byte, so that it never
// splits a well-formed sequence; the whole text when it has no more than `n`.
std::string_view first_chars(std::string_view s, std::size_t n);

// True when `pos` is 0, the end, or the first byte of a code point.
inline bool is_boundary(std::string_view s, std::size_t pos) {
  return pos == 0 || pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

}  // namespace quillstow::utf8
