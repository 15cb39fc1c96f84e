#include "protocol/node_reply.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "json/shape.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/reply.hpp"

namespace quillstow::command_dto {

namespace {

// The column is a count the schema keeps; the reply carries it as a 32-bit count.
std::uint32_t child_count(const NodeRow& node) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(node.child_count, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

const json::Codec<NodeRow>& node_reply() {
  static const json::Shape<NodeRow> shape("NodeRecord",
                                          {
                                              json::member("id", &NodeRow::id),
                                              json::member("kind", &NodeRow::kind, node_kind_codec()),
                                              json::member("parent_id", &NodeRow::parent_id),
                                              json::member("name", &NodeRow::name),
                                              json::member("position", &NodeRow::position),
                                              json::computed("child_count", &child_count),
                                              json::member("is_template", &NodeRow::is_template),
                                              json::member("is_archived", &NodeRow::is_archived),
                                              json::member("settings", &NodeRow::settings),
                                              json::member("created_at", &NodeRow::created_at),
                                              json::member("updated_at", &NodeRow::updated_at),
                                          });
  return shape;
}

const json::Codec<std::vector<NodeRow>>& node_list_reply() {
  static const json::ListCodec<NodeRow> list(node_reply());
  return list;
}

const json::Codec<std::optional<NodeRow>>& optional_node_reply() {
  static const json::OptionalCodec<NodeRow> optional(node_reply());
  return optional;
}

const json::Codec<OpenedNotebook>& opened_notebook_reply() {
  static const json::Shape<OpenedNotebook> shape(
      "OpenedNotebook", {json::member("root_nodes", &OpenedNotebook::root_nodes, node_list_reply())});
  return shape;
}

}  // namespace quillstow::command_dto
