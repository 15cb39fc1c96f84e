// What the backup, destination and encryption rows add to the command frame: they run on the
// blocking pool, fetch the managed state they need there, and answer once with the reply or the
// backup error object; a blocking task that ends without a result (it threw, was dropped, or
// could not be started) answers the unfinished-task error, or a command's own fixed answer.
#pragma once

#include <exception>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "commands/backup_error.hpp"
#include "commands/command_frame.hpp"
#include "json/writer.hpp"
#include "protocol/argument.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/reply.hpp"
#include "protocol/secret_text.hpp"

namespace quillstow::backup_commands {

// What a request is answered when its blocking task ends without a result: by default the error
// of step `write`, "the backup task did not run to completion".
commands::Answer unfinished_error_answer();
// The two commands that never fail: `cancel_backup_encryption` answers null as on success,
// `forget_all_backup_keys` its report with every count 0 and both truth values false.
commands::Answer unfinished_null_answer();
commands::Answer unfinished_forget_report_answer();

// The steps of a backup row: the unfinished answer, and the arrival turn given back once the job
// is handed over (the job reaches the notebook only through its session).
struct BackupSteps : commands::Steps {
  static constexpr auto unfinished = &unfinished_error_answer;
  static constexpr bool turn_on_pool = false;
};
// The same for a command whose arguments may carry a secret.
struct SecretBackupSteps : BackupSteps {
  static constexpr commands::Secrets secrets = commands::Secrets::withheld;
};

// The managed state of type T, fetched in a blocking task. A state that was never managed is a
// programming error: it ends the blocking task, which then answers as unfinished.
template <class T>
T& fetch_state(commands::Application& app) {
  T* found = commands::state<T>(app);
  if (!found) throw std::logic_error("backup command state is not managed");
  return *found;
}

// The application data folder, or step `write` "app data directory unavailable: unknown path".
std::expected<std::filesystem::path, BackupCommandError> fetch_app_data_dir(commands::Application& app);

// For a saved destination the registry is needed: without an application data folder the same
// error as above, rather than any opening of files in the working directory.
std::expected<void, BackupCommandError> check_registry_reachable(
    const BackupSession& session, const command_dto::DestinationRef& destination);

}  // namespace quillstow::backup_commands
