#include "backup_ops/session/backup_session.hpp"

namespace quillstow::backup_session {

std::shared_ptr<BackupSession> create(const std::optional<std::filesystem::path>& app_data_dir) {
  auto keys = std::make_unique<SecretServiceKeyStore>();
  auto credentials = std::make_unique<SecretServiceCredentialStore>();
  PassphraseStorePolicy policy = key_store::read_store_policy_env().value_or(PassphraseStorePolicy{});
  return std::make_shared<BackupSession>(app_data_dir.value_or(std::filesystem::path{}), std::move(policy),
                                         std::move(keys), std::move(credentials));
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
