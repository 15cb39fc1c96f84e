// Rotating the passphrase of an encrypted destination (with the current passphrase or with the
// recovery code), unlocking with the code, and checking a code against what is stored.
#include "backup/engine/encryption.hpp"
#include "backup/engine/key_rewrap.hpp"
#include "backup/envelope/open_stream.hpp"
#include "backup/envelope/unlock.hpp"
#include "backup/keys/secret_bytes.hpp"
#include "backup/recovery/recovery_code.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::encryption_dispatch {
namespace {

using backup_dispatch::command_error_from;

// The answer when import_code reports WrongDestination. It goes out under the same WrongPassphrase
// step as a code that cannot be parsed, so just the text tells the two apart.
constexpr std::string_view kOtherDestination =
    "this recovery code is for a different destination — it is a valid code, but not this one's";
constexpr std::string_view kNothingBackedUp =
    "nothing has been backed up to this destination yet, so this code cannot be confirmed against it";

// Gives a view into the characters of `text` without copying them, so `text` must outlive every
// use of the span.
ByteSpan bytes_of(const command_dto::SecretText& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.view().data()), text.size()};
}

BackupCommandError wrong_passphrase(std::string message) {
  return BackupCommandError{std::move(message), std::nullopt, BackupStep::WrongPassphrase};
}

// The destination opened for a code operation, its id, and the key the code carries.
struct CodeOpening {
  // Owns the transport that import_code and check_code reach through it, so the opening has to
  // stay alive while they run.
  EncryptionTarget target;
  std::string destination_id;
  // The copy that rotation with a code hands on by reference, and which rewrap_and_remember wipes
  // in place.
  envelope::SecretKey key;
};

// The destination is opened before the code is parsed, because the report of a rejected code needs
// the destination's id. A parsed code is not yet proven here: import_code or check_code must still
// try its key against stored data.
std::expected<CodeOpening, BackupCommandError> open_with_code(BackupSession& session,
                                                              const command_dto::DestinationRef& destination,
                                                              std::string_view operation,
                                                              const command_dto::SecretText& code) {
  auto target = destination_dispatch::open_destination_for_encryption(session, destination, operation);
  if (!target) return std::unexpected(command_error_from(target.error()));
  std::string destination_id = target->transport().destination_id();
  auto key = recovery::parse_code(code.view());
  if (!key) {
    // The event gets the id and the parse error, not the code that was typed.
    recovery::emit_code_rejected(destination_id, key.error());
    return std::unexpected(wrong_passphrase(key.error().message()));
  }
  // The id was read out earlier because `target` is moved from here and can no longer be asked for
  // its transport.
  return CodeOpening{std::move(*target), std::move(destination_id), *key};
}

// Proves the code's key against the newest stored manifest.
std::expected<void, BackupCommandError> import_code(CodeOpening& opened) {
  // A failure of the import itself, such as a transport error, is passed on as it is and is kept
  // apart from the three verdicts handled below.
  auto imported =
      backup::engine::import_recovery_code(opened.target.transport(), opened.key, opened.destination_id);
  if (!imported) return std::unexpected(command_error_from(imported.error()));
  switch (*imported) {
    case backup::engine::RecoveryCodeImport::Imported:
      return {};
    case backup::engine::RecoveryCodeImport::WrongDestination:
      return std::unexpected(wrong_passphrase(std::string(kOtherDestination)));
    // Leaves the switch for the return below it: with nothing stored, the code can be neither
    // confirmed nor called wrong, so the step is NoBackup and not WrongPassphrase.
    case backup::engine::RecoveryCodeImport::Indeterminate:
      break;
  }
  return std::unexpected(
      BackupCommandError{std::string(kNothingBackedUp), std::nullopt, BackupStep::NoBackup});
}

// Wraps `key` under `next`, wipes it, then remembers `next`: the end of both rotations.
std::expected<command_dto::RotateOutcomeDto, BackupCommandError> rewrap_and_remember(
    BackupSession& session, backup::BackupTransport& transport, envelope::SecretKey& key,
    const std::string& destination_id, const command_dto::SecretText& next, command_dto::KeySource source) {
  const auto by = source == command_dto::KeySource::Passphrase ? backup::engine::RewrapSource::Passphrase
                                                               : backup::engine::RewrapSource::RecoveryCode;
  // `key` must already be proven to be this destination's data key. Both rotations see to that
  // first, one by unlocking with the current passphrase and the other through import_code.
  auto rewrapped = backup::engine::rewrap_data_key(transport, key, bytes_of(next), by);
  // Wiped before the result is looked at, so the failure return below leaves no key behind either.
  // `key` is a reference, so the caller's own copy is gone too and must not be used after this
  // call.
  envelope::wipe(key.bytes());
  if (!rewrapped) return std::unexpected(command_error_from(rewrapped.error()));
  // Comes after the rewrap has succeeded, so a failed rotation does not replace the remembered
  // passphrase with one that opens nothing. A false result does not fail the rotation, since the
  // destination already uses the new passphrase; it is just reported in the outcome.
  const bool remembered = remember_passphrase(session, destination_id, next.view());
  return command_dto::RotateOutcomeDto{destination_id, source, remembered};
}

std::string_view check_message(command_dto::CodeCheckResult result) {
  switch (result) {
    case command_dto::CodeCheckResult::Matches:
      return "This code opens this destination. Nothing was unlocked and nothing was changed.";
    case command_dto::CodeCheckResult::DoesNotMatch:
      return "This code did not open this destination. That usually means it belongs to a different "
             "destination — "
             "but backed-up data that has been damaged looks exactly the same from here, so do not throw the "
             "code "
             "away on the strength of this. Keep it, and check it against any other destination you have.";
    case command_dto::CodeCheckResult::Indeterminate:
      return "Nothing has been backed up to this destination yet, so this code cannot be confirmed against "
             "it. That "
             "is not a sign the code is wrong — there is simply nothing here to check it against.";
  }
  // Reached just for a value that is none of the enumerators, as every case above returns.
  return {};
}

// Tries the code's key on one stored manifest and gives a verdict without unlocking or storing
// anything. Trouble reading the manifest or the declaration comes back as an error, so that a
// failed read is not mistaken for a code that does not match.
std::expected<command_dto::CodeCheckResult, BackupCommandError> check_code(CodeOpening& opened) {
  backup::BackupTransport& transport = opened.target.transport();
  auto manifest = backup::engine::fetch_probe_manifest(transport);
  if (!manifest) return std::unexpected(command_error_from(manifest.error()));
  // The outer result says whether the fetch worked, the inner one whether there was a manifest at
  // all. Without one there is nothing to try the key on.
  if (!*manifest) return command_dto::CodeCheckResult::Indeterminate;
  auto declaration = backup::engine::read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(command_error_from(declaration.error()));
  if (!*declaration) return command_dto::CodeCheckResult::Indeterminate;
  // The checked value is needed to read the sealed manifest. A declaration that is refused here is
  // an error about the destination and says nothing about the code.
  auto chunk = envelope::check_declaration(**declaration);
  if (!chunk) return std::unexpected(command_error_from(chunk.error()));
  // A reference and not a copy: the span passed below points into `manifest`, which has to live
  // until the read is done.
  const std::string& sealed = **manifest;
  auto plain = envelope::read_sealed_object(
      opened.key, *chunk, ByteSpan(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
  // A wrong key and damaged bytes both end here and are not told apart, which is why the text for
  // DoesNotMatch warns against throwing the code away.
  if (!plain) return command_dto::CodeCheckResult::DoesNotMatch;
  // That the manifest opened is the whole answer, so its decrypted contents are wiped unused.
  wipe_text(*plain);
  return command_dto::CodeCheckResult::Matches;
}

}  // namespace

// The current passphrase must unlock the data key before anything is rewritten, so a wrong one
// returns with the stored declaration unchanged. The remembered passphrase is not consulted as a
// substitute.
std::expected<command_dto::RotateOutcomeDto, BackupCommandError> rotate_backup_passphrase(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText current_passphrase, command_dto::SecretText new_passphrase) {
  const command_dto::SecretText current = std::move(current_passphrase);
  const command_dto::SecretText next = std::move(new_passphrase);
  auto target = destination_dispatch::open_destination_for_encryption(session, destination, "rotate");
  if (!target) return std::unexpected(command_error_from(target.error()));
  // Refers to the transport inside `target`, which therefore has to stay in scope until the rewrap
  // is done.
  backup::BackupTransport& transport = target->transport();
  const std::string destination_id = transport.destination_id();
  auto declaration = backup::engine::read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(command_error_from(declaration.error()));
  if (!*declaration)
    return std::unexpected(
        BackupCommandError{"this destination is not encrypted, so it has no passphrase to change",
                           std::nullopt, BackupStep::NoBackup});
  auto key =
      envelope::unlock_with_secret(**declaration, destination_id, bytes_of(current), UnlockSource::Supplied);
  if (!key) return std::unexpected(command_error_from(key.error()));
  return rewrap_and_remember(session, transport, *key, destination_id, next,
                             command_dto::KeySource::Passphrase);
}

// The code takes the place of the passphrase: its key is proven by import_code, then the
// declaration is read and checked. A destination without backups is refused, because there the
// code cannot be proven.
std::expected<command_dto::UnlockOutcomeDto, BackupCommandError> unlock_backup_with_code(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed) {
  const command_dto::SecretText code = std::move(transcribed);
  auto opened = open_with_code(session, destination, "unlock_code", code);
  if (!opened) return std::unexpected(opened.error());
  if (auto imported = import_code(*opened); !imported) return std::unexpected(imported.error());
  auto declaration = backup::engine::read_encryption_declaration(opened->target.transport());
  if (!declaration) return std::unexpected(command_error_from(declaration.error()));
  if (!*declaration)
    return std::unexpected(
        command_error_from(fse::BackupEncryptionStateMismatch{"not encrypted", "encrypted"}));
  // Only the success of the check matters here; its value is not used.
  if (auto chunk = envelope::check_declaration(**declaration); !chunk)
    return std::unexpected(command_error_from(chunk.error()));
  // The false stands where the unlock with a passphrase reports whether it was remembered. No
  // passphrase is known on this path, so there is none to remember.
  return command_dto::UnlockOutcomeDto{opened->destination_id, command_dto::KeySource::RecoveryCode, false,
                                       std::nullopt};
}

// Needs no current passphrase, since the code carries the data key itself. That key has to pass
// import_code first: wrapping an unproven key under the new passphrase would leave a passphrase
// that cannot open the existing backups.
std::expected<command_dto::RotateOutcomeDto, BackupCommandError> rotate_backup_passphrase_with_code(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed, command_dto::SecretText new_passphrase) {
  const command_dto::SecretText code = std::move(transcribed);
  const command_dto::SecretText next = std::move(new_passphrase);
  auto opened = open_with_code(session, destination, "rotate_code", code);
  if (!opened) return std::unexpected(opened.error());
  if (auto imported = import_code(*opened); !imported) return std::unexpected(imported.error());
  return rewrap_and_remember(session, opened->target.transport(), opened->key, opened->destination_id, next,
                             command_dto::KeySource::RecoveryCode);
}

// A code that does not match is a successful answer with its own text, while one that cannot be
// parsed is an error from open_with_code.
std::expected<command_dto::RecoveryCodeCheckDto, BackupCommandError> check_backup_recovery_code(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed) {
  const command_dto::SecretText code = std::move(transcribed);
  auto opened = open_with_code(session, destination, "check_code", code);
  if (!opened) return std::unexpected(opened.error());
  auto result = check_code(*opened);
  if (!result) return std::unexpected(result.error());
  // Reported only once there is a verdict; the error returns above skip it.
  recovery::emit_code_checked(opened->destination_id, command_dto::code_check_word(*result));
  return command_dto::RecoveryCodeCheckDto{*result, std::string(check_message(*result)), false};
}

}  // namespace quillstow::encryption_dispatch
