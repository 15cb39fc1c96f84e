// XChaCha20-Poly1305 (IETF) sealing and opening in place: the one primitive under the chunks
// of sealed objects and the wrapped data key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"

namespace quillstow::envelope {

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// Encrypts the first `plain_len` bytes of `buf` in place and writes the tag right after them;
// `buf` must hold at least plain_len + 16 bytes. Associated data is empty everywhere in the
// product; the parameter is there so that published vectors can be checked.
void seal_in_place(const SecretKey& key, const Nonce& nonce, MutableByteSpan buf, std::size_t plain_len,
                   ByteSpan associated = {});

// Authenticates `sealed` (ciphertext then tag, at least 16 bytes) and, when it is genuine,
// decrypts the ciphertext in place into its first sealed.size() - 16 bytes. Nothing is
// decrypted when authentication fails.
[[nodiscard]] bool open_in_place(const SecretKey& key, const Nonce& nonce, MutableByteSpan sealed,
                                 ByteSpan associated = {});

}  // namespace quillstow::envelope
