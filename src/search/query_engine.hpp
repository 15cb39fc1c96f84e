// A checked query tree run against a notebook's database: its membership read through the
// hidden-row filter, ranked by weighted full-text score or listed by key, one page of hits cut
// out and described, then explained by the query's glob patterns.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"
#include "search/query_hits.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search::query {

// Registers `vx_glob` and `qs_ranked_member` when the connection lacks them, builds the
// membership, answers on the ranked path when the tree has ranking terms and on the key-order
// path otherwise, and explains unranked hits by the tree's glob patterns. `page_size` is at most
// `max_page_size`. The connection is locked by the caller for the whole run; nothing is written.
// An error abandons the whole query.
std::expected<std::vector<Hit>, MembershipError> run_query(const sqlite::Database& db, const QueryNode& tree,
                                                           std::uint32_t page_size, std::uint32_t offset);

}  // namespace quillstow::search::query
