// Unlocking a destination with its typed passphrase, and a destination's encryption state.
#include <variant>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/envelope/unlock.hpp"
#include "backup/keys/key_store_events.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::encryption_dispatch {
namespace {

using backup_dispatch::command_error_from;

constexpr std::string_view kTypedWrongRememberedWorks =
    "the passphrase you typed does not open this destination; the passphrase remembered on this computer "
    "does, and "
    "keeps it unlocked";

// What the remembered-passphrase check found before anything was tried: a passphrase (mapped to
// no reason) or why there is none.
using PreCheck = std::optional<command_dto::LockedReason>;

// The read-only opening's answer for a folder that is not there yet but that can be made.
bool not_made_yet(const FileServiceError& e) {
  const auto* unavailable = e.get_if<fse::DestinationUnavailable>();
  return unavailable != nullptr && unavailable->reason == backup::filesystem::not_created_yet_text;
}

KeyWitness read_witness(const BackupSession& session) {
  if (!backup_session::has_app_data(session)) return KeyWitness{};
  return key_witness::read(session.app_data_dir);
}

std::expected<PreCheck, FileServiceError> pre_check(BackupSession& session, std::string_view destination_id,
                                                    const KeyWitness& witness) {
  auto lookup =
      key_witness::check_entry(session.passphrase_store_policy, *session.key_store, destination_id, witness);
  if (!lookup) return std::unexpected(lookup.error());
  if (std::holds_alternative<KeyLookup::Missing>(lookup->value)) return command_dto::LockedReason::NoEntry;
  if (std::holds_alternative<KeyLookup::Unavailable>(lookup->value))
    return command_dto::LockedReason::StoreUnavailable;
  if (std::holds_alternative<KeyLookup::PolicyDisabled>(lookup->value))
    return command_dto::LockedReason::PolicyDisabled;
  return PreCheck{};  // found: the copy goes (wiped) with `lookup`
}

// Tries the typed passphrase; when it opens the key (wiped here) it is stored at once and the
// declaration is checked.
std::expected<void, BackupCommandError> supplied_opens(BackupSession& session,
                                                       const EncryptionDeclaration& declaration,
                                                       const std::string& destination_id,
                                                       std::string_view passphrase, PreCheck pre) {
  auto key = envelope::unlock_with_secret(declaration, destination_id, SecretBytes(passphrase).bytes(),
                                          UnlockSource::Supplied);
  if (!key) {
    if (key.error().is<fse::BackupEncryptionWrongKey>() && pre == command_dto::LockedReason::StoreUnavailable)
      return std::unexpected(locked_error(command_dto::LockedReason::StoreUnavailable));
    return std::unexpected(command_error_from(key.error()));
  }
  const std::string backend = session.key_store->backend_name();
  if (auto stored = session.key_store->set(destination_id, SecretBytes(passphrase)); stored)
    key_store::emit_cache_stored(destination_id, backend);
  else
    key_store::emit_store_unavailable(backend, stored.error());
  if (auto chunk = envelope::check_declaration(declaration); !chunk)
    return std::unexpected(command_error_from(chunk.error()));
  return {};
}

}  // namespace

std::expected<command_dto::UnlockOutcomeDto, BackupCommandError> unlock_backup_destination(
    BackupSession& session, const command_dto::DestinationRef& destination, std::string_view passphrase) {
  auto target = destination_dispatch::open_destination_for_encryption(session, destination, "unlock");
  if (!target) return std::unexpected(command_error_from(target.error()));
  backup::BackupTransport& transport = target->transport();
  const std::string destination_id = transport.destination_id();

  const KeyWitness witness = read_witness(session);
  auto checked = pre_check(session, destination_id, witness);
  if (!checked) return std::unexpected(command_error_from(checked.error()));
  const PreCheck pre = *checked;

  std::optional<std::string> expected_backend;
  if (auto recorded = key_witness::backend_of(witness, destination_id); recorded && *recorded)
    expected_backend = **recorded;
  auto lookup = key_store::check_backend_changed(session.passphrase_store_policy, *session.key_store,
                                                 destination_id, expected_backend);
  if (!lookup) return std::unexpected(command_error_from(lookup.error()));

  auto declaration = backup::engine::read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(command_error_from(declaration.error()));
  if (!*declaration)
    return std::unexpected(
        command_error_from(fse::BackupEncryptionStateMismatch{"not encrypted", "encrypted"}));

  if (auto* found = std::get_if<KeyLookup::Found>(&lookup->value)) {
    auto key = envelope::unlock_with_secret(**declaration, destination_id, found->passphrase.bytes(),
                                            UnlockSource::Cache);
    if (!key && key.error().is<fse::BackupEncryptionWrongKey>()) {
      // Another process of this computer may have rotated the passphrase and stored the new
      // one: what the store holds now is tried before the remembered copy is judged stale.
      if (auto newer = key_store::replaced_elsewhere(*session.key_store, destination_id, found->passphrase))
        key =
            envelope::unlock_with_secret(**declaration, destination_id, newer->bytes(), UnlockSource::Cache);
    }
    lookup->value = KeyLookup::PolicyDisabled{};  // wipes the remembered copy
    if (key) {
      if (auto chunk = envelope::check_declaration(**declaration); !chunk)
        return std::unexpected(command_error_from(chunk.error()));
      // The remembered passphrase works, but the user typed one and should learn whether it is
      // right: it is tried as well. One that opens the key is stored and remembered as usual
      // (it is the same passphrase); one that does not is answered as wrong, saying that the
      // remembered one keeps the destination open, and replaces nothing.
      if (auto opened = supplied_opens(session, **declaration, destination_id, passphrase, pre); !opened) {
        BackupCommandError refused = opened.error();
        if (refused.step == BackupStep::WrongPassphrase) refused.message = kTypedWrongRememberedWorks;
        return std::unexpected(std::move(refused));
      }
      const bool remembered = remember_passphrase(session, destination_id, passphrase);
      return command_dto::UnlockOutcomeDto{destination_id, command_dto::KeySource::Passphrase, remembered,
                                           std::nullopt};
    }
    if (!key.error().is<fse::BackupEncryptionWrongKey>())
      return std::unexpected(command_error_from(key.error()));
    (void)session.key_store->delete_key(destination_id);
    key_store::emit_cache_evicted(destination_id, "stale");
  }

  if (auto opened = supplied_opens(session, **declaration, destination_id, passphrase, pre); !opened)
    return std::unexpected(opened.error());
  const bool remembered = remember_passphrase(session, destination_id, passphrase);
  return command_dto::UnlockOutcomeDto{destination_id, command_dto::KeySource::Passphrase, remembered,
                                       remembered ? std::nullopt : pre};
}

std::expected<command_dto::EncryptionStateDto, BackupCommandError> backup_encryption_state(
    BackupSession& session, const command_dto::DestinationRef& destination) {
  auto target =
      destination_dispatch::open_destination_for_encryption(session, destination, "encryption_state");
  // The screen asks as soon as a folder is chosen, often one that no backup has made yet. A folder
  // that can still be made holds nothing, so it is as empty as a destination can be: encryption can
  // be switched on for it (beginning makes the folder), before its first backup would make it plain.
  if (!target && std::holds_alternative<command_dto::destination_ref::Path>(destination) &&
      not_made_yet(target.error()))
    return command_dto::EncryptionStateDto{false, true, std::nullopt};
  if (!target) return std::unexpected(command_error_from(target.error()));
  auto declaration = backup::engine::read_encryption_declaration(target->transport());
  if (!declaration) return std::unexpected(command_error_from(declaration.error()));
  if (*declaration)
    return command_dto::EncryptionStateDto{true, false, command_dto::EnableBlockedReason::AlreadyEncrypted};
  auto listing = backup::engine::list_generations(target->transport());
  if (!listing) return std::unexpected(command_error_from(listing.error()));
  const bool empty = listing->manifests.empty() && listing->unreadable.empty();
  if (empty) return command_dto::EncryptionStateDto{false, true, std::nullopt};
  return command_dto::EncryptionStateDto{false, false, command_dto::EnableBlockedReason::HoldsGenerations};
}

}  // namespace quillstow::encryption_dispatch
