/*
 * Wraps libsodium's detached XChaCha20-Poly1305 calls so that ciphertext and tag share one buffer.
 * Sealing puts the tag at plain_len, and opening finds it by counting back from the end, so the
 * span given to open_in_place must end exactly at the tag.
 */
#include "backup/envelope/aead.hpp"

#include <sodium.h>

#include <cassert>
#include <cstdlib>

namespace quillstow::envelope {

// A nonce must not be used twice with the same key.
void seal_in_place(const SecretKey& key, const Nonce& nonce, MutableByteSpan buf, std::size_t plain_len,
                   ByteSpan associated) {
  assert(buf.size() >= plain_len + kTagBytes);
  unsigned long long tag_len = 0;
  // The detached form writes the ciphertext over the plaintext, which libsodium allows.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(buf.data(), buf.data() + plain_len, &tag_len,
                                                      buf.data(), plain_len, associated.data(),
                                                      associated.size(), nullptr, nonce.data(), key.data());
}

bool open_in_place(const SecretKey& key, const Nonce& nonce, MutableByteSpan sealed, ByteSpan associated) {
  // Without this test the subtraction below would wrap around. A 40-byte input gives n = 24, with
  // the tag at offset 24.
  if (sealed.size() < kTagBytes) return false;
  const std::size_t n = sealed.size() - kTagBytes;
  return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
             sealed.data(), nullptr, sealed.data(), n, sealed.data() + n, associated.data(),
             associated.size(), nonce.data(), key.data()) == 0;
}

}  // namespace quillstow::envelope
