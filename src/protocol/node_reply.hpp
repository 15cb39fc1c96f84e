// The node replies: `NodeRecord` written from the node store's `NodeRow` in the reply's member
// order, the bare node list of `get_children`, and `OpenedNotebook`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/writer.hpp"
#include "notebook/nodes.hpp"

namespace quillstow::command_dto {

// What opening a notebook answers: its root nodes.
struct OpenedNotebook {
  std::vector<NodeRow> root_nodes;
};

// id, kind, parent_id, name, position, child_count, is_template, is_archived, settings (the
// stored text as a string), created_at, updated_at.
const json::Codec<NodeRow>& node_reply();
const json::Codec<std::vector<NodeRow>>& node_list_reply();
// The node, or `null` when there is none.
const json::Codec<std::optional<NodeRow>>& optional_node_reply();
// {"root_nodes":[...]}.
const json::Codec<OpenedNotebook>& opened_notebook_reply();

}  // namespace quillstow::command_dto
