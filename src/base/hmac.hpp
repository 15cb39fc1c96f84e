// HMAC-SHA-256 over byte strings of any length (object-name keys, request signatures).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillstow::hmac {

using Mac = std::array<std::uint8_t, 32>;

// Keys longer than the 64-byte block are hashed first, as RFC 2104 requires.
Mac sha256(std::string_view key, std::string_view message);

}  // namespace quillstow::hmac
