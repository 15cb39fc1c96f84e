// Query trees written the way they read in the search tests: And(Text("a"), Glob("b*")).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "search/query_tree.hpp"

namespace quillstow::test::query_builders {

using search::QueryNode;
using search::QueryOp;

// Inline builders that let tests nest calls into a query tree. And, Or and Not each move two
// operands into one node, Not being binary here as well. Text and Glob return bare leaves, which
// convert to nodes when passed as operands.
inline QueryNode And(QueryNode a, QueryNode b) {
  return QueryNode::make(QueryOp::And, std::move(a), std::move(b));
}
inline QueryNode Or(QueryNode a, QueryNode b) {
  return QueryNode::make(QueryOp::Or, std::move(a), std::move(b));
}
inline QueryNode Not(QueryNode a, QueryNode b) {
  return QueryNode::make(QueryOp::Not, std::move(a), std::move(b));
}
inline search::leaf::Text Text(std::string t, bool prefix = false) { return {std::move(t), prefix}; }
inline search::leaf::Glob Glob(std::string p, std::optional<std::string> f = std::nullopt) {
  return {std::move(p), std::move(f)};
}

}  // namespace quillstow::test::query_builders
