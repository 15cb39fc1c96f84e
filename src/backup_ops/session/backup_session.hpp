// The managed state the backup, destination and encryption bodies share: where the bookkeeping
// files live, the remembered-passphrase policy, the two Secret Service stores, how the bodies
// build their clients and draw keys, the data keys already unwrapped and the slot of the one
// pending encryption setup; plus the process-wide locks around the two shared files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "backup/envelope/secret_key.hpp"
#include "backup/keys/credential_store.hpp"
#include "backup/keys/key_store.hpp"
#include "backup/keys/passphrase_store_policy.hpp"
#include "backup/transport/object_store_http.hpp"
#include "backup/transport/remote_request.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/pending_encryption.hpp"
#include "backup_ops/session/unlocked_keys.hpp"
#include "base/clock.hpp"

namespace quillstow {

struct PendingEncryptionSlot {
  std::mutex mutex;
  std::optional<PendingEncryption> value;
  // Begins and cancels are numbered as their command tasks start; `last_acted` is the highest
  // number that has changed the slot (guarded by `mutex`), so a late begin cannot install its
  // setup over a newer one or over a cancel.
  std::atomic<std::uint64_t> next_number{0};
  std::uint64_t last_acted = 0;
};

// Called with the target path after a restore's first look at it, and after the target folder
// was made (or found): the moments something else may change the target under the restore.
struct RestoreHooks {
  std::function<void(const std::filesystem::path&)> after_first_look;
  std::function<void(const std::filesystem::path&)> after_target_made;
  // The clock that stamps the restore's lease and its renewals (none: the system's).
  const Clock* clock = nullptr;
  // How the release of the lease waits between its tries (none: it sleeps).
  std::function<void(std::chrono::milliseconds)> lease_pause;
};

// How the session's operations build what they reach out with. The program's session leaves
// every field as it is here; a test builds its session with the ones it needs.
struct BackupSessionOptions {
  // The HTTPS client settings of every object-store client the operations build.
  backup::transport::HttpAgentOptions http_agent;
  // The retry policy of the paired-host transport a connection test builds (none: the host's own).
  std::optional<backup::RetryPolicy> host_test_policy;
  // Where new data keys come from (empty: the secure random source); one that fails throws.
  std::function<envelope::SecretKey()> data_key_source;
  RestoreHooks restore_hooks;
};

// Every field but `unlocked_keys` and `pending_encryption` (each with its own lock) is set at
// creation (a test may still set `options` before its session reaches any operation) and only
// read afterwards.
struct BackupSession {
  BackupSession(std::filesystem::path app_data, PassphraseStorePolicy policy,
                std::unique_ptr<BackupKeyStore> keys, std::unique_ptr<BackupCredentialStore> credentials,
                BackupSessionOptions session_options = {})
      : app_data_dir(std::move(app_data)),
        passphrase_store_policy(std::move(policy)),
        key_store(std::move(keys)),
        credential_store(std::move(credentials)),
        options(std::move(session_options)) {}
  BackupSession(const BackupSession&) = delete;
  BackupSession& operator=(const BackupSession&) = delete;

  std::filesystem::path app_data_dir;  // empty when it could not be resolved
  PassphraseStorePolicy passphrase_store_policy;
  std::unique_ptr<BackupKeyStore> key_store;
  std::unique_ptr<BackupCredentialStore> credential_store;
  BackupSessionOptions options;
  // Dropped by "Lock now" and whenever the remembered passphrase is gone or no longer opens.
  UnlockedKeys unlocked_keys;
  PendingEncryptionSlot pending_encryption;
};

}  // namespace quillstow

namespace quillstow::backup_session {

// The session of the running program: both stores on the Secret Service and the policy from
// QUILLSTOW_PASSPHRASE_STORE (a value the reader refuses leaves it Automatic, silently).
std::shared_ptr<BackupSession> create(const std::optional<std::filesystem::path>& app_data_dir,
                                      BackupSessionOptions options = {});

// Whether the bookkeeping files have a place: with no application data folder nothing may be
// read from or written to the working directory instead.
inline bool has_app_data(const BackupSession& session) { return !session.app_data_dir.empty(); }

// Step `write`, "app data directory unavailable: unknown path".
BackupCommandError app_data_unavailable();

// Held around every read, change and write of the key witness, so that two rememberings or
// forgettings at once do not each write a list built from what they read.
std::mutex& witness_lock();

// Held around every read, change and write of the destination registry (saving, removing, and
// recording a destination's identity after an opening).
std::mutex& registry_lock();

}  // namespace quillstow::backup_session
