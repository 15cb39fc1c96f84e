// A 32-byte key held in memory (data keys, key-encryption keys): wiped before its storage is
// released, compared in constant time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillstow::envelope {

inline constexpr std::size_t kKeyBytes = 32;

class SecretKey {
 public:
  SecretKey() { bytes_.fill(0); }
  // Takes the first 32 bytes of `bytes`, which must hold at least that many.
  explicit SecretKey(std::span<const std::uint8_t> bytes);
  SecretKey(const SecretKey& other) = default;
  SecretKey& operator=(const SecretKey& other) = default;
  ~SecretKey();

  std::span<const std::uint8_t, kKeyBytes> bytes() const { return bytes_; }
  std::span<std::uint8_t, kKeyBytes> bytes() { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }

  // Fresh from the secure random source.
  static SecretKey random();

  friend bool operator==(const SecretKey& a, const SecretKey& b);

 private:
  std::array<std::uint8_t, kKeyBytes> bytes_;
};

// Overwrites a buffer of secret material with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::span<char> bytes);

}  // namespace quillstow::envelope
