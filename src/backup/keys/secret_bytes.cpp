/*
 * Owns a secret in a heap buffer of exactly its size and zeroes it on release. Copies get a buffer
 * of their own, while moves hand the buffer over and leave the source empty, so its destructor has
 * nothing to wipe.
 */
#include "backup/keys/secret_bytes.hpp"

#include <sodium.h>

#include <cstring>
#include <string>
#include <utility>

namespace quillstow {

SecretBytes::SecretBytes(std::string_view bytes) : size_(bytes.size()) {
  if (size_ == 0) return;
  data_ = new char[size_];
  std::memcpy(data_, bytes.data(), size_);
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes)
    : SecretBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // The copy is made first, so a failed allocation leaves the old secret in place.
  if (this != &other) *this = SecretBytes(other);
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::wipe() {
  if (data_) {
    // Unlike a plain memset before delete, this call is not optimised away.
    sodium_memzero(data_, size_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

void wipe_text(std::string& text) {
  // The whole allocation: a shorter text may sit in a buffer that once held a longer one.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace quillstow
