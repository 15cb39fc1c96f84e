// The framing of a sealed object: the random nonce prefix, the chunk nonces made from it, and
// the sealed size of a plaintext.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "backup/envelope/aead.hpp"

namespace quillstow::envelope {

inline constexpr std::size_t kPrefixBytes = 19;
using NoncePrefix = std::array<std::uint8_t, kPrefixBytes>;
// The largest index a chunk that is not the last may carry.
inline constexpr std::uint32_t kMaxNonLastIndex = 0xFFFFFFFEu;

// The prefix, the chunk index big-endian, then 1 for the last chunk and 0 for any other.
Nonce chunk_nonce(const NoncePrefix& prefix, std::uint32_t index, bool last);

// n + 19 + 16 × max(1, ⌈n / c⌉).
std::uint64_t sealed_size(std::uint64_t plain_bytes, std::uint32_t chunk_bytes);

}  // namespace quillstow::envelope
