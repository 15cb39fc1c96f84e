// The membership of a whole query tree as one statement: each leaf's statement joined by the SQL
// set operators, left before right, stopping at the first error in tree order.
#pragma once

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search::query {

// Both run on a connection the caller has locked.

// The statement of a whole tree or subtree.
MembershipResult leaf_sql(const sqlite::Database& db, const QueryNode& node);

// INTERSECT (And), UNION (Or) or EXCEPT (Not: the left items that are not right items) of the
// two children's statements; the right child is not built when the left one fails. A compound
// left child is continued rather than nested (And and Or first move a compound right child to
// the left of a leaf), so a chain of any length stays within SQLite's parser depth.
MembershipResult compound_sql(const sqlite::Database& db, const QueryNode& left, const QueryNode& right,
                              QueryOp op);

}  // namespace quillstow::search::query
