// The node replies: `NodeRecord` written from the node store's `NodeRow` in the reply's member
// order, the bare node list of `get_children`, `OpenedNotebook`, and the answer of a move.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/writer.hpp"
#include "notebook/bundle.hpp"
#include "notebook/nodes.hpp"
#include "notebook/nodes_move.hpp"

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
// `MoveRejection`: {"rejection":"<word>", ...the rejection's members in their order}, the word
// as `MoveRejection::word` names it; each kind of rejection is a form of its own.
const json::Codec<MoveRejection>& move_rejection_reply();
// `MoveNodeReply`: {"status":"moved","node":…} or {"status":"rejected","rejection":{…}}.
const json::Codec<MoveOutcome>& move_node_reply();

// Where the archive of a migrated node was written.
struct MigratedNode {
  std::string archive_path;
};
// {"archive_path":…}.
const json::Codec<MigratedNode>& migrated_node_reply();

// The notebooks found in a storage folder, each a `RootNotebook` {"name":…,"path":…,"notebook_id":…}.
const json::Codec<std::vector<NotebookListEntry>>& notebook_list_reply();

}  // namespace quillstow::command_dto
