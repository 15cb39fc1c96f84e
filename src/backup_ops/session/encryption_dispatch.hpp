// Remembered passphrases as the bodies use them: the error of a destination whose key is not at
// hand, remembering a passphrase after it opened a destination, forgetting every remembered key
// ("Lock now"), and fetching a saved destination's credential.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/keys/credential_store.hpp"
#include "backup/registry/registry_entry.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_reply.hpp"

namespace quillstow {

// How the identity marker was found while opening a saved destination.
struct MarkerOutcome {
  enum class Kind { Existing, Written, Adopted };
  Kind kind = Kind::Existing;
  std::string discarded_destination_id;  // with Adopted: the identity this opening wrote
};

}  // namespace quillstow

namespace quillstow::encryption_dispatch {

// The fixed message of each reason.
std::string_view locked_message(command_dto::LockedReason reason);

// Step `destination_locked` with the reason and its message.
BackupCommandError locked_error(command_dto::LockedReason reason);

// Records the destination in the key witness and stores the passphrase (a copy; the caller's
// buffer is left alone). False when the witness could not be written (or could not be read,
// and so is kept as it is), when the store refused, or when there is no application data folder.
bool remember_passphrase(BackupSession& session, std::string_view destination_id,
                         std::string_view passphrase);

// Deletes every remembered passphrase and every saved object-store credential, and drops every
// data key this process unwrapped; paired-host secrets stay. Never fails: what went wrong is in
// the counts and `set_intact`.
command_dto::ForgetKeysReport forget_all_backup_keys(BackupSession& session);

// The credential of a saved object store, or BackupCredentialMissing (after the event
// backup_key_store_unavailable when the store could not answer).
std::expected<ObjectStoreCredential, FileServiceError> report_store_unavailable(BackupCredentialStore& store,
                                                                                std::string_view entry_id);
// The same for a paired host's shared secret.
std::expected<SecretBytes, FileServiceError> report_host_store_unavailable(BackupCredentialStore& store,
                                                                           std::string_view entry_id);

// Records the marker's identity in the row of `entry_id` and writes the rows back when the
// row's cached identity changed. The caller holds the registry lock and read `rows` under it.
void reconcile_destination_identity(const std::filesystem::path& app_data_dir,
                                    std::vector<RegistryEntry>& rows, std::string_view entry_id,
                                    std::string_view marker_destination_id, const MarkerOutcome& outcome,
                                    std::string_view run_id);

}  // namespace quillstow::encryption_dispatch
