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
auto with_handle(shell::Application& app, Body body) -> decltype(body(std::declval<NotebookHandle&>())) {
  NotebookHandle* handle = shell::state<NotebookHandle>(app);
  if (!handle) return std::unexpected(std::string(task_not_completed));
  return body(*handle);
}

std::expected<command_dto::HealthReport, std::string> check_notebook_health(
    shell::Application& app, const command_dto::CheckNotebookHealthRequest& req) {
  return with_handle(
      app, [&](NotebookHandle& handle) { return health_dispatch::check_notebook_health(handle, req.quick); });
}

// `RepairReply`: counts and sizes as reals, the refusal word or null, the byte counts only with
// an insufficient-space refusal.
void write_repair_reply(json::Writer& out, const health_dispatch::RepairReply& r) {
  command_dto::begin_struct(out);
  command_dto::serialize_opt_str_field(out, "refused", r.refused);
  command_dto::serialize_str_field(out, "detail", r.detail);
  command_dto::serialize_f64_field(out, "backup_bytes", r.backup_bytes);
  command_dto::serialize_f64_field(out, "refcounts_corrected", r.refcounts_corrected);
  command_dto::serialize_f64_field(out, "orphan_files_removed", r.orphan_files_removed);
  command_dto::serialize_bool_field(out, "vacuumed", r.vacuumed);
  command_dto::serialize_bool_field(out, "search_index_rebuilt", r.search_index_rebuilt);
  command_dto::serialize_opt_f64_field(out, "required_bytes", r.required_bytes);
  command_dto::serialize_opt_f64_field(out, "available_bytes", r.available_bytes);
  command_dto::serialize_repair_remaining(out, r.remaining);
  command_dto::end_struct(out);
}

std::expected<health_dispatch::RepairReply, std::string> repair_notebook(
    shell::Application& app, const command_dto::RepairNotebookRequest& req) {
  return with_handle(
      app, [&](NotebookHandle& handle) { return health_dispatch::repair_notebook(handle, req.plan); });
}

std::expected<std::string, std::string> health_check(const command_dto::HealthCheckRequest& req) {
  return "echo: " + req.message;
}

void write_health_check(json::Writer& out, const std::string& echo) {
  command_dto::begin_struct(out);
  command_dto::serialize_str_field(out, "status", "ok");
  command_dto::serialize_str_field(out, "echo", echo);
  command_dto::end_struct(out);
}

using enum Arg;
namespace dto = command_dto;

constexpr std::array<Command, 3> tasks{{
    {"check_notebook_health", on_pool<Takes<app, req>, dto::check_notebook_health_request_codec,
                                      check_notebook_health, dto::serialize_health_report>},
    {"repair_notebook",
     on_pool<Takes<app, req>, dto::repair_notebook_request_codec, repair_notebook, write_repair_reply>},
    {"health_check",
     on_worker<Takes<req>, dto::health_check_request_codec, health_check, write_health_check>},
}};

}  // namespace

std::span<const Command> health_tasks() { return tasks; }

}  // namespace quillstow::commands
