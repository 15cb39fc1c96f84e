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
#include "commands/backup_command_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::commands {
namespace {

using namespace backup_commands;
template <class T>
using Answer = std::expected<T, BackupCommandError>;

// A body that reads a saved destination's registry needs the application data folder, and says
// so in the same words as the commands that resolve it.
template <class Body>
auto with_session(Body body) {
  return [body = std::move(body)](shell::Application& app, auto& req) {
    auto& session = fetch_state<BackupSession>(app);
    using Result = decltype(body(app, session, req));
    if (auto ok = check_registry_reachable(session, req.destination); !ok)
      return Result(std::unexpected(ok.error()));
    return body(app, session, req);
  };
}

void back_up_now(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<command_dto::decode_backup_request>(),
      [](shell::Application& app, command_dto::BackupRequest& req) -> Answer<backup_dispatch::BackupRunDto> {
        auto dir = fetch_app_data_dir(app);
        if (!dir) return std::unexpected(dir.error());
        auto& session = fetch_state<BackupSession>(app);
        auto& handle = fetch_state<NotebookHandle>(app);
        if (auto ok = check_registry_reachable(session, req.destination); !ok)
          return std::unexpected(ok.error());
        return backup_dispatch::back_up_now(session, handle, *dir, req);
      },
      backup_dispatch::serialize_backup_run);
}

void backup_staleness(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), destination_path_argument,
      [](shell::Application& app,
         std::optional<std::string>& path) -> Answer<backup_dispatch::BackupStalenessDto> {
        auto dir = fetch_app_data_dir(app);
        if (!dir) return std::unexpected(dir.error());
        auto& handle = fetch_state<NotebookHandle>(app);
        std::optional<std::filesystem::path> folder;
        if (path) folder = std::filesystem::path(*path);
        return backup_dispatch::backup_staleness(handle, *dir, folder);
      },
      backup_dispatch::serialize_backup_staleness);
}

void verify_backup(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<command_dto::decode_backup_request>(),
      with_session([](shell::Application&, BackupSession& session, command_dto::BackupRequest& req) {
        return backup_dispatch::verify_backup(session, req);
      }),
      command_dto::serialize_verify_report);
}

void verify_backup_generation(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<command_dto::decode_generation_request>(),
      with_session([](shell::Application&, BackupSession& session, command_dto::GenerationRequest& req) {
        return backup_dispatch::verify_backup_generation(session, req);
      }),
      command_dto::serialize_verify_report);
}

void reconcile_reclaim_mark(shell::Application& app, Request request) {
  serve_backup_command(app, std::move(request), req_argument<command_dto::decode_reconcile_reclaim_request>(),
                       with_session([](shell::Application&, BackupSession& session,
                                       command_dto::ReconcileReclaimRequest& req) {
                         return backup_dispatch::reconcile_reclaim_mark(session, req);
                       }),
                       backup_dispatch::serialize_reclaim_mark_rebuild);
}

void list_backup_generations(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<command_dto::decode_backup_request>(),
      with_session([](shell::Application& app, BackupSession& session, command_dto::BackupRequest& req) {
        auto& handle = fetch_state<NotebookHandle>(app);
        return backup_dispatch::list_backup_generations(session, handle, req.destination);
      }),
      backup_dispatch::serialize_generation_list);
}

void delete_backup_generation(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<command_dto::decode_generation_request>(),
      with_session([](shell::Application&, BackupSession& session, command_dto::GenerationRequest& req) {
        return backup_dispatch::delete_backup_generation(session, req);
      }),
      backup_dispatch::serialize_delete_generation);
}

void restore_backup_generation(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<command_dto::decode_restore_request>(),
      with_session([](shell::Application& app, BackupSession& session, command_dto::RestoreRequest& req) {
        auto& handle = fetch_state<NotebookHandle>(app);
        return backup_dispatch::restore_backup_generation(session, handle, req);
      }),
      backup_dispatch::serialize_restore_reply);
}

void list_rollback_files(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), no_arguments,
      [](shell::Application& app, NoArguments&) -> Answer<backup_dispatch::RollbackFilesReply> {
        return backup_dispatch::list_rollback_files(fetch_state<NotebookHandle>(app));
      },
      backup_dispatch::serialize_rollback_files);
}

void erase_rollback_file(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<command_dto::decode_erase_rollback_file_request>(),
      [](shell::Application& app, command_dto::EraseRollbackFileRequest& req) {
        return backup_dispatch::erase_rollback_file(fetch_state<NotebookHandle>(app), req.version);
      },
      backup_dispatch::serialize_erase_rollback_file);
}

constexpr std::array<WiredTask, 10> tasks{{
    {"back_up_now", back_up_now},
    {"backup_staleness", backup_staleness},
    {"verify_backup", verify_backup},
    {"verify_backup_generation", verify_backup_generation},
    {"reconcile_reclaim_mark", reconcile_reclaim_mark},
    {"list_backup_generations", list_backup_generations},
    {"delete_backup_generation", delete_backup_generation},
    {"restore_backup_generation", restore_backup_generation},
    {"list_rollback_files", list_rollback_files},
    {"erase_rollback_file", erase_rollback_file},
}};

}  // namespace

std::span<const WiredTask> backup_tasks() { return tasks; }

}  // namespace quillstow::commands
