// Switching encryption on in two steps: a begin that draws the data key and shows its recovery
// code, a confirm that writes the declaration once the code was copied back correctly, and a
// cancel. The one pending setup lives in the session's slot.
#include <algorithm>
#include <mutex>

#include "backup/engine/encryption.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/keys/secret_bytes.hpp"
#include "backup/recovery/recovery_code.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/open_destination.hpp"

namespace quillstow::encryption_dispatch {

namespace {

using backup_dispatch::command_error_from;

// This refusal and the next share the step PassphraseIsAccessKey. The unchecked one also carries
// the reason StoreUnavailable, which is how a caller can tell them apart without reading the text.
constexpr std::string_view kAccessKeyMessage =
    "that is this destination's saved secret access key. The passphrase must be a different secret: the "
    "access key "
    "opens the BUCKET, and the passphrase opens the CONTENTS. Coupling them means rotating your access key "
    "would not "
    "change your passphrase";
constexpr std::string_view kAccessKeyUncheckedMessage =
    "this computer's credential store could not be read, so we could not check that your passphrase is not "
    "this "
    "destination's secret access key. Unlock your keychain and try again — the two must be different secrets";
// Starts with a space and a dash because confirm appends it to the message of the error that
// stopped the setup.
constexpr std::string_view kWorthless =
    " — the recovery code you just wrote down is now worthless and should be destroyed: it belongs to a key "
    "this "
    "destination never accepted";

BackupCommandError mismatch(std::string_view message) {
  return BackupCommandError{std::string(message), std::nullopt, BackupStep::EncryptionStateMismatch};
}

// A passphrase must not be the secret access key saved for the same (registered) destination;
// a store that cannot be read is a refusal too, since the two could then not be compared.
std::expected<void, BackupCommandError> check_not_access_key(BackupSession& session,
                                                             const command_dto::DestinationRef& destination,
                                                             const command_dto::SecretText& passphrase) {
  // Only a registered destination has an entry id to look a saved credential up by; any other kind
  // passes without a comparison.
  const auto* registered = std::get_if<command_dto::destination_ref::Registered>(&destination);
  if (!registered) return {};
  auto read = session.credential_store->get_object_store(registered->entry_id);
  if (!read)
    return std::unexpected(BackupCommandError{std::string(kAccessKeyUncheckedMessage),
                                              command_dto::LockedReason::StoreUnavailable,
                                              BackupStep::PassphraseIsAccessKey});
  if (!*read) return {};
  // The secret is moved out first, then the rest of the credential is destroyed by the next
  // assignment, before the comparison starts.
  const SecretBytes secret = std::move((*read)->secret_access_key);
  read = std::optional<ObjectStoreCredential>{};
  // The sizes must be compared first: std::equal is given no end for the passphrase and would read
  // past it if it were shorter than the secret.
  const bool equal = secret.size() == passphrase.size() &&
                     std::equal(secret.view().begin(), secret.view().end(), passphrase.view().begin());
  if (equal)
    return std::unexpected(
        BackupCommandError{std::string(kAccessKeyMessage), std::nullopt, BackupStep::PassphraseIsAccessKey});
  return {};
}

// Opens the destination just to learn its id and lets it go on return, so confirm has to open it
// again before it can write.
std::expected<std::string, BackupCommandError> destination_id_for(
    BackupSession& session, const command_dto::DestinationRef& destination, std::string_view operation) {
  auto target = destination_dispatch::open_destination_for_encryption(session, destination, operation);
  if (!target) return std::unexpected(command_error_from(target.error()));
  return target->transport().destination_id();
}

// A source set in the session's options takes precedence over the random key, and whatever it
// returns becomes the data key.
envelope::SecretKey new_data_key(const BackupSession& session) {
  if (session.options.data_key_source) return session.options.data_key_source();
  return envelope::SecretKey::random();
}

}  // namespace

// Numbers give begins and cancels one order, whichever finishes first. fetch_add returns the old
// value, so with 4 stored the caller gets 5 and 5 stays behind for the next.
std::uint64_t number_setup_request(BackupSession& session) {
  return session.pending_encryption.next_number.fetch_add(1) + 1;
}

// Takes its number at the moment of the call. A caller that must fix its place in the order
// earlier draws one with number_setup_request and uses the overload below.
std::expected<std::string, BackupCommandError> begin_backup_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText passphrase) {
  const std::uint64_t number = number_setup_request(session);
  return begin_backup_encryption(session, destination, std::move(passphrase), number);
}

// All the work that touches the destination or the credential store is done before the slot is
// locked, so a cancel need not wait for it. The price is that the setup may be outdated by the
// time it is ready, which the test on last_acted catches.
std::expected<std::string, BackupCommandError> begin_backup_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText passphrase, std::uint64_t number) {
  const command_dto::SecretText owned = std::move(passphrase);  // wiped on every way out
  if (auto ok = check_not_access_key(session, destination, owned); !ok) return std::unexpected(ok.error());
  auto state = backup_encryption_state(session, destination);
  if (!state) return std::unexpected(state.error());
  // backup_encryption_state refuses for two reasons, stored generations and an existing
  // declaration, so what is left after the first is the second.
  if (!state->can_enable) {
    if (state->blocked_reason == command_dto::EnableBlockedReason::HoldsGenerations)
      return std::unexpected(
          mismatch("this destination already holds backups, so encryption cannot be switched on for it — "
                   "choose an empty "
                   "destination"));
    return std::unexpected(mismatch("this destination is already encrypted"));
  }
  if (owned.empty()) return std::unexpected(mismatch("a passphrase is required"));
  auto destination_id = destination_id_for(session, destination, "begin_encryption");
  if (!destination_id) return std::unexpected(destination_id.error());

  envelope::SecretKey data_key = new_data_key(session);  // throws when the random source fails
  // The code is rendered from the key and the destination's id together, so the id has to be known
  // by now.
  std::string rendering = recovery::render_code(data_key, *destination_id);
  std::string rendered(rendering.data(), rendering.size());
  wipe_text(rendering);

  PendingEncryptionSlot& slot = session.pending_encryption;
  std::lock_guard lock(slot.mutex);
  // Say this begin drew 5 and a cancel drew 6 while it was working: last_acted is 6, 6 > 5, and
  // the setup is refused. With last_acted at 4 it goes on and replaces whatever is pending.
  if (slot.last_acted > number) {
    // A later begin or a cancel reached the slot first: this setup is stale and its key goes.
    wipe_text(rendered);
    return std::unexpected(
        mismatch("this encryption setup was replaced or cancelled before it was ready; start it again"));
  }
  slot.value.reset();
  // The passphrase is not kept in the slot, so confirm must be given it again. The destination is
  // kept for confirm to compare with its own.
  slot.value.emplace(PendingEncryption{destination, data_key, number});
  slot.last_acted = number;
  return rendered;
}

// Until the slot is emptied, a refusal leaves the setup pending, so a mistyped code can simply be
// entered again. After that point any failure needs a new begin, with a new key and a new code.
std::expected<void, BackupCommandError> confirm_backup_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed, command_dto::SecretText passphrase) {
  const command_dto::SecretText code = std::move(transcribed);
  const command_dto::SecretText owned = std::move(passphrase);
  PendingEncryptionSlot& slot = session.pending_encryption;
  std::lock_guard lock(slot.mutex);  // held for the whole confirmation
  if (!slot.value)
    return std::unexpected(mismatch("there is no encryption setup in progress for this destination"));
  if (!(slot.value->destination == destination))
    return std::unexpected(mismatch("the setup in progress is for a different destination"));
  // The key is wrapped under this passphrase, so begin's two tests on it are made again here.
  if (auto ok = check_not_access_key(session, destination, owned); !ok) return std::unexpected(ok.error());
  if (owned.empty()) return std::unexpected(mismatch("a passphrase is required"));

  auto destination_id = destination_id_for(session, destination, "confirm_encryption");
  if (!destination_id) return std::unexpected(destination_id.error());
  // Compares the typed code with the pending key in memory; nothing has been written to the
  // destination at this point.
  if (auto matched = recovery::code_matches_key(slot.value->data_key, code.view()); !matched) {
    recovery::emit_code_rejected(*destination_id, matched.error());
    return std::unexpected(
        BackupCommandError{matched.error().message(), std::nullopt, BackupStep::WrongPassphrase});
  }
  // The key is copied out before the slot is cleared, as the reset destroys the slot's copy.
  // Clearing it ahead of the write means one setup gets one attempt at establishing encryption.
  envelope::SecretKey data_key = slot.value->data_key;
  slot.value.reset();

  auto target =
      destination_dispatch::open_destination_for_encryption(session, destination, "establish_encryption");
  if (!target) return std::unexpected(command_error_from(target.error()));
  // The transport and the key are both handed over here, so neither `target` nor `data_key` is to
  // be used for them afterwards.
  auto established = backup::engine::establish_encryption(
      target->take_transport(),
      ByteSpan(reinterpret_cast<const std::uint8_t*>(owned.view().data()), owned.size()), std::move(data_key),
      kKdfCost);
  if (!established) {
    BackupCommandError e = command_error_from(established.error());
    e.message += kWorthless;
    return std::unexpected(std::move(e));
  }
  established->reset();  // the envelope's copy of the key is wiped with it
  (void)remember_passphrase(session, *destination_id, owned.view());
  // Success even when the passphrase could not be remembered: encryption is already established,
  // and the user can still type it.
  return {};
}

// With a pending setup begun by 5, a cancel numbered 6 clears it, while a late one numbered 4
// leaves it alone.
void cancel_backup_encryption(BackupSession& session, std::uint64_t number) {
  PendingEncryptionSlot& slot = session.pending_encryption;
  std::lock_guard lock(slot.mutex);
  if (slot.value && slot.value->begun_by < number) slot.value.reset();
  // Raised even when the slot is empty, so that a begin with a lower number that is still working
  // is refused when it arrives. The maximum keeps a late cancel from lowering the mark.
  slot.last_acted = std::max(slot.last_acted, number);
}

// Draws its number now, so it outranks the setups numbered before it but not a begin that draws
// one afterwards.
void cancel_backup_encryption(BackupSession& session) {
  cancel_backup_encryption(session, number_setup_request(session));
}

}  // namespace quillstow::encryption_dispatch
