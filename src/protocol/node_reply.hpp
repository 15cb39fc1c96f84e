// The node replies: `NodeDto` written from the node store's `NodeRow` in the reply's member
// order, the bare node list of `get_children`, and `OpenNotebookReply`.
#pragma once

#include <span>
#include <string>

#include "json/writer.hpp"
#include "notebook/nodes.hpp"

namespace quillstow::command_dto {

// id, kind, parent_id, name, position, child_count, is_template, is_archived, settings (the
// stored text as a string), created_at, updated_at.
void serialize_node(json::Writer& out, const NodeRow& node);
void serialize_node_list(json::Writer& out, std::span<const NodeRow> nodes);
// The whole reply text: {"root_nodes":[...]}.
std::string serialize_open_notebook_reply(std::span<const NodeRow> root_nodes);

}  // namespace quillstow::command_dto
