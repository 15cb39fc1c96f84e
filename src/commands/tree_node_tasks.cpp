#include "commands/tree_node_tasks.hpp"

#include <array>
#include <type_traits>
#include <variant>

#include "commands/node_reply.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// The node reply, or `null` when there is no such node.
std::string write_opt_node(const std::optional<NodeRow>& node) {
  return node ? node_json(*node) : std::string(dto::null_reply);
}

void write_nodes(json::Writer& out, const std::vector<NodeRow>& nodes) {
  dto::serialize_node_list(out, nodes);
}

// The bodies that take the bare node id of a `NodeRef`.
template <auto body>
auto by_node_id(NotebookHandle& handle, const dto::NodeRef& ref) {
  return body(handle, ref.node_id);
}

std::expected<void, std::string> delete_node(NotebookHandle& handle, const dto::NodeRef& ref) {
  return hierarchy_dispatch::delete_node(handle, ref.node_id);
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

using enum Arg;
namespace tree = hierarchy_dispatch;

constexpr std::array<Command, 8> tasks{{
    {"get_node",
     on_worker<Takes<handle, req>, dto::node_ref_codec, by_node_id<tree::get_node>, write_opt_node>},
    {"get_children",
     on_worker<Takes<handle, req>, dto::get_children_request_codec, tree::get_children, write_nodes>},
    {"insert_node", on_worker<Takes<handle, req>, dto::new_node_codec, tree::insert_node, write_node>},
    {"rename_node", on_worker<Takes<handle, req>, dto::rename_request_codec, tree::rename_node, write_node>},
    {"delete_node", on_worker<Takes<handle, req>, dto::node_ref_codec, delete_node>},
    {"clone_node",
     on_worker<Takes<handle, req>, dto::node_ref_codec, by_node_id<tree::clone_node>, write_node>},
    {"set_node_settings", on_worker<Takes<handle, req>, dto::set_node_settings_request_codec,
                                    tree::set_node_settings, write_node>},
    {"move_node", on_worker<Takes<handle, req>, dto::move_node_request_codec, tree::move_node, move_reply>},
}};

}  // namespace

std::span<const Command> tree_node_tasks() { return tasks; }

}  // namespace quillstow::commands
