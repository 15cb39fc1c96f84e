#include "backup_ops/session/backup_session.hpp"

#include "backup/engine/manifest_memory.hpp"
#include "backup/memory/destination_memory.hpp"
#include "backup/transport/run_journal.hpp"

namespace quillstow::backup_session {

std::shared_ptr<BackupSession> create(const std::optional<std::filesystem::path>& app_data_dir,
                                      BackupSessionOptions options) {
  auto keys = std::make_unique<SecretServiceKeyStore>();
  auto credentials = std::make_unique<SecretServiceCredentialStore>();
  PassphraseStorePolicy policy = key_store::read_store_policy_env().value_or(PassphraseStorePolicy{});
  // The runs this program starts are recorded beside its other files, so that a later start
  // can tell a lease of its own killed run from one of a run still going.
  if (app_data_dir && !app_data_dir->empty()) {
    // Everything kept about destinations has one home there (moved from where earlier versions
    // kept it on first use).
    backup::destination_memory::set_app_data(*app_data_dir);
    backup::run_journal::set_folder(backup::run_journal::folder_in(*app_data_dir));
    // So are the digests of the manifests it wrote or verified.
    backup::manifest_memory::set_folder(backup::manifest_memory::folder_in(*app_data_dir));
  }
  return std::make_shared<BackupSession>(app_data_dir.value_or(std::filesystem::path{}), std::move(policy),
                                         std::move(keys), std::move(credentials), std::move(options));
}

BackupCommandError app_data_unavailable() {
  return BackupCommandError{"app data directory unavailable: unknown path", std::nullopt, BackupStep::Write};
}

std::mutex& witness_lock() {
  static std::mutex m;
  return m;
}

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

}  // namespace quillstow::backup_session
