// What the backup, destination and encryption rows add to the command frame: they decode their
// arguments (an argument error rejects at once and starts nothing), hand the body to the
// blocking pool with the managed state it fetches there, and answer once with the reply or the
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

#include "backup_ops/ops/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "commands/backup_error.hpp"
#include "commands/command_frame.hpp"
#include "json/writer.hpp"
#include "protocol/argument.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/reply.hpp"
#include "protocol/secret_text.hpp"

namespace quillstow::backup_commands {

using commands::ReplyHandle;
using commands::Request;
using commands::TaskResult;

inline constexpr std::string_view unfinished_message = "the backup task did not run to completion";

// Step `write`, "the backup task did not run to completion".
BackupCommandError unfinished_task_error();

using commands::Secrets;

// What a request is answered when its blocking task ends without a result.
using UnfinishedAnswer = commands::Answer;
UnfinishedAnswer unfinished_error_answer();
// The two commands that never fail: `cancel_backup_encryption` answers null as on success,
// `forget_all_backup_keys` its report with every count 0 and both truth values false.
UnfinishedAnswer unfinished_null_answer();
UnfinishedAnswer unfinished_forget_report_answer();

// The steps of a backup row: the unfinished answer, and the arrival turn given back once the job
// is handed over (the job reaches the notebook only through its session).
struct BackupSteps : commands::Steps {
  static constexpr auto unfinished = &unfinished_error_answer;
  static constexpr bool turn_on_pool = false;
};
// The same for a command whose arguments may carry a secret.
struct SecretBackupSteps : BackupSteps {
  static constexpr Secrets secrets = Secrets::withheld;
};

// The managed state of type T, fetched in a blocking task. A state that was never managed is a
// programming error: it ends the blocking task, which then answers as unfinished.
template <class T>
T& fetch_state(shell::Application& app) {
  T* found = shell::state<T>(app);
  if (!found) throw std::logic_error("backup command state is not managed");
  return *found;
}

// The application data folder, or step `write` "app data directory unavailable: unknown path".
std::expected<std::filesystem::path, BackupCommandError> fetch_app_data_dir(shell::Application& app);

// For a saved destination the registry is needed: without an application data folder the same
// error as above, rather than any opening of files in the working directory.
std::expected<void, BackupCommandError> check_registry_reachable(
    const BackupSession& session, const command_dto::DestinationRef& destination);

// Argument readers: `(payload, command) -> expected<Args, argument error text>`.

// `req` through `decode`; with Secrets::withheld its messages keep no string's content.
template <auto decode>
auto req_argument(Secrets mark = Secrets::none) {
  return [mark](const command_dto::ArgumentPayload& payload, std::string_view command) {
    if (mark == Secrets::withheld)
      return command_dto::decode_argument(payload, "req", command, command_dto::withholding_strings(decode));
    return command_dto::decode_argument(payload, "req", command, decode);
  };
}

// `destinationPath`: text, null or absent (both no path).
std::expected<std::optional<std::string>, std::string> destination_path_argument(
    const command_dto::ArgumentPayload& payload, std::string_view command);

// Commands that read nothing: any argument object is accepted.
struct NoArguments {};
inline std::expected<NoArguments, std::string> no_arguments(const command_dto::ArgumentPayload&,
                                                            std::string_view) {
  return NoArguments{};
}

// The frame for a backup body given as values rather than as a row: `read(payload, command)`
// decodes the arguments; `body(app, args)` runs on the blocking pool, fetches its state in its
// own order and returns std::expected<Reply, BackupCommandError>; `write` writes the reply as a
// row's writer does.
template <class Read, class Body, class Write>
void serve_backup_command(shell::Application& app, Request request, Read read, Body body, Write write,
                          UnfinishedAnswer unfinished = unfinished_error_answer()) {
  using Args = typename decltype(read(request.payload, request.name))::value_type;
  auto take = [&read](shell::Application& app, const Request& r)
      -> std::expected<std::tuple<std::optional<shell::Application*>, std::optional<Args>>, std::string> {
    auto args = read(r.payload, r.name);
    if (!args) return std::unexpected(std::move(args.error()));
    return std::tuple{std::optional(&app), std::optional(std::move(*args))};
  };
  commands::run_frame<commands::Runs::blocking>(app, std::move(request), {std::move(unfinished), false}, take,
                                                std::move(body), std::move(write));
}

}  // namespace quillstow::backup_commands
