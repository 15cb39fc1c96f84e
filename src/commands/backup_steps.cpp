/*
 * Supplies the ready-made answers for jobs that end without a result, and the two checks for the
 * application data folder, which fail with one shared error.
 */
#include "commands/backup_steps.hpp"

namespace quillstow::backup_commands {

commands::Answer unfinished_error_answer() {
  const BackupCommandError error{"the backup task did not run to completion", std::nullopt,
                                 BackupStep::Write};
  return commands::Answer{false, backup_error_text(error)};
}

commands::Answer unfinished_null_answer() {
  return commands::Answer{true, std::string(command_dto::null_reply)};
}

commands::Answer unfinished_forget_report_answer() {
  return commands::Answer{true, R"({"cleared":0,"failed":0,"credentials_cleared":0,"credentials_failed":0,)"
                                R"("set_intact":false,"unqualified":false})"};
}

std::expected<std::filesystem::path, BackupCommandError> fetch_app_data_dir(commands::Application& app) {
  auto dir = commands::app_data_dir(app);
  // An empty path counts as unavailable too, since a file name joined to it would resolve against
  // the working directory.
  if (!dir || dir->empty()) return std::unexpected(backup_session::app_data_unavailable());
  return *dir;
}

std::expected<void, BackupCommandError> check_registry_reachable(
    const BackupSession& session, const command_dto::DestinationRef& destination) {
  // Only the Registered alternative needs the registry, so any other destination passes even when
  // the session has no app data.
  if (std::holds_alternative<command_dto::destination_ref::Registered>(destination) &&
      !backup_session::has_app_data(session))
    return std::unexpected(backup_session::app_data_unavailable());
  return {};
}

}  // namespace quillstow::backup_commands
