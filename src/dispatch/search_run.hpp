// A checked query tree run against the open notebook's database: its membership read through the
// hidden-row filter, ranked by weighted full-text score or listed by key, one page of hits cut
// out and described, then explained by the query's glob patterns.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"
#include "search/query_hits.hpp"
#include "search/query_run.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search_dispatch {

// Registers `qs_ranked_member(kind, id)` on the connection.
sqlite::Result<void> register_member_function(const sqlite::Database& db);

// Registers `vx_glob`, builds the membership, answers on the ranked path when the tree has
// ranking terms and on the key-order path otherwise, and explains unranked hits by the tree's
// glob patterns. `page_size` is at most `max_page_size`. The connection is locked by the caller
// for the whole run; nothing is written. An error abandons the whole query.
std::expected<std::vector<search::query::Hit>, search::MembershipError> run_query(
    const sqlite::Database& db, const search::QueryNode& tree, std::uint32_t page_size, std::uint32_t offset);

}  // namespace quillstow::search_dispatch
