/*
 * Exposes the node tree of a notebook as eight commands over hierarchy_dispatch. Functions that
 * already take the handle and the request are entered directly. Those that want a bare node id are
 * reached through by_node_id or delete_node, which unpack a NodeRef first. Results travel back
 * unchanged, and the reply shape in an entry decides how they are written.
 */
#include "commands/tree_node_tasks.hpp"

#include <array>
#include <string>

#include "commands/command_frame.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// The bodies that take the bare node id of a `NodeRef`.
template <auto body>
auto by_node_id(NotebookHandle& handle, const dto::NodeRef& ref) {
  // The function is a template argument, so each one passed in yields a separate adapter that can
  // itself be a template argument of on_worker; auto takes over that function's result type.
  return body(handle, ref.node_id);
}

// Spells out its result where by_node_id would deduce it: success carries no value, which is why
// the delete_node entry ends without a reply writer.
std::expected<void, std::string> delete_node(NotebookHandle& handle, const dto::NodeRef& ref) {
  return hierarchy_dispatch::delete_node(handle, ref.node_id);
}

using enum Arg;

constexpr std::array<Command, 8> tree_node_task_table{{
    {"get_node", on_worker<Takes<handle, req>, dto::node_ref_codec, by_node_id<hierarchy_dispatch::get_node>,
                           dto::optional_node_reply>},
    {"get_children", on_worker<Takes<handle, req>, dto::get_children_request_codec,
                               hierarchy_dispatch::get_children, dto::node_list_reply>},
    {"insert_node",
     on_worker<Takes<handle, req>, dto::new_node_codec, hierarchy_dispatch::insert_node, dto::node_reply>},
    {"rename_node", on_worker<Takes<handle, req>, dto::rename_request_codec, hierarchy_dispatch::rename_node,
                              dto::node_reply>},
    {"delete_node", on_worker<Takes<handle, req>, dto::node_ref_codec, delete_node>},
    {"clone_node", on_worker<Takes<handle, req>, dto::node_ref_codec,
                             by_node_id<hierarchy_dispatch::clone_node>, dto::node_reply>},
    {"set_node_settings", on_worker<Takes<handle, req>, dto::set_node_settings_request_codec,
                                    hierarchy_dispatch::set_node_settings, dto::node_reply>},
    {"move_node", on_worker<Takes<handle, req>, dto::move_node_request_codec, hierarchy_dispatch::move_node,
                            dto::move_node_reply>},
}};

}  // namespace

std::span<const Command> tree_node_tasks() { return tree_node_task_table; }

}  // namespace quillstow::commands
