// SHA-256 as 64 lower-case hexadecimal digits (blob names, archive digests, snapshots).
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillstow {

std::string sha256_hex(std::string_view bytes);

// Incremental hashing for streams and large files.
class Sha256 {
public:
  Sha256();
  void update(const void* data, std::size_t len);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  std::string hex_digest();  // finishes the hash; call once
  std::array<std::uint8_t, 32> digest();  // finishes the hash; call once

private:
  crypto_hash_sha256_state st_;
};

std::string to_hex(const unsigned char* data, std::size_t len);

}  // namespace quillstow
