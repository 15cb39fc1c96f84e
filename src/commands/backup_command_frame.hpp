// The frame every backup, destination and encryption command shares: decode the arguments (an
// argument error rejects at once and starts nothing), hand the body to the blocking pool with
// the managed state it fetches there, and answer once with the reply or the backup error
// object; a blocking task that ends without a result (it threw, was dropped, or could not be
// started) answers the unfinished-task error, or a command's own fixed answer.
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
#include "commands/task_frame.hpp"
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

// Whether a command's arguments may carry a secret (a passphrase, a recovery code, a secret
// access key). For such a command an argument error describes every string value as `string`
// and never quotes it, wherever the string was sent.
enum class Secrets { none, withheld };

// What a request is answered when its blocking task ends without a result.
struct UnfinishedAnswer {
  bool ok = false;
  std::string json;
};
UnfinishedAnswer unfinished_error_answer();
// The two commands that never fail: `cancel_backup_encryption` answers null as on success,
// `forget_all_backup_keys` its report with every count 0 and both truth values false.
UnfinishedAnswer unfinished_null_answer();
UnfinishedAnswer unfinished_forget_report_answer();

// Answers its request once: with what `answer` is given, or, when dropped before that, with
// the unfinished answer.
class BackupAnswer {
 public:
  BackupAnswer(ReplyHandle reply, UnfinishedAnswer unfinished)
      : reply_(std::move(reply)), unfinished_(std::move(unfinished)) {}
  BackupAnswer(BackupAnswer&&) noexcept = default;
  BackupAnswer& operator=(BackupAnswer&&) = delete;
  ~BackupAnswer();

  void ok(std::string json) { reply_.ok(std::move(json)); }
  void err(std::string json) { reply_.err(std::move(json)); }

 private:
  ReplyHandle reply_;
  UnfinishedAnswer unfinished_;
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

// Hands `job` (returning a TaskResult) to the blocking pool; the request is answered exactly
// once, with the job's result or the unfinished answer.
template <class Job>
void run_backup_blocking(shell::Application& app, ReplyHandle reply, UnfinishedAnswer unfinished, Job job) {
  auto answer = std::make_shared<BackupAnswer>(std::move(reply), std::move(unfinished));
  try {
    app.runtime().spawn_blocking([answer, job = std::move(job)]() mutable {
      TaskResult result = job();
      if (result)
        answer->ok(std::move(*result));
      else
        answer->err(std::move(result.error()));
    });
  } catch (const std::exception&) {
    // No thread could take it: the request is answered as unfinished when `answer` goes.
  }
}

// The whole frame. `read(payload, command)` decodes the arguments; `body(app, args)` runs on
// the blocking pool, fetches its state in its own order and returns
// std::expected<Reply, BackupCommandError>; `write(json::Writer&, const Reply&)` writes the
// reply, or `write(const Reply&)` gives its compact JSON text (a body answering
// std::expected<void, ...> answers null and takes no `write`).
template <class Read, class Body, class Write>
void serve_backup_command(shell::Application& app, Request request, Read read, Body body, Write write,
                          UnfinishedAnswer unfinished = unfinished_error_answer()) {
  auto args = read(request.payload, request.name);
  if (!args) return request.reply.fail(args.error());
  run_backup_blocking(app, std::move(request.reply), std::move(unfinished),
                      [app = &app, args = std::move(*args), body = std::move(body),
                       write = std::move(write)]() mutable -> TaskResult {
                        auto result = body(*app, args);
                        if (!result) return std::unexpected(backup_error_text(std::move(result.error())));
                        using Reply = typename decltype(result)::value_type;
                        if constexpr (std::is_void_v<Reply>) {
                          return std::string(command_dto::null_reply);
                        } else if constexpr (std::is_invocable_r_v<std::string, Write&, const Reply&>) {
                          return std::string(write(*result));
                        } else {
                          return command_dto::encode_reply([&](json::Writer& out) { write(out, *result); });
                        }
                      });
}

}  // namespace quillstow::backup_commands
