// The bodies of `parse_search_query` and `search_capabilities`: the query text read in the plain
// or advanced mode against the notebooks and sections of the open notebook, and what the search
// screen may offer while the user types (filter keys, kinds, tags and aliases, notebooks, sections).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/notebook_handle.hpp"
#include "notebook/sqlite.hpp"
#include "protocol/search_reply.hpp"
#include "protocol/search_requests.hpp"
#include "search/parse_capabilities.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search_dispatch {

// Each list of the capabilities holds at most this many entries.
inline constexpr std::int64_t max_listed = 2000;

// Nodes of one kind, the first `max_listed` by name (byte order), and whether more existed.
struct NodeList {
  std::vector<search::parse::ScopeEntry> entries;
  bool truncated = false;
};
// On a connection the caller has locked; SQLite's error unchanged.
sqlite::Result<NodeList> list_nodes_of_kind(const sqlite::Database& db, std::string_view kind);

// The command records carry the query tree itself, so the conversion between the record and the
// tree is a one-to-one deep copy in both directions; nothing is checked or normalised.
search::QueryNode convert_ast(const search::QueryNode& tree);

// In the content frame: the capability table with the notebooks and sections (the connection is
// held only for the two listings), then the parse with only the `NotebookHandle` lock held.
// Answers "no active notebook", "internal: notebook db unavailable", the connection lock's
// message or the listing's SQLite message; a parse itself never fails (its problems are
// diagnostics). Diagnostic offsets above 4294967295 are written as 4294967295.
std::expected<command_dto::ParseSearchQueryReply, std::string> parse_search_query(
    NotebookHandle& handle, const command_dto::ParseSearchQueryRequest& req);

// In the content frame: the table, the notebooks and sections with their truncation flags, the
// tags (by folded name) and then the aliases (by folded alias) cut together at `max_listed`.
std::expected<command_dto::SearchCapabilities, std::string> search_capabilities(
    NotebookHandle& handle, const command_dto::SearchCapabilitiesRequest& req);

}  // namespace quillstow::search_dispatch
