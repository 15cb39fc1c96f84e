// The two walks of the node tree that index rows need: a node's subtree, and the notebook above
// a node (the scope of names, tags and metadata of nodes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notebook/sqlite.hpp"
#include "search/index_row.hpp"

// Both run on a connection the caller has locked and return SQLite's error unchanged.
namespace quillstow::search::index {

// The node and every node below it; two empty lists for an id that names no node.
sqlite::Result<SubtreeIds> descendants(const sqlite::Database& db, std::string_view node_id);

// The first node of kind "notebook" on the way up from the node itself; none when there is no
// such node (also for an id that names no node).
sqlite::Result<std::optional<std::string>> ancestors(const sqlite::Database& db, std::string_view node_id);

}  // namespace quillstow::search::index
