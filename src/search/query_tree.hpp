// The query tree that both query modes produce and the executor runs: operators, the eight leaf
// kinds, parse diagnostics, the typed search errors and what a kind word resolves to.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillstow::search {

namespace leaf {
// A full-text term; `prefix` when the user ended it with "*" (no longer part of `token`).
struct Text {
  std::string token;
  bool prefix = false;
  friend bool operator==(const Text&, const Text&) = default;
};
// These words in this order.
struct Phrase {
  std::vector<std::string> words;
  friend bool operator==(const Phrase&, const Phrase&) = default;
};
// Items carrying the tag (or the tag with an alias) of this name, compared folded.
struct Tag {
  std::string value;
  friend bool operator==(const Tag&, const Tag&) = default;
};
// Items of the kind this word resolves to (`search::parse::kind_from_word`).
struct Kind {
  std::string value;
  friend bool operator==(const Kind&, const Kind&) = default;
};
// Items whose capture time lies in [lo_epoch, hi_epoch), seconds since the Unix epoch.
struct DateRange {
  double lo_epoch = 0;
  double hi_epoch = 0;
  friend bool operator==(const DateRange&, const DateRange&) = default;
};
// Items in the subtree of this node.
struct Scope {
  std::string node_id;
  friend bool operator==(const Scope&, const Scope&) = default;
};
// Only ever received from the front end; validation refuses it.
struct GeoBox {
  double min_lat = 0;
  double min_lon = 0;
  double max_lat = 0;
  double max_lon = 0;
  friend bool operator==(const GeoBox&, const GeoBox&) = default;
};
// Index text matching `pattern` ("*", "?", "[...]"), only in rows of `field` when given.
struct Glob {
  std::string pattern;
  std::optional<std::string> field;
  friend bool operator==(const Glob&, const Glob&) = default;
};
}  // namespace leaf

// The kind words of the command record, in this order: "text", "phrase", "tag", "kind",
// "date_range", "scope", "geo_box", "glob".
using QueryLeaf = std::variant<leaf::Text, leaf::Phrase, leaf::Tag, leaf::Kind, leaf::DateRange, leaf::Scope,
                               leaf::GeoBox, leaf::Glob>;

// And: items of both children. Or: items of either. Not: items of `left` that are not items of
// `right` (a set difference; there is no unary negation).
enum class QueryOp { And, Or, Not };

// One node of a query tree; a node owns its children. Copies are deep.
class QueryNode {
 public:
  struct Operator {
    QueryOp op;
    std::unique_ptr<QueryNode> left;
    std::unique_ptr<QueryNode> right;
  };

  // A leaf is a tree of one node; any leaf kind converts.
  template <class L>
  requires(!std::same_as<std::remove_cvref_t<L>, QueryNode> && std::constructible_from<QueryLeaf, L&&>)
      QueryNode(L&& leaf)
      : value_(QueryLeaf(std::forward<L>(leaf))) {}  // NOLINT(google-explicit-constructor)
  static QueryNode make(QueryOp op, QueryNode left, QueryNode right) {
    return QueryNode(Operator{op, std::make_unique<QueryNode>(std::move(left)),
                              std::make_unique<QueryNode>(std::move(right))});
  }

  QueryNode(const QueryNode& other) : value_(copy_of(other.value_)) {}
  QueryNode& operator=(const QueryNode& other) {
    if (this != &other) value_ = copy_of(other.value_);
    return *this;
  }
  QueryNode(QueryNode&&) noexcept = default;
  QueryNode& operator=(QueryNode&&) noexcept = default;

  // The leaf, or null for an operator.
  const QueryLeaf* leaf() const { return std::get_if<QueryLeaf>(&value_); }
  // The operator, or null for a leaf.
  const Operator* op() const { return std::get_if<Operator>(&value_); }

  friend bool operator==(const QueryNode& a, const QueryNode& b) {
    if (const QueryLeaf* l = a.leaf()) return b.leaf() && *l == *b.leaf();
    const Operator* x = a.op();
    const Operator* y = b.op();
    return y && x->op == y->op && *x->left == *y->left && *x->right == *y->right;
  }

 private:
  explicit QueryNode(Operator op) : value_(std::move(op)) {}
  static std::variant<QueryLeaf, Operator> copy_of(const std::variant<QueryLeaf, Operator>& v) {
    if (const QueryLeaf* l = std::get_if<QueryLeaf>(&v)) return *l;
    const Operator& o = std::get<Operator>(v);
    return Operator{o.op, std::make_unique<QueryNode>(*o.left), std::make_unique<QueryNode>(*o.right)};
  }

  std::variant<QueryLeaf, Operator> value_;
};

// One note of a parse. Offsets are bytes of the query text as UTF-8, `end` exclusive.
struct SearchDiagnostic {
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SearchDiagnostic&, const SearchDiagnostic&) = default;
};

// What both query modes return. A parse never fails as an operation: every problem is a
// diagnostic, and `query` is none when nothing usable is left.
struct ParseOutcome {
  std::vector<SearchDiagnostic> diagnostics;
  std::optional<QueryNode> query;
};

// A term of an advanced query: its items to include, its items to exclude, or nothing usable.
struct SignedTerm {
  enum class Sign { Positive, Negated, Absent };
  Sign sign = Sign::Absent;
  std::optional<QueryNode> tree;  // set unless Absent

  static SignedTerm positive(QueryNode t) { return {Sign::Positive, std::move(t)}; }
  static SignedTerm negated(QueryNode t) { return {Sign::Negated, std::move(t)}; }
  static SignedTerm absent() { return {}; }
};

enum class SearchQueryError { TooComplex, InvalidFilter, UnsupportedFeature, UnknownKind };

// The one text of each error, shown as a diagnostic and as the search command's error.
constexpr std::string_view message(SearchQueryError e) {
  switch (e) {
    case SearchQueryError::TooComplex:
      return "search query too complex";
    case SearchQueryError::InvalidFilter:
      return "search query contains an invalid filter";
    case SearchQueryError::UnsupportedFeature:
      return "search query uses an unsupported feature";
    case SearchQueryError::UnknownKind:
      return "search query references an unknown kind";
  }
  return {};
}

// What a kind word stands for. `word` is the instance kind ("picture", "calendar") or the node
// kind ("page", "group", "notebook"); empty for the rich-text canvas and the table.
struct KindTarget {
  enum class Type { InstanceKind, NodeKind, RichTextCanvas, Table };
  Type type;
  std::string word;
  friend bool operator==(const KindTarget&, const KindTarget&) = default;
};

// Tree limits.
inline constexpr std::size_t max_tree_nodes = 256;
inline constexpr std::size_t max_tree_depth = 32;
inline constexpr std::size_t max_pattern_chars = 1024;

// Tree measures and checks shared by both query modes and the executor, plus the signed-term
// join and the kind words. All pure; none of them recurses, so a tree of any depth is safe.
namespace parse {

// Every operator and every leaf counted once.
std::size_t node_count(const QueryNode& tree);
// 1 for a leaf; 1 + the deeper child for an operator.
std::size_t depth(const QueryNode& tree);
// The verdict of the first leaf that fails, left child before right child: InvalidFilter or
// UnsupportedFeature (a GeoBox); never TooComplex or UnknownKind.
std::expected<void, SearchQueryError> validate_leaves(const QueryNode& tree);
// What every tree must pass before it is handed on or run: at most `max_tree_nodes` nodes, then
// at most `max_tree_depth` levels (both TooComplex), then `validate_leaves`.
std::expected<void, SearchQueryError> check_tree(const QueryNode& tree);

// Two terms joined by AND, explicit or implied. A negated term is carried up as a sign until a
// positive term is there to subtract it from; two negated terms stay negated as their union.
SignedTerm and_join(SignedTerm left, SignedTerm right);

// The kind a word names: trimmed, ASCII letters lower-cased, then looked up ("photo",
// " Rich_Text ", "Section", ...). None for an unknown or empty word; plurals are unknown.
std::optional<KindTarget> kind_from_word(std::string_view word);

}  // namespace parse

}  // namespace quillstow::search
