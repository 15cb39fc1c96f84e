/*
 * Binds the backup command names to their bodies and runs those on the blocking pool. The frame
 * takes the declared arguments before the job is handed over; the body then fetches the session or
 * notebook handle itself, so unmanaged state throws inside the job and is answered as unfinished.
 * Where a request names a destination, the registry check comes before any backup work, either in
 * in_session or, for back_up_now, in the body. The bodies then call backup_dispatch, whose value
 * or error returns through the row's reply writer.
 */
#include "commands/backup_tasks.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "backup_ops/ops/back_up_now.hpp"
#include "backup_ops/ops/backup_staleness.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/reconcile_reclaim.hpp"
#include "backup_ops/ops/restore.hpp"
#include "backup_ops/ops/rollback_files.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "commands/backup_steps.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/backup_run_reply.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::commands {
namespace {

using backup_commands::BackupSteps;
using backup_commands::check_registry_reachable;
using backup_commands::fetch_app_data_dir;
using backup_commands::fetch_state;

// Inside this unnamed namespace the alias hides commands::Answer, the struct with ok and json, so
// Answer here means a body's result and not a finished reply.
template <class T>
using Answer = std::expected<T, BackupCommandError>;

// A body that reads a saved destination's registry needs the application data folder, and says
// so in the same words as the commands that resolve it.
template <auto body, class Req>
auto in_session(commands::Application& app, Req& req)
    -> decltype(body(app, std::declval<BackupSession&>(), req)) {
  auto& session = fetch_state<BackupSession>(app);
  // The two returns have different types, so the trailing return type has to name the body's own
  // result. The body's error type must therefore be constructible from BackupCommandError.
  if (auto ok = check_registry_reachable(session, req.destination); !ok) return std::unexpected(ok.error());
  return body(app, session, req);
}

// Does by hand what in_session does for the others, because it also needs the folder path itself.
// A missing folder is reported before any state is fetched.
Answer<command_dto::BackupRunDto> back_up_now(commands::Application& app, command_dto::BackupRequest& req) {
  auto dir = fetch_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto& session = fetch_state<BackupSession>(app);
  auto& handle = fetch_state<NotebookHandle>(app);
  // The folder above came from the application, while this check asks the session whether it has
  // app data, so a Registered destination needs both to succeed.
  if (auto ok = check_registry_reachable(session, req.destination); !ok) return std::unexpected(ok.error());
  return backup_dispatch::back_up_now(session, handle, *dir, req);
}

Answer<command_dto::BackupStalenessDto> backup_staleness(commands::Application& app,
                                                         std::optional<std::string>& path) {
  auto dir = fetch_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto& handle = fetch_state<NotebookHandle>(app);
  auto& session = fetch_state<BackupSession>(app);
  // An absent argument stays nullopt instead of turning into an empty path, so the callee can tell
  // no folder given from a folder sent as "".
  std::optional<std::filesystem::path> folder;
  if (path) folder = std::filesystem::path(*path);
  return backup_dispatch::backup_staleness(session, handle, *dir, folder);
}

// The unnamed application parameter keeps the (app, session, req) shape in_session calls. With a
// deduced return type, the body must stay defined above the table that instantiates in_session
// with it.
auto verify_backup(commands::Application&, BackupSession& session, command_dto::BackupRequest& req) {
  return backup_dispatch::verify_backup(session, req);
}

auto verify_backup_generation(commands::Application&, BackupSession& session,
                              command_dto::GenerationRequest& req) {
  return backup_dispatch::verify_backup_generation(session, req);
}

auto reconcile_reclaim_mark(commands::Application&, BackupSession& session,
                            command_dto::ReconcileReclaimRequest& req) {
  return backup_dispatch::reconcile_reclaim_mark(session, req);
}

// Only the destination is passed on, yet the whole BackupRequest must decode first, or the frame
// answers the argument error and this never runs.
auto list_backup_generations(commands::Application& app, BackupSession& session,
                             command_dto::BackupRequest& req) {
  auto& handle = fetch_state<NotebookHandle>(app);
  return backup_dispatch::list_backup_generations(session, handle, req.destination);
}

auto delete_backup_generation(commands::Application&, BackupSession& session,
                              command_dto::GenerationRequest& req) {
  return backup_dispatch::delete_backup_generation(session, req);
}

auto restore_backup_generation(commands::Application& app, BackupSession& session,
                               command_dto::RestoreRequest& req) {
  auto& handle = fetch_state<NotebookHandle>(app);
  return backup_dispatch::restore_backup_generation(session, handle, req);
}

// There is no destination here, so neither rollback command goes through in_session or its
// registry check.
Answer<command_dto::RollbackFilesReply> list_rollback_files(commands::Application& app) {
  return backup_dispatch::list_rollback_files(fetch_state<NotebookHandle>(app));
}

auto erase_rollback_file(commands::Application& app, command_dto::EraseRollbackFileRequest& req) {
  return backup_dispatch::erase_rollback_file(fetch_state<NotebookHandle>(app), req.version);
}

using enum Arg;
namespace dto = command_dto;

// Here app and req are Arg enumerators, and their order must match the body's parameters. For
// verify_backup the frame takes the application, decodes the key "req" with backup_request_codec,
// then runs in_session on the pool. Keep the 10 in step with the rows: an extra row does not
// compile, while a missing one leaves a last entry with an empty name and a null serve.
constexpr std::array<Command, 10> backup_task_table{{
    {"back_up_now", on_pool<Takes<app, req>, dto::backup_request_codec, back_up_now,
                            command_dto::backup_run_reply, BackupSteps>},
    {"backup_staleness", on_pool<Takes<app, destination_path>, no_record, backup_staleness,
                                 command_dto::backup_staleness_reply, BackupSteps>},
    {"verify_backup",
     on_pool<Takes<app, req>, dto::backup_request_codec, in_session<verify_backup, dto::BackupRequest>,
             dto::verify_report_reply, BackupSteps>},
    {"verify_backup_generation", on_pool<Takes<app, req>, dto::generation_request_codec,
                                         in_session<verify_backup_generation, dto::GenerationRequest>,
                                         dto::verify_report_reply, BackupSteps>},
    {"reconcile_reclaim_mark", on_pool<Takes<app, req>, dto::reconcile_reclaim_request_codec,
                                       in_session<reconcile_reclaim_mark, dto::ReconcileReclaimRequest>,
                                       command_dto::reclaim_mark_rebuild_reply, BackupSteps>},
    {"list_backup_generations", on_pool<Takes<app, req>, dto::backup_request_codec,
                                        in_session<list_backup_generations, dto::BackupRequest>,
                                        command_dto::generation_list_reply, BackupSteps>},
    {"delete_backup_generation", on_pool<Takes<app, req>, dto::generation_request_codec,
                                         in_session<delete_backup_generation, dto::GenerationRequest>,
                                         command_dto::delete_generation_reply, BackupSteps>},
    {"restore_backup_generation", on_pool<Takes<app, req>, dto::restore_request_codec,
                                          in_session<restore_backup_generation, dto::RestoreRequest>,
                                          command_dto::restore_reply, BackupSteps>},
    {"list_rollback_files",
     on_pool<Takes<app>, no_record, list_rollback_files, command_dto::rollback_files_reply, BackupSteps>},
    {"erase_rollback_file",
     on_pool<Takes<app, req>, dto::erase_rollback_file_request_codec, erase_rollback_file,
             command_dto::erase_rollback_file_reply, BackupSteps>},
}};

}  // namespace

std::span<const Command> backup_tasks() { return backup_task_table; }

}  // namespace quillstow::commands
