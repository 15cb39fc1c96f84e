/*
 * Converts between bytes and base32 characters in groups of 40 bits, five bytes to eight
 * characters, and computes the checksums over them. Both conversions collect a group in one 64-bit
 * integer, first byte or value highest; line_check builds on crc24.
 */
#include "backup/recovery/code_alphabet.hpp"

#include <cassert>

namespace quillstow::recovery {

std::optional<std::uint8_t> decode_char(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'I' || c == 'L') return 1;
  if (c == 'O') return 0;
  // The position in the alphabet is the value: 'A' gives 10 and 'Z' 31.
  const auto at = kAlphabet.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint8_t>(at);
}

void encode_base32(std::span<const std::uint8_t> bytes, std::string& out) {
  assert(bytes.size() % 5 == 0);
  for (std::size_t i = 0; i + 5 <= bytes.size(); i += 5) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 5; ++k) v = (v << 8) | bytes[i + k];
    for (int shift = 35; shift >= 0; shift -= 5) out += kAlphabet[(v >> shift) & 31];
  }
}

void unpack_5bit(std::span<const std::uint8_t> values, std::span<std::uint8_t> out) {
  assert(values.size() % 8 == 0 && out.size() >= values.size() / 8 * 5);
  for (std::size_t g = 0; g * 8 < values.size(); ++g) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 8; ++k) v = (v << 5) | (values[g * 8 + k] & 31u);
    // The shifts run 32, 24, 16, 8, 0, and the cast keeps the low eight bits of each.
    for (std::size_t k = 0; k < 5; ++k) out[g * 5 + k] = static_cast<std::uint8_t>(v >> (32 - 8 * k));
  }
}

std::uint32_t crc24(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xB704CE;
  for (std::uint8_t b : bytes) {
    crc ^= std::uint32_t{b} << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// Putting the position before the values lets a line in the wrong place be caught. Of the CRC only
// the low ten bits are used, bits 9 to 5 first.
std::array<std::uint8_t, 2> line_check(std::uint8_t position, std::span<const std::uint8_t, 8> values) {
  std::array<std::uint8_t, 9> msg{};
  msg[0] = position;
  for (std::size_t i = 0; i < 8; ++i) msg[i + 1] = values[i];
  const std::uint32_t crc = crc24(msg);
  return {static_cast<std::uint8_t>((crc >> 5) & 31), static_cast<std::uint8_t>(crc & 31)};
}

}  // namespace quillstow::recovery
