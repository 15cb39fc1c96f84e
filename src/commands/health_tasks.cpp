#include "commands/health_tasks.hpp"

#include <array>

#include "commands/frame_steps.hpp"
#include "dispatch/health_dispatch.hpp"
#include "protocol/health_reply.hpp"
#include "protocol/notebook_requests.hpp"

namespace quillstow::commands {
namespace {

using command_dto::decode_argument;

void check_notebook_health(shell::Application& app, Request request) {
  auto req = decode_argument(request.payload, key_of(Arg::req), request.name,
                             command_dto::decode_check_notebook_health_request);
  if (!req) return request.reply.fail(req.error());
  const bool quick = req->quick;
  run_notebook_blocking(app, std::move(request), [quick](NotebookHandle& handle) {
    return task_result(health_dispatch::check_notebook_health(handle, quick),
                       [](const command_dto::HealthReport& r) {
                         return TaskResult(command_dto::encode_reply(
                             [&](json::Writer& out) { command_dto::serialize_health_report(out, r); }));
                       });
  });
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

void repair_notebook(shell::Application& app, Request request) {
  auto req = decode_argument(request.payload, key_of(Arg::req), request.name,
                             command_dto::decode_repair_notebook_request);
  if (!req) return request.reply.fail(req.error());
  run_notebook_blocking(app, std::move(request), [plan = req->plan](NotebookHandle& handle) {
    return task_result(
        health_dispatch::repair_notebook(handle, plan), [](const health_dispatch::RepairReply& r) {
          return TaskResult(
              command_dto::encode_reply([&](json::Writer& out) { write_repair_reply(out, r); }));
        });
  });
}

void health_check(shell::Application&, Request request) {
  auto req = decode_argument(request.payload, key_of(Arg::req), request.name,
                             command_dto::decode_health_check_request);
  if (!req) return request.reply.fail(req.error());
  request.reply.ok(command_dto::encode_reply([&](json::Writer& out) {
    command_dto::begin_struct(out);
    command_dto::serialize_str_field(out, "status", "ok");
    command_dto::serialize_str_field(out, "echo", "echo: " + req->message);
    command_dto::end_struct(out);
  }));
}

constexpr std::array<WiredTask, 3> tasks{{
    {"check_notebook_health", check_notebook_health},
    {"repair_notebook", repair_notebook},
    {"health_check", health_check},
}};

}  // namespace

std::span<const WiredTask> health_tasks() { return tasks; }

}  // namespace quillstow::commands
