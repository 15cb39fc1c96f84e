// The membership of a query tree as one SQL statement over item keys (column `ikey`) with its
// bound values, and the full-text match text that ranks the hits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search {

// One bound value: a text, a 64-bit integer or a double.
using SqlValue = std::variant<std::string, std::int64_t, double>;

// One SELECT whose only result column is `ikey`, and one value per "?" in the order the
// placeholders occur. The statement may yield a key more than once, and NULL.
struct MembershipSql {
  std::string sql;
  std::vector<SqlValue> params;
  friend bool operator==(const MembershipSql&, const MembershipSql&) = default;
};

// Why a tree has no statement: a query error, or the SQLite error of a lookup made while
// building (the tag lookup).
using MembershipError = std::variant<SearchQueryError, sqlite::Error>;
using MembershipResult = std::expected<MembershipSql, MembershipError>;

// Binds `params` to the statement's placeholders 1, 2, ... in order.
sqlite::Result<void> bind_params(sqlite::Statement& stmt, const std::vector<SqlValue>& params);

}  // namespace quillstow::search

namespace quillstow::search::query {

// No items at all.
MembershipSql empty_set_sql();

// The items of the kind `value` names (as typed: trimmed, ASCII case ignored), read from the
// item tables, so items without indexed text count too; `UnknownKind` for any other word.
std::expected<MembershipSql, SearchQueryError> kind_sql(std::string_view value);

// The items indexed under `node_id` or any node below it. The subtree is walked inside the
// statement, bound by the node id alone, so a subtree of any size fits SQLite's limit on
// bound values, and parent links that loop still end the walk.
MembershipSql scope_sql(std::string_view node_id);

// `text` as one FTS5 string: in double quotes, inner double quotes doubled, nothing else
// changed.
std::string quote_fts_phrase(std::string_view text);

// The FTS5 term of a Text leaf (its quoted token, then " *" for a prefix) or a Phrase leaf
// (its words joined by one space, quoted as one string); nothing for any other leaf.
std::optional<std::string> fts_term(const QueryLeaf& leaf);

// The Text and Phrase leaves that rank hits: And and Or visit left then right, Not only its
// left side (what it takes away ranks nothing).
std::vector<QueryLeaf> collect_fts_terms(const QueryNode& tree);

// The terms of those leaves joined by " OR ", or nothing when there are none.
std::optional<std::string> fts_match_text(const QueryNode& tree);

// Whether the tree has a ranking leaf.
bool has_fts_leaf(const QueryNode& tree);

// The statements of single leaves: a full-text term, a glob over the indexed text (optionally one
// field), a tag by name or alias (looked up now; an unknown tag has no items), a capture-time range.
MembershipSql text_sql(std::string term);
MembershipSql glob_sql(const leaf::Glob& g);
MembershipResult tag_sql(const sqlite::Database& db, const leaf::Tag& t);
// The kind and id of every item that carries the tag whose id is ?1 (no other filter), read from
// the tag's index entries alone; `write_item_key` keys them as `tag_sql` does. `tag_sql`'s
// parameters are the ids of the tag leaf's tags.
std::string_view tag_items_sql();
MembershipSql date_range_sql(const leaf::DateRange& d);

// The SQL set operator of And, Or and Not: "INTERSECT", "UNION", "EXCEPT".
std::string_view op_word(QueryOp op);

}  // namespace quillstow::search::query
