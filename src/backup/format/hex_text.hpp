// Hexadecimal text of the paired host's secrets and pins: strict pair decoding with the
// decoder's own refusal words, shared by the secret and pin readers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::backup::hex_text {

// Digit pairs in either case, byte by byte: "Odd number of digits" when the length is odd
// (checked first), else "Invalid character 'c' at position N" for the first byte that is not
// a digit, the byte shown as a character with control characters escaped.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace quillstow::backup::hex_text
