// Secret bytes in memory (passphrases, credential texts, shared secrets): an owned buffer
// whose whole allocation is overwritten with zeros before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillstow {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes);
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::string_view view() const { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.view() == b.view(); }

 private:
  void wipe();
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Overwrites the bytes of a text that held a secret (a decoder's copy, a buffer of a library).
void wipe_text(std::string& text);

}  // namespace quillstow
