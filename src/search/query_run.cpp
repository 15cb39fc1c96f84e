/*
 * Builds the SQL text for reading a membership's members and for the full-text rows that score
 * them. Both member statements share one builder and differ only in their tail, so they keep the
 * same keys. The full-text statements share one score expression and one row source, and are built
 * once, on first use.
 */
#include "search/query_run.hpp"

#include <string_view>

#include "search/glob.hpp"

namespace quillstow::search::query {

namespace {

std::string members_sql(const MembershipSql& membership, std::string_view tail) {
  std::string sql;
  // The two literals below add 87 characters, so 96 spare bytes cover them without a second
  // allocation.
  sql.reserve(membership.sql.size() + hidden_rows_clause.size() + tail.size() + 96);
  sql += "WITH membership(ikey) AS (";
  sql += membership.sql;
  sql += ") SELECT DISTINCT ikey FROM membership WHERE ikey IS NOT NULL";
  sql += hidden_rows_clause;
  sql += tail;
  return sql;
}

}  // namespace

std::string ranked_members_sql(const MembershipSql& membership) {
  return members_sql(membership, " LIMIT ?");
}

namespace {

// A matching row's bm25 value weighted by its field, as `field_weight` gives it.
constexpr std::string_view weighted_score =
    "bm25(search_index_fts) * CASE s.field WHEN 'name' THEN 2.5 WHEN 'title' THEN 2.5 WHEN 'tag' THEN 2.0 "
    "WHEN 'caption' THEN 1.5 ELSE 1.0 END";
// In SQLite, CROSS JOIN keeps the full-text table as the outer loop, so rows arrive in its order.
constexpr std::string_view matching_rows =
    "search_index_fts.rowid, s.field, s.source_kind, s.source_id "
    "FROM search_index_fts CROSS JOIN search_index s ON s.id = search_index_fts.rowid "
    "WHERE search_index_fts MATCH ?1";

}  // namespace

const std::string& member_rows_sql() {
  static const std::string sql = "SELECT qs_ranked_member(s.source_kind, s.source_id), " +
                                 std::string(weighted_score) + ", " + std::string(matching_rows) +
                                 " AND qs_ranked_member(s.source_kind, s.source_id) IS NOT NULL";
  return sql;
}

const std::string& member_rows_after_sql() {
  // A condition can simply be appended because the base statement ends inside its WHERE clause.
  static const std::string sql = member_rows_sql() + " AND search_index_fts.rowid > ?2";
  return sql;
}

const std::string& matching_rows_sql() {
  static const std::string sql = "SELECT " + std::string(weighted_score) + ", " + std::string(matching_rows);
  return sql;
}

std::string ordered_members_sql(const MembershipSql& membership) {
  return members_sql(membership, " ORDER BY ikey ASC LIMIT ? OFFSET ?");
}

}  // namespace quillstow::search::query
