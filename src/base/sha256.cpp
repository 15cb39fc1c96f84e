#include "base/sha256.hpp"

namespace quillstow {

std::string to_hex(const unsigned char* data, std::size_t len) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    out[2 * i] = hex[data[i] >> 4];
    out[2 * i + 1] = hex[data[i] & 0x0F];
  }
  return out;
}

Sha256::Sha256() {
  // sodium_init is idempotent and thread-safe; once per process is enough.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  crypto_hash_sha256_init(&st_);
}

void Sha256::update(const void* data, std::size_t len) {
  crypto_hash_sha256_update(&st_, static_cast<const unsigned char*>(data), len);
}

std::string Sha256::hex_digest() {
  const auto out = digest();
  return to_hex(out.data(), out.size());
}

std::array<std::uint8_t, 32> Sha256::digest() {
  std::array<std::uint8_t, 32> out;
  crypto_hash_sha256_final(&st_, out.data());
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

}  // namespace quillstow
