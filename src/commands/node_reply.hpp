// The node reply the tree and template commands answer.
#pragma once

#include <string>

#include "json/writer.hpp"
#include "notebook/nodes.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/reply.hpp"

namespace quillstow::commands {

inline void write_node(json::Writer& out, const NodeRow& node) { command_dto::serialize_node(out, node); }

inline std::string node_json(const NodeRow& node) {
  return command_dto::encode_reply([&](json::Writer& out) { command_dto::serialize_node(out, node); });
}

}  // namespace quillstow::commands
