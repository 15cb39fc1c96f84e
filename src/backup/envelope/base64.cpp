/*
 * Encodes bytes three at a time into four characters, and decodes by collecting six bits per
 * character until a byte is full. Both directions rest on kAlphabet, from which the decoding table
 * is built at compile time.
 */
#include "backup/envelope/base64.hpp"

#include <array>

#include "file_errors/backup_errors.hpp"

namespace quillstow::envelope {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six-bit value, or to -1 when it is outside the alphabet. The index is
// cast to unsigned char because a plain char may be negative.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

std::string encode_base64(ByteSpan bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and "==", two give three and "=". The single byte 0x4D
    // becomes "TQ==".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, FileServiceError> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t pending = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') continue;
    const std::int8_t v = kValues[static_cast<unsigned char>(c)];
    if (v < 0)
      return std::unexpected(
          fse::BackupEncryptionDeclarationInvalid{"declaration contains malformed base64"});
    // At most 6 bits wait here before a character adds its own, so pending never exceeds 12 bits.
    // For "TQ", T leaves 6 bits and Q makes 12; the upper 8 go out as 0x4D and the lower 4 stay
    // masked in pending.
    pending = (pending << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(pending >> bits));
      pending &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace quillstow::envelope
