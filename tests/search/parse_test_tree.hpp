// A compact text form of query trees for the query tests: expected trees read as one line, and
// failures print as that line instead of raw bytes.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "search/query_tree.hpp"

namespace quillstow::search {

using Diags = std::vector<SearchDiagnostic>;

// One row of a parser case table: the query text, the expected tree and diagnostics.
struct Case {
  std::string text;
  std::string tree;  // tree_text of the query; empty for none
  Diags diags;
};

inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// And(text:a, Or(tag:b, text:b*)), phrase:[x y], kind:photo, date:[lo,hi), scope:id,
// glob:pattern, glob@field:pattern, geo:[a b c d].
inline std::string tree_text(const QueryNode& n) {
  if (const QueryNode::Operator* o = n.op()) {
    const char* name = o->op == QueryOp::And ? "And" : o->op == QueryOp::Or ? "Or" : "Not";
    return std::string(name) + "(" + tree_text(*o->left) + ", " + tree_text(*o->right) + ")";
  }
  return std::visit(
      [](const auto& l) -> std::string {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, leaf::Text>) {
          return "text:" + l.token + (l.prefix ? "*" : "");
        } else if constexpr (std::is_same_v<L, leaf::Phrase>) {
          std::string s = "phrase:[";
          for (std::size_t i = 0; i < l.words.size(); ++i) s += (i ? " " : "") + l.words[i];
          return s + "]";
        } else if constexpr (std::is_same_v<L, leaf::Tag>) {
          return "tag:" + l.value;
        } else if constexpr (std::is_same_v<L, leaf::Kind>) {
          return "kind:" + l.value;
        } else if constexpr (std::is_same_v<L, leaf::DateRange>) {
          return "date:[" + number_text(l.lo_epoch) + "," + number_text(l.hi_epoch) + ")";
        } else if constexpr (std::is_same_v<L, leaf::Scope>) {
          return "scope:" + l.node_id;
        } else if constexpr (std::is_same_v<L, leaf::GeoBox>) {
          return "geo:[" + number_text(l.min_lat) + " " + number_text(l.min_lon) + " " +
                 number_text(l.max_lat) + " " + number_text(l.max_lon) + "]";
        } else {
          return (l.field ? "glob@" + *l.field : std::string("glob")) + ":" + l.pattern;
        }
      },
      *n.leaf());
}

inline void PrintTo(const QueryNode& n, std::ostream* os) { *os << tree_text(n); }
inline void PrintTo(const SearchDiagnostic& d, std::ostream* os) {
  *os << "{\"" << d.message << "\", " << d.start << ", " << d.end << "}";
}

}  // namespace quillstow::search
