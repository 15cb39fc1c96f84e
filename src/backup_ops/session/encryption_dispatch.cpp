/*
 * Remembers and forgets passphrases, fetches saved credentials, and records a destination's
 * identity in its registry row. Remembering and forgetting both hold the witness lock from reading
 * the key witness until the stores have been changed, so neither works from a witness the other is
 * changing. The credential fetches share one helper that turns a failed read into an event and the
 * same error as a missing credential. The identity step works on rows its caller has already read,
 * and writes the registry only when the cached identity differs.
 */
#include "backup_ops/session/encryption_dispatch.hpp"

#include <algorithm>
#include <limits>

#include "audit/audit_emit.hpp"
#include "backup/keys/key_store_events.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup/registry/registry_file.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::encryption_dispatch {
namespace {

// Clamps a count to the 32 bits of the report. With a 64-bit size_t, 4294967296 becomes
// 4294967295, where a plain cast would give 0 and make failures look like none.
std::uint32_t saturate(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

void emit_forgotten(const command_dto::ForgetKeysReport& r) {
  audit_emit::emit(key_store::kStream, "backup_keys_forgotten",
                   {{"cleared", r.cleared},
                    {"failed", r.failed},
                    {"credentials_cleared", r.credentials_cleared},
                    {"credentials_failed", r.credentials_failed},
                    {"set_intact", r.set_intact},
                    {"unqualified", r.unqualified}});
}

}  // namespace

// A new reason needs its own case here: a value that matches none falls out of the switch and
// gives an empty message, which locked_error would pass on as it is.
std::string_view locked_message(command_dto::LockedReason reason) {
  switch (reason) {
    case command_dto::LockedReason::NoEntry:
      return "this destination is encrypted and no key is available on this computer yet";
    case command_dto::LockedReason::StoreUnavailable:
      return "this destination is encrypted and this computer's credential store could not be reached, so "
             "the saved "
             "passphrase cannot be read";
    case command_dto::LockedReason::PolicyDisabled:
      return "this destination is encrypted and the saved-passphrase store is switched off, so the "
             "passphrase must be "
             "entered";
    case command_dto::LockedReason::Evicted:
      return "this destination is encrypted and the saved passphrase no longer opens it, so it has been "
             "discarded";
  }
  return {};
}

BackupCommandError locked_error(command_dto::LockedReason reason) {
  return BackupCommandError{std::string(locked_message(reason)), reason, BackupStep::DestinationLocked};
}

bool remember_passphrase(BackupSession& session, std::string_view destination_id,
                         std::string_view passphrase) {
  // Returns before the key store is touched, so no passphrase is stored when there is no folder to
  // hold its witness.
  if (!backup_session::has_app_data(session)) return false;
  // Held across both the read and the update of the witness. If it were released in between,
  // another holder's change could be overwritten by the older copy read here.
  std::lock_guard lock(backup_session::witness_lock());
  KeyWitness witness = key_witness::read(session.app_data_dir);
  const RememberOutcome outcome = key_witness::remember_key(session.app_data_dir, witness, *session.key_store,
                                                            destination_id, SecretBytes(passphrase));
  return outcome.result == RememberOutcome::Result::Stored;
}

command_dto::ForgetKeysReport forget_all_backup_keys(BackupSession& session) {
  command_dto::ForgetKeysReport report;
  // The keys unwrapped in this process go first, whatever happens to the remembered passphrases.
  session.unlocked_keys.drop_all();
  if (!backup_session::has_app_data(session)) {
    // Nothing is known of what was remembered, and nothing may be looked for in the working
    // directory instead: the keys stay, and the report says the set was not settled.
    audit_emit::emit(key_store::kStream, "backup_keys_forget_intent", {{"destinations", 0}});
    emit_forgotten(report);
    return report;
  }
  // Declared outside the block so that the lock is released before the report is filled in and its
  // event written.
  ForgetAllReport done;
  {
    std::lock_guard lock(backup_session::witness_lock());
    KeyWitness witness = key_witness::read(session.app_data_dir);
    // Written before anything is deleted, so the log holds the number of destinations in the
    // witness even if the deletion does not finish.
    audit_emit::emit(key_store::kStream, "backup_keys_forget_intent",
                     {{"destinations", witness.destinations.size()}});
    done = key_witness::forget_all_for_registry(session.app_data_dir, witness, *session.key_store,
                                                *session.credential_store);
  }
  report.cleared = saturate(done.deleted);
  report.failed = saturate(done.failures.size());
  report.credentials_cleared = saturate(done.credentials_deleted);
  report.credentials_failed = saturate(done.credential_failures.size());
  report.set_intact = done.set_intact;
  // True only when nothing failed and the set is intact: no failed passphrase but one failed
  // credential already makes it false. Testing the clamped counts is sound, because saturate gives
  // 0 only for 0.
  report.unqualified = report.failed == 0 && report.credentials_failed == 0 && report.set_intact;
  emit_forgotten(report);
  return report;
}

namespace {

// A read has three outcomes: it failed, it found nothing, or it holds the credential. The first
// two return the same BackupCredentialMissing, so only the event tells an unavailable store from
// an absent credential. `host` changes nothing but the `namespace` field of that event.
template <class T>
std::expected<T, FileServiceError> credential_or_missing(CredentialRead<T> read, std::string_view entry_id,
                                                         bool host) {
  if (!read) {
    const std::string entry(entry_id);
    const std::string reason(failure_word(read.error().reason));
    if (host) {
      audit_emit::emit_failed(key_store::kFailedStream, "backup_key_store_unavailable",
                              {{"entry_id", entry},
                               {"backend", read.error().backend},
                               {"reason", reason},
                               {"namespace", std::string("quillstow_host")}});
    } else {
      audit_emit::emit_failed(key_store::kFailedStream, "backup_key_store_unavailable",
                              {{"entry_id", entry}, {"backend", read.error().backend}, {"reason", reason}});
    }
    return std::unexpected(fse::BackupCredentialMissing{});
  }
  if (!*read) return std::unexpected(fse::BackupCredentialMissing{});
  // The first star opens the read and the second the optional inside it. The read was taken by
  // value, so its credential can be moved out.
  return std::move(**read);
}

}  // namespace

// Returns the credential when there is one; something is reported only when the store could not
// answer.
std::expected<ObjectStoreCredential, FileServiceError> report_store_unavailable(BackupCredentialStore& store,
                                                                                std::string_view entry_id) {
  return credential_or_missing(store.get_object_store(entry_id), entry_id, false);
}

std::expected<SecretBytes, FileServiceError> report_host_store_unavailable(BackupCredentialStore& store,
                                                                           std::string_view entry_id) {
  auto host = credential_or_missing(store.get_host(entry_id), entry_id, true);
  if (!host) return std::unexpected(host.error());
  // Only the shared secret is handed on; the rest of the host credential ends with this function.
  return std::move(host->shared_secret);
}

void reconcile_destination_identity(const std::filesystem::path& app_data_dir,
                                    std::vector<RegistryEntry>& rows, std::string_view entry_id,
                                    std::string_view marker_destination_id, const MarkerOutcome& outcome,
                                    std::string_view run_id) {
  // Comes before the row is looked up, so an adoption is logged even when the row has since been
  // removed.
  if (outcome.kind == MarkerOutcome::Kind::Adopted) {
    audit_emit::emit_failed(key_store::kStream, "backup_destination_identity_adopted",
                            {{"run_id", std::string(run_id)},
                             {"entry_id", std::string(entry_id)},
                             {"adopted_destination_id", std::string(marker_destination_id)},
                             {"discarded_destination_id", outcome.discarded_destination_id}});
  }
  const RegistryEntry* row = registry::lookup_entry(rows, entry_id);
  // This return also covers the second lookup below, which is dereferenced without a check and
  // relies on the row still being in `rows`.
  if (!row) return;  // removed since the opening read it: nothing to record
  // A copy, because the next call changes the row in place and the old value is needed for the
  // comparison afterwards.
  const std::optional<std::string> before = row->cached_destination_id;
  // The event is written only when a previous identity is handed back. With "A" cached and "B" in
  // the marker, it names both and the rows are then written; with "B" already cached, the
  // comparison below finds no change and the file is left alone.
  if (auto previous = registry::note_marker_destination_id(rows, entry_id, marker_destination_id)) {
    audit_emit::emit_failed(key_store::kStream, "backup_destination_identity_changed",
                            {{"run_id", std::string(run_id)},
                             {"entry_id", std::string(entry_id)},
                             {"cached_destination_id", *previous},
                             {"marker_destination_id", std::string(marker_destination_id)}});
  }
  // Written whenever the row's identity changed, a first identity after an existing marker
  // included; a failed write leaves the file as it was and does not fail the opening.
  if (before != registry::lookup_entry(rows, entry_id)->cached_destination_id) {
    (void)registry::write(app_data_dir, rows);
  }
}

}  // namespace quillstow::encryption_dispatch
