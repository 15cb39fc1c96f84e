/*
 * Supplies the non-template pieces of the backup frame: the fixed answers for a blocking task that
 * ended without a result, and the checks a body makes before it touches application data. The
 * checks return the error as a value, so a body can pass it straight on.
 */
#include "commands/backup_command_frame.hpp"

namespace quillstow::backup_commands {

BackupCommandError unfinished_task_error() {
  return BackupCommandError{std::string(unfinished_message), std::nullopt, BackupStep::Write};
}

UnfinishedAnswer unfinished_error_answer() {
  return UnfinishedAnswer{false, backup_error_text(unfinished_task_error())};
}

UnfinishedAnswer unfinished_null_answer() {
  return UnfinishedAnswer{true, std::string(command_dto::null_reply)};
}

UnfinishedAnswer unfinished_forget_report_answer() {
  return UnfinishedAnswer{true, R"({"cleared":0,"failed":0,"credentials_cleared":0,"credentials_failed":0,)"
                                R"("set_intact":false,"unqualified":false})"};
}

std::expected<std::filesystem::path, BackupCommandError> fetch_app_data_dir(shell::Application& app) {
  auto dir = shell::app_data_dir(app);
  // An empty path counts as unresolved, since joining a file name to it would give a path relative
  // to the working directory.
  if (!dir || dir->empty()) return std::unexpected(backup_session::app_data_unavailable());
  return *dir;
}

std::expected<void, BackupCommandError> check_registry_reachable(
    const BackupSession& session, const command_dto::DestinationRef& destination) {
  // Only a registered destination needs the registry; any other kind passes even without a data
  // folder.
  if (std::holds_alternative<command_dto::destination_ref::Registered>(destination) &&
      !backup_session::has_app_data(session))
    return std::unexpected(backup_session::app_data_unavailable());
  return {};
}

std::expected<std::optional<std::string>, std::string> destination_path_argument(
    const command_dto::ArgumentPayload& payload, std::string_view command) {
  return command_dto::decode_optional_argument(payload, "destinationPath", command, command_dto::decode_text);
}

}  // namespace quillstow::backup_commands
