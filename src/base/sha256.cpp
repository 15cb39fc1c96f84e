/*
 * Wraps an OpenSSL digest context that each Sha256 object owns alone: data goes in through update,
 * and digest or hex_digest closes the hash. A failed OpenSSL call aborts the process, so callers
 * have no error to handle.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace quillstow {

std::string to_hex(const unsigned char* data, std::size_t len) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    // High nibble first: byte 0xA5 becomes "a5".
    out[2 * i] = hex[data[i] >> 4];
    out[2 * i + 1] = hex[data[i] & 0x0F];
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

// The source keeps a null context, which its destructor can still pass to EVP_MD_CTX_free; it
// cannot hash again until another Sha256 is moved into it.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(const void* data, std::size_t len) {
  if (len > 0 && EVP_DigestUpdate(ctx_, data, len) != 1) std::abort();
}

std::string Sha256::hex_digest() {
  const auto out = digest();
  return to_hex(out.data(), out.size());
}

std::array<std::uint8_t, 32> Sha256::digest() {
  std::array<std::uint8_t, 32> out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

}  // namespace quillstow
