/*
 * Creates, compares and erases keys, leaving the zeroing and the comparison to libsodium because
 * ordinary code for either can be optimised into something that leaks.
 */
#include "backup/envelope/secret_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <cassert>

#include "base/random.hpp"

namespace quillstow::envelope {

SecretKey::SecretKey(std::span<const std::uint8_t> bytes) {
  // The length is the caller's duty, since NDEBUG builds drop this test; `open_wrapped_key`
  // compares it with `kKeyBytes` first.
  assert(bytes.size() >= kKeyBytes);
  std::copy_n(bytes.begin(), kKeyBytes, bytes_.begin());
}

SecretKey::~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

SecretKey SecretKey::random() {
  SecretKey k;
  random_fill(k.data(), kKeyBytes);
  return k;
}

bool operator==(const SecretKey& a, const SecretKey& b) {
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), kKeyBytes) == 0;
}

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}
void wipe(std::span<char> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace quillstow::envelope
