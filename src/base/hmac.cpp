/*
 * Computes the MAC with libsodium's multi-part calls, whose init accepts a key of any length.
 */
#include "base/hmac.hpp"

#include <sodium.h>

namespace quillstow::hmac {

Mac sha256(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  Mac out{};
  crypto_auth_hmacsha256_final(&st, out.data());
  // The state derives from the key, so it is wiped; a plain memset on a dying local could be
  // optimised away.
  sodium_memzero(&st, sizeof st);
  return out;
}

}  // namespace quillstow::hmac
