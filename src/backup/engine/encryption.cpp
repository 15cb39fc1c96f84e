#include "backup/engine/encryption.hpp"

#include "audit/audit_emit.hpp"
#include "backup/engine/generations.hpp"
#include "backup/envelope/key_wrap.hpp"
#include "backup/format/check_object_key.hpp"
#include "backup/transport/declaration_read.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {

std::expected<std::optional<EncryptionDeclaration>, FileServiceError> read_encryption_declaration(
    BackupTransport& transport) {
  if (auto key = check_object_key(envelope::kDeclarationKey); !key) return std::unexpected(key.error());
  return envelope::read_encryption_declaration(transport);
}

std::expected<std::unique_ptr<EnvelopeTransport>, FileServiceError> establish_encryption(
    std::unique_ptr<BackupTransport> transport, ByteSpan passphrase, envelope::SecretKey data_key,
    const envelope::KdfCosts& costs) {
  // `data_key` wipes itself when it goes out of scope on every failure below; on success the
  // view holds its own copy and this one is wiped all the same.
  if (costs.m_cost_kib > envelope::kPortabilityFloorKib)
    return std::unexpected(
        fse::BackupEncryptionUnportableParameters{costs.m_cost_kib, envelope::kPortabilityFloorKib});

  auto existing = read_encryption_declaration(*transport);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected(fse::BackupEncryptionAlreadyEstablished{});

  auto listing = list_generations(*transport);
  if (!listing) return std::unexpected(listing.error());
  if (!listing->manifests.empty()) return std::unexpected(fse::BackupEncryptionDestinationNotEmpty{});

  EncryptionDeclaration written = envelope::established_declaration();
  written.kdf.m_cost_kib = costs.m_cost_kib;
  written.kdf.t_cost = costs.t_cost;
  written.kdf.p_cost = costs.p_cost;
  if (auto wrapped = envelope::wrap_data_key(written, passphrase, data_key); !wrapped)
    return std::unexpected(wrapped.error());

  if (auto key = check_object_key(envelope::kDeclarationKey); !key) return std::unexpected(key.error());
  if (auto put = transport->put_object(envelope::kDeclarationKey, written.serialize()); !put)
    return std::unexpected(put.error());
  audit_emit::emit(audit_emit::bundle_lifecycle, "backup_key_established",
                   {{"destination_id", transport->destination_id()},
                    {"kdf", envelope::kKdfId},
                    {"aead", envelope::kAeadId},
                    {"m_cost_kib", costs.m_cost_kib}});

  auto stored = read_encryption_declaration(*transport);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(fse::BackupEncryptionStateMismatch{"not encrypted", "encrypted"});
  // Another process that established this destination at the same moment put its own salt
  // and wrapped key after ours: ours is gone, and the key we hold opens nothing there.
  if ((*stored)->kdf.salt != written.kdf.salt || (*stored)->wrapped_dek != written.wrapped_dek)
    return std::unexpected(fse::BackupEncryptionAlreadyEstablished{});
  auto chunk_bytes = envelope::check_declaration(**stored);
  if (!chunk_bytes) return std::unexpected(chunk_bytes.error());
  return std::make_unique<EnvelopeTransport>(std::move(transport), data_key, *chunk_bytes);
}

}  // namespace quillstow::backup::engine
