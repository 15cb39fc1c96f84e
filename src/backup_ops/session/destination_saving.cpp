/*
 * Saves new and edited destinations, for paired computers and for object stores. Both saves change
 * the registry under its lock, write it, release the lock, and only then hand the secret to the
 * credential store under the row's id. They finish by re-reading the registry and describing the
 * row as the listing would. Pairing with a short code runs the exchange first, turns its result
 * into a long code and goes through the paired-computer save. A credential that could not be
 * stored does not undo the saved row; it shows in the audit event and in the returned credential
 * state.
 */
#include "backup_ops/session/destination_saving.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "audit/audit_emit.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/keys/credential_blobs.hpp"
#include "backup/keys/key_store_events.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup/transport/host_pairing_code.hpp"
#include "backup/transport/host_pairing_exchange.hpp"
#include "backup_ops/session/destination_listing.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::destination_dispatch {
namespace {

namespace pairing_short = backup::host_pairing_short;
using Reply = std::expected<command_dto::RegisteredDestinationDto, BackupCommandError>;

constexpr std::string_view kUnreadableLongCode =
    "That pairing code could not be read. Check it against the other computer's screen, or show a fresh one "
    "there.";
constexpr std::string_view kIncompleteStore = "Bucket, region and endpoint host are all required.";
constexpr std::string_view kBareHost =
    "The endpoint is the bare host, with no path — for example s3.eu-central-1.amazonaws.com.";
constexpr std::string_view kNotAHostLabel =
    "That bucket name cannot be part of a host name, so virtual-hosted addressing cannot be used for it. "
    "Choose "
    "path-style addressing instead.";
constexpr std::string_view kPairingInsecure =
    "Pairing could not be completed securely. Show a fresh code on the other computer and try again — if "
    "this keeps "
    "happening, something may be intercepting the connection.";

// Refusals of the user's input share this step; errors from the registry or the credential check
// go through `command_error_from` instead.
BackupCommandError not_configured(std::string_view message) {
  return BackupCommandError{std::string(message), std::nullopt, BackupStep::DestinationNotConfigured};
}

using backup_dispatch::command_error_from;

// Failed authentication and a failed secure channel give the same warning. Because that warning
// also follows the switch, a value matching no case is treated as a possible interception, not as
// a harmless mistake.
std::string_view pairing_message(pairing_short::PairingFailure failure) {
  using F = pairing_short::PairingFailure;
  switch (failure) {
    case F::CodeUnreadable:
      return "That code could not be read. Check it against the other computer's screen — it is five "
             "letters, then "
             "two groups of five.";
    case F::HostUnreachable:
      return "That computer did not answer. Check it is switched on, that QuillStow's host is running there, "
             "and that "
             "the address is right.";
    case F::SecureChannelFailed:
      return kPairingInsecure;
    case F::HostRefused:
      return "That computer would not pair. The code may have expired or already been used — show a fresh "
             "one there "
             "and try again.";
    case F::ReplyNotUnderstood:
      return "That computer answered with something QuillStow did not understand. Check both computers are "
             "running "
             "the same version.";
    case F::AuthenticationFailed:
      break;
  }
  return kPairingInsecure;
}

// The pin as the registry keeps it: 64 lower-case hexadecimal digits.
std::string pin_text(const Fingerprint& pin) {
  std::string grouped = backup::host_pairing::format_fingerprint(pin);
  std::erase(grouped, '-');
  return grouped;
}

// Does nothing for an absent value, so the guard in `save_host_destination` can call it whether or
// not a pairing code was sent.
void wipe_optional(std::optional<std::string>& text) {
  if (text) wipe_text(*text);
}

// Overwrites a shared secret handed over in a pairing code.
void wipe_bytes(std::vector<std::uint8_t>& bytes) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
  // stores. It must come before `clear`, which sets the size to zero without overwriting the
  // bytes.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

// Re-reads the registry and describes the saved row.
Reply describe_saved(BackupSession& session, const std::string& id) {
  // `read_registry` takes the registry lock, so callers must have released it. If another task
  // removes the row in between, the reply is "not registered" although the save itself was
  // written.
  auto registry = read_registry(session);
  if (!registry) return std::unexpected(registry.error());
  const RegistryEntry* row = registry::lookup_entry(registry->destinations, id);
  if (!row) return std::unexpected(command_error_from(fse::BackupDestinationNotRegistered{}));
  return describe_reach(session, *row);
}

std::string_view trim(std::string_view text) { return trim_white_space(text); }

}  // namespace

std::string clean_endpoint_host(std::string_view host) {
  std::string_view text = trim(host);
  if (text.starts_with("https://"))
    text.remove_prefix(8);
  else if (text.starts_with("http://"))
    text.remove_prefix(7);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Virtual-hosted addressing puts the bucket in front of the endpoint as one DNS label, hence the
// limit of 63 characters and no hyphen at either end. Dots, capitals and underscores are refused:
// "my-bucket2" passes, "my.bucket" and "My-bucket" do not.
bool bucket_is_host_label(std::string_view bucket) {
  if (bucket.empty() || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Handles three cases: a code without an id adds a row, a code with an id re-pairs that row, and
// an id without a code changes the nickname and keeps the address. The request is taken by value
// so that its code can be wiped here.
Reply save_host_destination(BackupSession& session, command_dto::SaveHostDestinationRequest request) {
  // The destructor runs on every way out, including the early error returns and exceptions, so no
  // return below needs its own wipe.
  struct Wipe {
    std::optional<std::string>& code;
    ~Wipe() { wipe_optional(code); }
  } wipe_code{request.pairing_code};
  if (!backup_session::has_app_data(session)) return std::unexpected(backup_session::app_data_unavailable());

  std::string id;
  std::optional<LongPairingCode> code;
  // Must be declared after `code`: locals are destroyed in reverse order, so the guard overwrites
  // the secret while `code` still exists.
  struct WipeSecret {
    std::optional<LongPairingCode>& code;
    ~WipeSecret() {
      if (code) wipe_bytes(code->shared_secret);
    }
  } wipe_secret{code};
  {
    // Held from the read to the write, so a save or removal running at the same time cannot be
    // overwritten with rows read before it.
    std::lock_guard lock(backup_session::registry_lock());
    auto registry = registry::read(registry::path(session.app_data_dir));
    if (!registry) return std::unexpected(command_error_from(registry.error()));
    auto& rows = registry->destinations;

    std::optional<StoredAddress> location;
    if (request.pairing_code) {
      auto parsed = backup::host_pairing::parse_long_code(trim(*request.pairing_code));
      if (!parsed) return std::unexpected(not_configured(kUnreadableLongCode));
      // Moved into the outer variable because the secret is needed after the lock is released, and
      // because `wipe_secret` watches that variable.
      code = std::move(*parsed);
      // The registry gets only the address and the fingerprint; the shared secret goes to the
      // credential store further down.
      location = StoredAddress{StoredAddress::Host{code->address, pin_text(code->fingerprint)}};
    }
    // After this check a missing id implies that `location` is set, which the dereference in the
    // adding branch relies on.
    if (!request.entry_id && !location)
      return std::unexpected(not_configured("the request carried neither an entry id nor a pairing code"));
    if (!request.entry_id) {
      auto added = registry::add_entry(rows, request.nickname, std::move(*location));
      if (!added) return std::unexpected(command_error_from(added.error()));
      id = std::move(*added);
    } else {
      id = *request.entry_id;
      // Without a new code the stored address is copied from the row, so the update below always
      // has a location to move from.
      if (!location) {
        const RegistryEntry* row = registry::lookup_entry(rows, id);
        if (!row) return std::unexpected(command_error_from(fse::BackupDestinationNotRegistered{}));
        location = row->address;
      }
      auto updated = registry::update_entry(rows, id, request.nickname, std::move(*location));
      if (!updated) return std::unexpected(command_error_from(updated.error()));
    }

    // Comes after the row was added or updated in memory, as a new row has its id only then, and
    // before the write, so a failed write still leaves a trace of the attempt.
    audit_emit::emit(key_store::kStream, "backup_destination_save_intent",
                     {{"entry_id", id},
                      {"kind", std::string("quillstow_host")},
                      {"updating", request.entry_id.has_value()},
                      {"credential_supplied", code.has_value()}});
    if (auto written = registry::write(session.app_data_dir, rows); !written)
      return std::unexpected(command_error_from(written.error()));
  }

  // Reached only once the row is on disk, so a failed write leaves no secret stored under an id
  // that was never saved. Without a new code the stored pairing is left as it is.
  if (code) {
    const bool stored = session.credential_store->set_host(id, code->shared_secret).has_value();
    audit_emit::emit(key_store::kStream, "backup_destination_credential_stored",
                     {{"entry_id", id}, {"kind", std::string("quillstow_host")}, {"stored", stored}});
  }
  return describe_saved(session, id);
}

// Leaves the entry id unset, so a short code goes through the adding branch of the save and does
// not re-pair an existing row.
Reply pair_with_short_code(BackupSession& session, command_dto::PairWithShortCodeRequest request) {
  struct Wipe {
    std::string& code;
    ~Wipe() { wipe_text(code); }
  } wipe_code{request.short_code};
  audit_emit::emit(key_store::kStream, "backup_short_code_pair_intent",
                   {{"kind", std::string("quillstow_host")}});
  // The exchange with the other computer happens before the save takes the registry lock, so a
  // slow or silent host does not block other registry work.
  auto paired = pairing_short::pair_with_code(trim(request.address), trim(request.short_code));
  if (!paired) return std::unexpected(not_configured(pairing_message(paired.error())));
  command_dto::SaveHostDestinationRequest save;
  save.nickname = std::move(request.nickname);
  save.pairing_code = backup::host_pairing::render_long_code(*paired);
  // The secret has been rendered into the long code by now, so this copy is no longer needed.
  wipe_bytes(paired->shared_secret);
  // The save wipes the rendered code it is handed.
  return save_host_destination(session, std::move(save));
}

Reply save_object_store_destination(BackupSession& session,
                                    command_dto::SaveObjectStoreDestinationRequest request) {
  const std::string bucket(trim(request.bucket));
  const std::string region(trim(request.region));
  const std::string host = clean_endpoint_host(request.host);
  // Tests the cleaned values, so a region of nothing but spaces counts as missing.
  if (host.empty() || bucket.empty() || region.empty())
    return std::unexpected(not_configured(kIncompleteStore));
  // Trailing slashes are already gone, so a slash found here means a real path: "host/" is
  // accepted, "host/folder" is refused.
  if (host.find('/') != std::string::npos) return std::unexpected(not_configured(kBareHost));
  // The label rule applies to virtual-hosted addressing alone; "my.bucket" can still be saved with
  // path-style addressing.
  if (request.addressing == records::Addressing::VirtualHosted && !bucket_is_host_label(bucket))
    return std::unexpected(not_configured(kNotAHostLabel));
  if (!backup_session::has_app_data(session)) return std::unexpected(backup_session::app_data_unavailable());

  std::string id;
  std::optional<ObjectStoreCredential> credential;
  {
    std::lock_guard lock(backup_session::registry_lock());
    auto registry = registry::read(registry::path(session.app_data_dir));
    if (!registry) return std::unexpected(command_error_from(registry.error()));
    auto& rows = registry->destinations;
    StoredAddress location{StoredAddress::ObjectStore{bucket, region, host, request.addressing}};
    if (!request.entry_id) {
      auto added = registry::add_entry(rows, request.nickname, std::move(location));
      if (!added) return std::unexpected(command_error_from(added.error()));
      id = std::move(*added);
    } else {
      id = *request.entry_id;
      // Replaces the nickname and the whole location. The credential is separate: an edit without
      // a new secret key keeps the one already stored under this id.
      auto updated = registry::update_entry(rows, id, request.nickname, std::move(location));
      if (!updated) return std::unexpected(command_error_from(updated.error()));
    }
    // A credential that would be refused is refused before anything is written, so that the
    // user's corrected retry does not save the destination a second time.
    if (request.secret_access_key) {
      // The row added or updated above exists only in memory so far, so returning from here
      // discards it.
      auto checked = credentials::validate_new_object_store_credential(request.access_key_id,
                                                                       request.secret_access_key->view());
      if (!checked) return std::unexpected(command_error_from(checked.error()));
      credential = std::move(*checked);
    }
    audit_emit::emit(key_store::kStream, "backup_destination_save_intent",
                     {{"entry_id", id},
                      {"updating", request.entry_id.has_value()},
                      {"credential_supplied", request.secret_access_key.has_value()}});
    if (auto written = registry::write(session.app_data_dir, rows); !written)
      return std::unexpected(command_error_from(written.error()));
  }

  // Stored after the write and outside the lock, using the id the registry settled on. A failure
  // is recorded in the event and does not turn the save into an error.
  if (credential) {
    const bool stored = session.credential_store->set_object_store(id, *credential).has_value();
    audit_emit::emit(key_store::kStream, "backup_destination_credential_stored",
                     {{"entry_id", id}, {"stored", stored}});
  }
  return describe_saved(session, id);
}

}  // namespace quillstow::destination_dispatch
