#include "commands/tree_node_tasks.hpp"

#include <array>
#include <type_traits>
#include <variant>

#include "commands/notebook_task.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

void get_node(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_node_ref,
                    [](NotebookHandle& h, const command_dto::NodeRef& r) {
                      return task_result(
                          hierarchy_dispatch::get_node(h, r.node_id), [](const std::optional<NodeRow>& node) {
                            return node ? node_text(*node) : TaskResult(command_dto::null_reply);
                          });
                    });
}

void get_children(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_get_children_request,
                    [](NotebookHandle& h, const command_dto::GetChildrenRequest& r) {
                      return task_result(
                          hierarchy_dispatch::get_children(h, r), [](const std::vector<NodeRow>& nodes) {
                            return TaskResult(command_dto::encode_reply(
                                [&](json::Writer& out) { command_dto::serialize_node_list(out, nodes); }));
                          });
                    });
}

// The same for the bodies that take the bare node id of a `NodeRef`.
template <auto body>
void node_ref_task(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_node_ref,
                    [](NotebookHandle& h, const command_dto::NodeRef& r) {
                      return task_result(body(h, r.node_id), node_text);
                    });
}

void delete_node(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_node_ref,
                    [](NotebookHandle& h, const command_dto::NodeRef& r) {
                      auto deleted = hierarchy_dispatch::delete_node(h, r.node_id);
                      if (!deleted)
                        return TaskResult(std::unexpected(command_dto::encode_error(deleted.error())));
                      return TaskResult(command_dto::null_reply);
                    });
}

// `MoveRejection`: the tag, then the variant's members in their order.
void write_rejection(json::Writer& out, const MoveRejection& rejection) {
  command_dto::begin_struct(out);
  command_dto::serialize_str_field(out, "rejection", rejection.word());
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, move_rejection::WouldCreateCycle>) {
          command_dto::serialize_str_field(out, "source", r.source);
          command_dto::serialize_str_field(out, "target", r.target);
        } else if constexpr (std::is_same_v<R, move_rejection::ParentKindViolation>) {
          command_dto::serialize_str_field(out, "kind", r.kind);
          command_dto::serialize_opt_str_field(out, "parent_kind", r.parent_kind);
        } else if constexpr (std::is_same_v<R, move_rejection::NodeNotFound>) {
          command_dto::serialize_str_field(out, "id", r.id);
        } else if constexpr (std::is_same_v<R, move_rejection::InvalidPosition>) {
          command_dto::serialize_str_field(out, "reason", r.reason);
        } else if constexpr (std::is_same_v<R, move_rejection::WouldExceedDepthLimit>) {
          command_dto::serialize_u32_field(out, "observed_at_depth", r.observed_at_depth);
        } else {
          static_assert(std::is_same_v<R, move_rejection::PositionCollisionUnresolvable>);
          command_dto::serialize_str_field(out, "parent_id", r.parent_id);
          command_dto::serialize_u32_field(out, "attempted_retries", r.attempted_retries);
        }
      },
      rejection.variant());
  command_dto::end_struct(out);
}

// `MoveNodeReply`: {"status":"moved","node":…} or {"status":"rejected","rejection":{…}}.
TaskResult move_reply(const MoveOutcome& outcome) {
  return command_dto::encode_reply([&](json::Writer& out) {
    command_dto::begin_struct(out);
    if (const NodeRow* node = outcome.node()) {
      command_dto::serialize_str_field(out, "status", "moved");
      out.key("node");
      command_dto::serialize_node(out, *node);
    } else {
      command_dto::serialize_str_field(out, "status", "rejected");
      out.key("rejection");
      write_rejection(out, *outcome.rejection());
    }
    command_dto::end_struct(out);
  });
}

void move_node(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_move_node_request,
                    [](NotebookHandle& h, const command_dto::MoveNodeRequest& r) {
                      return task_result(hierarchy_dispatch::move_node(h, r), move_reply);
                    });
}

constexpr std::array<WiredTask, 8> tasks{{
    {"get_node", get_node},
    {"get_children", get_children},
    {"insert_node", node_task<NewNode, hierarchy_dispatch::insert_node, command_dto::decode_new_node>},
    {"rename_node", node_task<command_dto::RenameRequest, hierarchy_dispatch::rename_node,
                              command_dto::decode_rename_request>},
    {"delete_node", delete_node},
    {"clone_node", node_ref_task<hierarchy_dispatch::clone_node>},
    {"set_node_settings",
     node_task<command_dto::SetNodeSettingsRequest, hierarchy_dispatch::set_node_settings,
               command_dto::decode_set_node_settings_request>},
    {"move_node", move_node},
}};

}  // namespace

std::span<const WiredTask> tree_node_tasks() { return tasks; }

}  // namespace quillstow::commands
