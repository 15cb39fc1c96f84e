// SHA-256 as 64 lower-case hexadecimal digits (blob names, archive digests, snapshots).
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillstow {

std::string sha256_hex(std::string_view bytes);

// Incremental hashing for streams and large files, through OpenSSL, which uses the processor's
// SHA instructions where it has them.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t len);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  std::string hex_digest();               // finishes the hash; call once
  std::array<std::uint8_t, 32> digest();  // finishes the hash; call once

 private:
  evp_md_ctx_st* ctx_;
};

std::string to_hex(const unsigned char* data, std::size_t len);

}  // namespace quillstow
