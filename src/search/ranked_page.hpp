// One page of a ranked run: the members ordered by the weighted score of their best row (the
// members without one after them), the requested page cut out, each hit placed in its notebook
// and page and given its best row's field, score, snippet and table cell.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"
#include "search/query_hits.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search::query {

// `tree` has a ranking leaf and `membership` is its statement. Keys (as bytes) break every tie.
// On a connection the caller has locked, with `qs_ranked_member` registered on it.
std::expected<std::vector<Hit>, MembershipError> ranked_page(const sqlite::Database& db,
                                                             const QueryNode& tree,
                                                             const MembershipSql& membership,
                                                             std::uint32_t page_size, std::uint32_t offset);

}  // namespace quillstow::search::query
