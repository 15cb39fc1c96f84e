// The two walks of the node tree that index rows need: a node's subtree, and the notebook above
// a node (the scope of names, tags and metadata of nodes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "notebook/sqlite.hpp"
#include "search/index_row.hpp"

// Both run on a connection the caller has locked and return SQLite's error unchanged.
namespace quillstow::search::index {

// The node and every node below it; two empty lists for an id that names no node.
sqlite::Result<SubtreeIds> descendants(const sqlite::Database& db, std::string_view node_id);

// The first node of kind "notebook" on the way up from the node itself; none when there is no
// such node (also for an id that names no node).
sqlite::Result<std::optional<std::string>> ancestors(const sqlite::Database& db, std::string_view node_id);

// Node ids with the answer `ancestors` gave for them.
using NotebookMemo = std::unordered_map<std::string, std::optional<std::string>>;

// The same walk, which stops at the first node whose answer `known` holds and adds the answer of
// every node it passed: nodes that share their ancestors (the hits of one page of results) walk
// the shared part once. The tree must not change while `known` is kept.
sqlite::Result<std::optional<std::string>> ancestors(const sqlite::Database& db, std::string_view node_id,
                                                     NotebookMemo& known);

}  // namespace quillstow::search::index
