// The data key wrapped under the passphrase: sealing and opening the 72 wrapped bytes, the
// unwrap of a declaration, and the wrapping steps of establishing and rewrapping.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "backup/envelope/encryption_declaration.hpp"
#include "backup/envelope/envelope_error.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::envelope {

inline constexpr std::size_t kWrappedKeyBytes = 72;  // nonce, sealed key, tag
inline constexpr std::size_t kSaltBytes = 16;

using WrappedKey = std::array<std::uint8_t, kWrappedKeyBytes>;

// A fresh 24-byte nonce, then the data key sealed under the key-encryption key; cannot fail.
WrappedKey seal_key(const SecretKey& kek, const SecretKey& data_key);

// The data key, or WrongKey for anything that does not open to exactly 32 bytes.
std::expected<SecretKey, EnvelopeFault> open_wrapped_key(const SecretKey& kek, ByteSpan wrapped);

// Checks the declaration, derives the key-encryption key from `passphrase` (bytes unchanged)
// and opens `wrapped_dek`. Costs beyond what any declaration of ours holds (more than the
// portability floor, more than 64 passes) are refused before anything is derived.
std::expected<SecretKey, FileServiceError> unwrap_data_key(const EncryptionDeclaration& d,
                                                           ByteSpan passphrase);

// Wraps `data_key` under `passphrase` with the costs `d.kdf` names, writing a fresh `salt` and
// the new `wrapped_dek` into `d`. Establishing and rewrapping both come here; `d` is unchanged
// on failure (BackupEncryptionUnportableParameters first, then malformed costs).
std::expected<void, FileServiceError> wrap_data_key(EncryptionDeclaration& d, ByteSpan passphrase,
                                                    const SecretKey& data_key);

}  // namespace quillstow::envelope
