#include "commands/health_tasks.hpp"

#include <array>

#include "commands/frame_steps.hpp"
#include "dispatch/health_dispatch.hpp"
#include "json/shape.hpp"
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

// Why a repair was refused: one of the repair's few words, written as it is and typed as the
// words themselves, so the page can tell them apart.
class RefusalWord final : public json::Codec<std::string> {
 public:
  std::string_view expecting() const override { return "a refusal word"; }
  std::expected<std::string, json::DecodeError> read(json::Reader&) const override { return refused(); }
  std::expected<std::string, json::DecodeError> decode(const json::Value&) const override {
    return refused();
  }
  void write(json::Writer& out, const std::string& word) const override { out.string(word); }
  void typescript(std::string& out) const override {
    out += R"("integrity_failure" | "backup_failed" | "insufficient_space")";
  }

 private:
  static std::expected<std::string, json::DecodeError> refused() {
    return std::unexpected(json::DecodeError{"a reply shape is written, never read"});
  }
};

// `RepairReply`: counts and sizes as reals, the refusal word or null, the byte counts only with
// an insufficient-space refusal (null otherwise).
const json::Codec<health_dispatch::RepairReply>& repair_reply() {
  using health_dispatch::RepairReply;
  static const RefusalWord word;
  static const json::OptionalCodec<std::string> refusal(word);
  static const json::Shape<RepairReply> shape(
      "RepairReply",
      {
          json::member("refused", &RepairReply::refused, refusal),
          json::member("detail", &RepairReply::detail),
          json::member("backup_bytes", &RepairReply::backup_bytes),
          json::member("refcounts_corrected", &RepairReply::refcounts_corrected),
          json::member("orphan_files_removed", &RepairReply::orphan_files_removed),
          json::member("vacuumed", &RepairReply::vacuumed),
          json::member("search_index_rebuilt", &RepairReply::search_index_rebuilt),
          json::member("required_bytes", &RepairReply::required_bytes),
          json::member("available_bytes", &RepairReply::available_bytes),
          json::member("remaining", &RepairReply::remaining, command_dto::health_report_reply()),
      });
  return shape;
}

std::expected<health_dispatch::RepairReply, std::string> repair_notebook(
    shell::Application& app, const command_dto::RepairNotebookRequest& req) {
  return with_handle(
      app, [&](NotebookHandle& handle) { return health_dispatch::repair_notebook(handle, req.plan); });
}

std::expected<std::string, std::string> health_check(const command_dto::HealthCheckRequest& req) {
  return "echo: " + req.message;
}

std::string status_ok(const std::string&) { return "ok"; }
std::string echoed(const std::string& echo) { return echo; }

// `{"status":"ok","echo":…}`.
const json::Codec<std::string>& health_check_reply() {
  static const json::Shape<std::string> shape("", {
                                                      json::computed("status", &status_ok),
                                                      json::computed("echo", &echoed),
                                                  });
  return shape;
}

using enum Arg;
namespace dto = command_dto;

constexpr std::array<Command, 3> tasks{{
    {"check_notebook_health", on_pool<Takes<app, req>, dto::check_notebook_health_request_codec,
                                      check_notebook_health, dto::health_report_reply>},
    {"repair_notebook",
     on_pool<Takes<app, req>, dto::repair_notebook_request_codec, repair_notebook, repair_reply>},
    {"health_check",
     on_worker<Takes<req>, dto::health_check_request_codec, health_check, health_check_reply>},
}};

}  // namespace

std::span<const Command> health_tasks() { return tasks; }

}  // namespace quillstow::commands
