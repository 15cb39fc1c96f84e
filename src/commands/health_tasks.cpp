/*
 * Runs the notebook check and repair, and answers a plain echo. The check and the repair receive
 * the application and reach the open notebook through with_handle, which fails before any work
 * when no handle is found. The echo needs neither application nor notebook.
 */
#include "commands/health_tasks.hpp"

#include <array>

#include "commands/frame_steps.hpp"
#include "dispatch/health_dispatch.hpp"
#include "protocol/health_reply.hpp"
#include "protocol/notebook_requests.hpp"

namespace quillstow::commands {
namespace {

// The blocking pool takes the handle from the managed state itself.
template <class Body>
auto with_handle(commands::Application& app, Body body) -> decltype(body(std::declval<NotebookHandle&>())) {
  NotebookHandle* handle = commands::state<NotebookHandle>(app);
  // Without a managed handle the body is never run and the command fails with task_not_completed.
  // The trailing return type is the body's own, so that body must return an expected whose error
  // can be made from a string.
  if (!handle) return std::unexpected(std::string(task_not_completed));
  return body(*handle);
}

std::expected<command_dto::HealthReport, std::string> check_notebook_health(
    commands::Application& app, const command_dto::CheckNotebookHealthRequest& req) {
  // Capturing req by reference holds because with_handle calls the lambda before it returns and
  // does not keep it.
  return with_handle(
      app, [&](NotebookHandle& handle) { return health_dispatch::check_notebook_health(handle, req.quick); });
}

std::expected<command_dto::RepairReply, std::string> repair_notebook(
    commands::Application& app, const command_dto::RepairNotebookRequest& req) {
  return with_handle(
      app, [&](NotebookHandle& handle) { return health_dispatch::repair_notebook(handle, req.plan); });
}

// Has no failing path: "ping" gives "echo: ping", and an empty message gives just the prefix.
std::expected<std::string, std::string> health_check(const command_dto::HealthCheckRequest& req) {
  return "echo: " + req.message;
}

using enum Arg;
namespace dto = command_dto;

// The echo is the one row on the worker.
constexpr std::array<Command, 3> health_task_table{{
    {"check_notebook_health", on_pool<Takes<app, req>, dto::check_notebook_health_request_codec,
                                      check_notebook_health, dto::health_report_reply>},
    {"repair_notebook",
     on_pool<Takes<app, req>, dto::repair_notebook_request_codec, repair_notebook, dto::repair_reply>},
    {"health_check",
     on_worker<Takes<req>, dto::health_check_request_codec, health_check, dto::health_check_reply>},
}};

}  // namespace

std::span<const Command> health_tasks() { return health_task_table; }

}  // namespace quillstow::commands
