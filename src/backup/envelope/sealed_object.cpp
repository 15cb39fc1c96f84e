/*
 * Computes the chunk nonces and sealed sizes on which sealing and opening must agree.
 */
#include "backup/envelope/sealed_object.hpp"

#include <algorithm>

namespace quillstow::envelope {

Nonce chunk_nonce(const NoncePrefix& prefix, std::uint32_t index, bool last) {
  Nonce n;
  std::copy(prefix.begin(), prefix.end(), n.begin());
  // Index 258 is written as 0, 0, 1, 2.
  n[19] = static_cast<std::uint8_t>(index >> 24);
  n[20] = static_cast<std::uint8_t>(index >> 16);
  n[21] = static_cast<std::uint8_t>(index >> 8);
  n[22] = static_cast<std::uint8_t>(index);
  n[23] = last ? 1 : 0;
  return n;
}

std::uint64_t sealed_size(std::uint64_t plain_bytes, std::uint32_t chunk_bytes) {
  // Rounds up, so `chunk_bytes` must not be 0: 10 bytes in chunks of 4 make 3 chunks and 10 + 19 +
  // 48 = 77 sealed bytes.
  const std::uint64_t chunks = std::max<std::uint64_t>(1, (plain_bytes + chunk_bytes - 1) / chunk_bytes);
  return plain_bytes + kPrefixBytes + kTagBytes * chunks;
}

}  // namespace quillstow::envelope
