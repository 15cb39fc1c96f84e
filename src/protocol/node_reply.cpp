#include "protocol/node_reply.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "protocol/reply.hpp"

namespace quillstow::command_dto {

void serialize_node(json::Writer& out, const NodeRow& node) {
  begin_struct(out);
  serialize_str_field(out, "id", node.id);
  serialize_str_field(out, "kind", node_kind_text(node.kind));
  serialize_opt_str_field(out, "parent_id", node.parent_id);
  serialize_str_field(out, "name", node.name);
  serialize_str_field(out, "position", node.position);
  // The column is a count the schema keeps; the reply carries it as a 32-bit count.
  const std::int64_t children =
      std::clamp<std::int64_t>(node.child_count, 0, std::numeric_limits<std::uint32_t>::max());
  serialize_u32_field(out, "child_count", static_cast<std::uint32_t>(children));
  serialize_bool_field(out, "is_template", node.is_template);
  serialize_bool_field(out, "is_archived", node.is_archived);
  serialize_opt_str_field(out, "settings", node.settings);
  serialize_i64_field(out, "created_at", node.created_at);
  serialize_i64_field(out, "updated_at", node.updated_at);
  end_struct(out);
}

void serialize_node_list(json::Writer& out, std::span<const NodeRow> nodes) {
  serialize_list(out, nodes, serialize_node);
}

std::string serialize_open_notebook_reply(std::span<const NodeRow> root_nodes) {
  return encode_reply([&](json::Writer& out) {
    begin_struct(out);
    out.key("root_nodes");
    serialize_node_list(out, root_nodes);
    end_struct(out);
  });
}

}  // namespace quillstow::command_dto
