// The members of a ranked run and the best full-text row of each: read in one pass over the
// rows matching the ranking text where that pass can stand for the membership statement, or by
// the membership statement and then the ranking statement over the rows of its members.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"
#include "search/query_hits.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search::query {

// A member of a ranked run and its best matching row, if any.
struct RankedEntry {
  std::string key;
  std::optional<RankedRow> row;
  std::size_t rows = 0;  // matching rows of the member (counted by the one pass only)
};

struct RankedMembers {
  std::vector<RankedEntry> entries;
  std::size_t member_rows = 0;  // matching rows that belong to a member
  // Every row matching the ranking text, when one pass read them all (0 otherwise).
  std::size_t matched_rows = 0;
};

// The members of `tree` (whose membership statement is `membership`) with their best rows
// matching `match` (the tree's ranking text), at most `max_ranked_members` of them, in no order.
// On a connection the caller has locked, with `qs_ranked_member` registered on it.
std::expected<RankedMembers, MembershipError> ranked_members(const sqlite::Database& db,
                                                             const QueryNode& tree, std::string_view match,
                                                             const MembershipSql& membership);

}  // namespace quillstow::search::query
