#include "commands/tree_archive_tasks.hpp"

#include <array>

#include "commands/frame_steps.hpp"
#include "commands/notebook_task.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

// The catalog shows archived roots and pages under archived nodes, so a change is followed by a
// refresh once the body has let go of the notebook; its failure never changes the answer.
TaskResult refreshed_node(shell::Application& app, NotebookHandle& handle,
                          std::expected<NodeRow, std::string> changed) {
  if (changed) refresh_catalog_step(app, handle, refresh_failed_after_lifecycle);
  return task_result(std::move(changed), node_text);
}

void archive_node(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_archive_node_request,
                    [&app](NotebookHandle& h, const command_dto::ArchiveNodeRequest& r) {
                      return refreshed_node(app, h, hierarchy_dispatch::archive_node(h, r));
                    });
}

void retrieve_node(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_node_ref,
                    [&app](NotebookHandle& h, const command_dto::NodeRef& r) {
                      return refreshed_node(app, h, hierarchy_dispatch::retrieve_node(h, r.node_id));
                    });
}

void migrate_node(shell::Application& app, Request request) {
  run_notebook_task(
      app, request, command_dto::decode_node_ref, [](NotebookHandle& h, const command_dto::NodeRef& r) {
        return task_result(hierarchy_dispatch::migrate_node(h, r.node_id), [](const std::string& path) {
          return TaskResult(command_dto::encode_reply([&](json::Writer& out) {
            command_dto::begin_struct(out);
            command_dto::serialize_str_field(out, "archive_path", path);
            command_dto::end_struct(out);
          }));
        });
      });
}

constexpr std::array<WiredTask, 3> tasks{{
    {"archive_node", archive_node},
    {"retrieve_node", retrieve_node},
    {"migrate_node", migrate_node},
}};

}  // namespace

std::span<const WiredTask> tree_archive_tasks() { return tasks; }

}  // namespace quillstow::commands
