// The code alphabet shared by recovery codes and pairing codes: Crockford base32 characters,
// their 5-bit packing, CRC-24/OpenPGP and the per-line check characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillstow::recovery {

inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// A character's value 0 to 31: lower case folds to upper, I and L read as 1, O as 0; U and
// anything outside the alphabet are none.
std::optional<std::uint8_t> decode_char(char c);

// Appends the characters of `bytes` (a multiple of five) to `out`, RFC 4648 bit order.
void encode_base32(std::span<const std::uint8_t> bytes, std::string& out);

// Joins 5-bit values (a multiple of eight) most significant first into bytes written to `out`
// (which must hold values.size() / 8 × 5 bytes).
void unpack_5bit(std::span<const std::uint8_t> values, std::span<std::uint8_t> out);

// CRC-24/OpenPGP (RFC 4880): polynomial 0x864CFB, initial 0xB704CE, no reflection.
std::uint32_t crc24(std::span<const std::uint8_t> bytes);

// The two check values of a code line at zero-based `position` carrying `values`.
std::array<std::uint8_t, 2> line_check(std::uint8_t position, std::span<const std::uint8_t, 8> values);

}  // namespace quillstow::recovery
