/*
 * Seals a data key under a passphrase and opens it again. Both directions take the costs from the
 * declaration, derive a key-encryption key from passphrase and salt, and use that key on the
 * wrapped record. The costs are judged before the derivation, because they set how much memory and
 * time it takes. No state is kept between calls; what a wrap produces goes back into the caller's
 * declaration.
 */
#include "backup/envelope/key_wrap.hpp"

#include <algorithm>
#include <vector>

#include "backup/envelope/aead.hpp"
#include "backup/envelope/base64.hpp"
#include "backup/envelope/key_derivation.hpp"
#include "base/random.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::envelope {
namespace {

FileServiceError malformed() { return declaration_error(EnvelopeFault::Malformed); }

KdfCosts costs_of(const KdfDeclaration& k) { return {k.m_cost_kib, k.t_cost, k.p_cost}; }

}  // namespace

WrappedKey seal_key(const SecretKey& kek, const SecretKey& data_key) {
  WrappedKey out;
  Nonce nonce;
  random_fill(nonce.data(), nonce.size());
  std::copy(nonce.begin(), nonce.end(), out.begin());
  // The body is what follows the 24-byte nonce: 32 bytes of key, then 16 that receive the tag,
  // which makes 72 in all.
  const MutableByteSpan body(out.data() + kNonceBytes, kKeyBytes + kTagBytes);
  std::copy_n(data_key.data(), kKeyBytes, body.begin());
  seal_in_place(kek, nonce, body, kKeyBytes);
  return out;
}

std::expected<SecretKey, EnvelopeFault> open_wrapped_key(const SecretKey& kek, ByteSpan wrapped) {
  // Under 24 + 16 = 40 bytes, the copies and the tag subtraction below would run out of range.
  // Exactly 40 bytes pass here but leave `plain` at 0, which the length test refuses.
  if (wrapped.size() < kNonceBytes + kTagBytes) return std::unexpected(EnvelopeFault::WrongKey);
  Nonce nonce;
  std::copy_n(wrapped.begin(), kNonceBytes, nonce.begin());
  std::vector<std::uint8_t> body(wrapped.begin() + kNonceBytes, wrapped.end());
  const bool opened = open_in_place(kek, nonce, body);
  const std::size_t plain = body.size() - kTagBytes;
  // The result starts as WrongKey and there is no early return, so `body`, which holds the bare
  // key after a successful open, is wiped on both outcomes.
  std::expected<SecretKey, EnvelopeFault> out = std::unexpected(EnvelopeFault::WrongKey);
  if (opened && plain == kKeyBytes) out = SecretKey(body);
  wipe(body);
  return out;
}

std::expected<SecretKey, FileServiceError> unwrap_data_key(const EncryptionDeclaration& d,
                                                           ByteSpan passphrase) {
  if (auto c = check_declaration(d); !c) return std::unexpected(c.error());
  if (d.key_naming.scheme != kKeyNamingScheme)
    return std::unexpected(fse::BackupEncryptionDeclarationInvalid{key_naming_reason(d.key_naming.scheme)});
  if (d.kdf.id != kKdfId || d.kdf.version != kKdfVersion)
    return std::unexpected(
        fse::BackupEncryptionDeclarationInvalid{unsupported_kdf_reason(d.kdf.id, d.kdf.version)});
  auto salt = decode_base64(d.kdf.salt);
  if (!salt) return std::unexpected(salt.error());
  auto wrapped = decode_base64(d.wrapped_dek);
  if (!wrapped) return std::unexpected(wrapped.error());
  const KdfCosts costs = costs_of(d.kdf);
  if (!costs_acceptable(costs) || costs.m_cost_kib > kPortabilityFloorKib || costs.t_cost > kMaxUnwrapTCost)
    return std::unexpected(malformed());
  auto kek = derive_key_encryption_key(passphrase, *salt, costs);
  // Parameters the library refuses count as a malformed declaration, not as a wrong passphrase.
  if (!kek) return std::unexpected(malformed());
  auto key = open_wrapped_key(*kek, *wrapped);
  if (!key) return std::unexpected(declaration_error(key.error()));
  return std::move(*key);
}

std::expected<void, FileServiceError> wrap_data_key(EncryptionDeclaration& d, ByteSpan passphrase,
                                                    const SecretKey& data_key) {
  const KdfCosts costs = costs_of(d.kdf);
  if (costs.m_cost_kib > kPortabilityFloorKib)
    return std::unexpected(fse::BackupEncryptionUnportableParameters{costs.m_cost_kib, kPortabilityFloorKib});
  std::array<std::uint8_t, kSaltBytes> salt;
  random_fill(salt.data(), salt.size());
  if (!costs_acceptable(costs)) return std::unexpected(malformed());
  auto kek = derive_key_encryption_key(passphrase, salt, costs);
  if (!kek) return std::unexpected(malformed());
  const WrappedKey wrapped = seal_key(*kek, data_key);
  // The declaration is touched only after the last step that can answer an error. The salt and the
  // wrapped key must change together: a new salt beside an old `wrapped_dek` would derive a key
  // that does not open it.
  d.kdf.salt = encode_base64(salt);
  d.wrapped_dek = encode_base64(wrapped);
  return {};
}

}  // namespace quillstow::envelope
