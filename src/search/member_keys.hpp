// The item keys a membership statement reads: the statement prepared, the membership's values
// bound and then the statement's own trailing values (a bound count, an offset), every key read.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"

namespace quillstow::search::query {

// `sql` is one of the membership's statements (`ranked_members_sql`, `ordered_members_sql`); runs
// on a connection the caller has locked and returns SQLite's error unchanged.
template <class... Tail>
sqlite::Result<std::vector<std::string>> read_keys(const sqlite::Database& db, const std::string& sql,
                                                   const MembershipSql& membership, const Tail&... tail) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = bind_params(*stmt, membership.params); !b) return std::unexpected(b.error());
  int index = static_cast<int>(membership.params.size());
  sqlite::Result<void> bound;
  ((bound = bound ? stmt->bind(++index, tail) : bound), ...);
  if (!bound) return std::unexpected(bound.error());
  std::vector<std::string> keys;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    keys.push_back(stmt->column<std::string>(0));
  }
  return keys;
}

}  // namespace quillstow::search::query
