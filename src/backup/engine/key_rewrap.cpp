/*
 * Changes which passphrase opens an encrypted destination, and tests whether a recovery code
 * belongs to one. Rotation reads the stored declaration, wraps the same data key again, proves the
 * new text opens, stores it and reads it back. Import fetches one sealed manifest and tries to
 * open it with the candidate key, so it needs both a manifest and a declaration to reach a
 * verdict. Both report their outcomes as audit events, and import also keeps the destination's
 * count of failed attempts.
 */
#include "backup/engine/key_rewrap.hpp"

#include <algorithm>
#include <vector>

#include "audit/audit_emit.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/envelope/key_wrap.hpp"
#include "backup/envelope/open_stream.hpp"
#include "backup/envelope/unlock.hpp"
#include "backup/format/check_object_key.hpp"
#include "backup/transport/declaration_read.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

constexpr std::string_view kRootManifestKey = "manifest.json";
// The leading slash limits matches to an object with exactly this name inside a folder; a key
// ending in "old-manifest.json" does not match.
constexpr std::string_view kManifestTail = "/manifest.json";

std::string_view source_text(RewrapSource source) {
  return source == RewrapSource::RecoveryCode ? "recovery_code" : "passphrase";
}

}  // namespace

std::expected<void, FileServiceError> rewrap_data_key(BackupTransport& transport,
                                                      const envelope::SecretKey& data_key,
                                                      ByteSpan new_passphrase, RewrapSource source) {
  const std::string destination_id = transport.destination_id();
  // Used for refusals that must leave an audit event with a reason. Transport and parsing errors
  // return directly and emit nothing here.
  const auto refuse = [&](std::string_view reason,
                          FileServiceError error) -> std::expected<void, FileServiceError> {
    envelope::emit_rewrap_failed(destination_id, reason, source == RewrapSource::RecoveryCode);
    return std::unexpected(std::move(error));
  };

  // Checked before the first request, so an empty passphrase costs no traffic.
  if (new_passphrase.empty()) return refuse("empty_passphrase", fse::BackupEncryptionWrongKey{});

  auto stored = read_encryption_declaration(transport);
  if (!stored) return std::unexpected(stored.error());
  // The outer result says whether the read worked, the inner one whether a declaration exists;
  // without one there is no wrapped key to replace.
  if (!*stored)
    return refuse("not_encrypted", fse::BackupEncryptionStateMismatch{"not encrypted", "encrypted"});
  const EncryptionDeclaration& current = **stored;

  if (current.kdf.id != envelope::kKdfId || current.kdf.version != envelope::kKdfVersion)
    return std::unexpected(fse::BackupEncryptionDeclarationInvalid{
        envelope::unsupported_kdf_reason(current.kdf.id, current.kdf.version)});
  // The new declaration would keep this memory cost, so one above the floor is refused before any
  // wrapping. A cost equal to the floor passes.
  if (current.kdf.m_cost_kib > envelope::kPortabilityFloorKib)
    return refuse("unportable_params", fse::BackupEncryptionUnportableParameters{
                                           current.kdf.m_cost_kib, envelope::kPortabilityFloorKib});

  // Every field but the salt and the wrapped key is kept as stored.
  EncryptionDeclaration next = current;
  // The data key itself does not change, so objects already sealed with it need no rewriting.
  if (auto wrapped = envelope::wrap_data_key(next, new_passphrase, data_key); !wrapped)
    return std::unexpected(wrapped.error());
  // This one string is parsed, proven and then stored. Serializing again for the put would leave
  // the proof covering a different text.
  const std::string bytes = next.serialize();
  auto parsed = EncryptionDeclaration::deserialize(bytes);
  if (!parsed) return std::unexpected(envelope::declaration_json_error(parsed.error()));

  // Proof before anything is written: the bytes about to be stored open with the new passphrase.
  if (auto proof = envelope::unwrap_data_key(*parsed, new_passphrase); !proof)
    return refuse("rewrap_unproven", proof.error());

  if (auto key = check_object_key(envelope::kDeclarationKey); !key) return std::unexpected(key.error());
  if (auto put = transport.put_object(envelope::kDeclarationKey, bytes); !put)
    return std::unexpected(put.error());

  // There is no conditional write: reading our own wrapped key back is the only sign that no
  // other rotation replaced the declaration after our put.
  auto back = read_encryption_declaration(transport);
  if (!back) return std::unexpected(back.error());
  // Example: this rotation stores wrapped key W1 and another stores W2 before the read above. W2
  // differs from W1, so this one is refused, while the other reads its own W2 and succeeds. A
  // declaration that has vanished is refused the same way.
  if (!*back || (*back)->wrapped_dek != next.wrapped_dek)
    return refuse("concurrent_rotation", fse::BackupEncryptionDeclarationInvalid{
                                             "the declaration changed underneath this rotation; another "
                                             "passphrase change reached this destination first"});

  // Emitted only after the read-back matched, so a rotation that was overtaken by then is not
  // recorded as a success.
  audit_emit::emit(audit_emit::bundle_lifecycle, "backup_key_rewrapped",
                   {{"destination_id", destination_id},
                    {"kdf", envelope::kKdfId},
                    {"aead", envelope::kAeadId},
                    {"m_cost_kib", next.kdf.m_cost_kib},
                    {"source", source_text(source)}});
  return {};
}

std::expected<std::optional<std::string>, FileServiceError> fetch_probe_manifest(BackupTransport& transport) {
  if (auto key = check_object_key(kRootManifestKey); !key) return std::unexpected(key.error());
  auto root = transport.head_object(kRootManifestKey);
  if (!root) return std::unexpected(root.error());
  // A successful head with an empty answer means there is no root manifest, and the search moves
  // on to the generations. A failed head has already returned as an error.
  if (*root) {
    auto bytes = transport.get_record(kRootManifestKey, kMaxManifestBytes);
    if (!bytes) return std::unexpected(bytes.error());
    return std::move(*bytes);
  }

  auto listed = transport.list_objects("generations");
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> manifests;
  // Other objects below "generations" are skipped: "generations/a/manifest.json" is kept,
  // "generations/a/data" is not.
  for (ObjectMeta& meta : *listed)
    if (meta.key.ends_with(kManifestTail)) manifests.push_back(std::move(meta.key));
  // `max_element` returns the end iterator for an empty range, so this check must come before it
  // is dereferenced.
  if (manifests.empty()) return std::nullopt;
  // Whole keys are compared as text, so "generations/b/manifest.json" is chosen over
  // "generations/a/manifest.json".
  const std::string& newest = *std::ranges::max_element(manifests);
  auto bytes = transport.get_record(newest, kMaxManifestBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

std::expected<RecoveryCodeImport, FileServiceError> import_recovery_code(BackupTransport& transport,
                                                                         const envelope::SecretKey& candidate,
                                                                         std::string_view destination_id) {
  auto probe = fetch_probe_manifest(transport);
  if (!probe) return std::unexpected(probe.error());
  // With nothing to test against, the key is neither accepted nor rejected, and the failure count
  // stays as it was.
  if (!*probe) return RecoveryCodeImport::Indeterminate;
  auto declaration = read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(declaration.error());
  if (!*declaration) return RecoveryCodeImport::Indeterminate;
  // Validates the declaration and yields the chunk size needed to open the sealed manifest.
  auto chunk_bytes = envelope::check_declaration(**declaration);
  if (!chunk_bytes) return std::unexpected(chunk_bytes.error());

  auto plain = envelope::read_sealed_object(candidate, *chunk_bytes, as_bytes(**probe));
  // A failed open is a verdict, not an error: it is counted and audited, and the caller receives a
  // normal result. Failures to fetch the manifest or the declaration returned earlier and are not
  // counted.
  if (!plain) {
    const std::uint32_t failures = envelope::count_unwrap_failure(destination_id);
    audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_recovery_code_rejected",
                            {{"destination_id", destination_id},
                             {"reason", std::string_view("wrong_destination")},
                             {"consecutive_failures", failures}});
    return RecoveryCodeImport::WrongDestination;
  }
  // Only the fact that the manifest opened matters, so its plain text is wiped before the success
  // is recorded.
  envelope::wipe(std::span<char>(plain->data(), plain->size()));
  envelope::reset_unwrap_failures(destination_id);
  audit_emit::emit(audit_emit::bundle_lifecycle, "backup_recovery_code_imported",
                   {{"destination_id", destination_id}});
  return RecoveryCodeImport::Imported;
}

}  // namespace quillstow::backup::engine
