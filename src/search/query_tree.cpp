/*
 * Measures and checks query trees, joins signed terms into trees, and looks up kind words. The
 * checks meet in `check_tree`, which applies the two size limits before it looks at a leaf. The
 * walks assume that every operator has both children, as `QueryNode::make` gives it; a tree that
 * has been moved from no longer does.
 */
#include "search/query_tree.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow::search::parse {
namespace {

// Trees reach us from the front end as well as from the parsers, so every walk keeps its own
// stack instead of recursing: a hostile nesting must not exhaust the thread's stack.

bool blank(std::string_view s) { return trim_white_space(s).empty(); }
// U+0000 is no character a user can mean in a query, and the full-text index cannot take it in a
// match expression: a leaf holding one is an invalid filter, refused before the index is read.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
// Present, not blank, no NUL.
bool usable(std::string_view s) { return !blank(s) && !has_nul(s); }

struct LeafVerdict {
  std::expected<void, SearchQueryError> operator()(const leaf::Text& l) const {
    return pass_if(usable(l.token));
  }
  // One word that is not blank is enough, so {"", "cat"} passes, while an empty list fails because
  // `any_of` finds nothing in it.
  std::expected<void, SearchQueryError> operator()(const leaf::Phrase& l) const {
    return pass_if(std::ranges::any_of(l.words, [](const std::string& w) { return !blank(w); }) &&
                   std::ranges::none_of(l.words, has_nul));
  }
  std::expected<void, SearchQueryError> operator()(const leaf::Tag& l) const {
    return pass_if(usable(l.value));
  }
  std::expected<void, SearchQueryError> operator()(const leaf::Kind& l) const {
    return pass_if(usable(l.value));
  }
  // The range excludes its upper end, so equal bounds such as [100, 100) could hold no time and
  // are refused. Infinite bounds are refused too.
  std::expected<void, SearchQueryError> operator()(const leaf::DateRange& l) const {
    // NaN fails `<` as well, but say it outright.
    return pass_if(std::isfinite(l.lo_epoch) && std::isfinite(l.hi_epoch) && l.lo_epoch < l.hi_epoch);
  }
  std::expected<void, SearchQueryError> operator()(const leaf::Scope& l) const {
    return pass_if(usable(l.node_id));
  }
  std::expected<void, SearchQueryError> operator()(const leaf::GeoBox&) const {
    return std::unexpected(SearchQueryError::UnsupportedFeature);
  }
  // The length limit applies to the count from `count_chars_lossy`, not to the byte size. An
  // absent field means no restriction and passes, but a field that is given must be usable.
  std::expected<void, SearchQueryError> operator()(const leaf::Glob& l) const {
    return pass_if(usable(l.pattern) && utf8::count_chars_lossy(l.pattern) <= max_pattern_chars &&
                   (!l.field || usable(*l.field)));
  }

  static std::expected<void, SearchQueryError> pass_if(bool ok) {
    if (ok) return {};
    return std::unexpected(SearchQueryError::InvalidFilter);
  }
};

}  // namespace

// Counts nodes as they leave the stack: And(a, Not(b, c)) gives 5.
std::size_t node_count(const QueryNode& tree) {
  std::size_t n = 0;
  std::vector<const QueryNode*> todo{&tree};
  while (!todo.empty()) {
    const QueryNode* node = todo.back();
    todo.pop_back();
    ++n;
    if (const auto* op = node->op()) {
      todo.push_back(op->right.get());
      todo.push_back(op->left.get());
    }
  }
  return n;
}

// Each stack entry carries its own level, the root being 1, so And(a, Not(b, c)) gives 3.
std::size_t depth(const QueryNode& tree) {
  std::size_t deepest = 0;
  std::vector<std::pair<const QueryNode*, std::size_t>> todo{{&tree, 1}};
  while (!todo.empty()) {
    // The pair is copied out, as a reference to it would dangle after `pop_back`.
    auto [node, level] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, level);
    if (const auto* op = node->op()) {
      todo.emplace_back(op->right.get(), level + 1);
      todo.emplace_back(op->left.get(), level + 1);
    }
  }
  return deepest;
}

std::expected<void, SearchQueryError> validate_leaves(const QueryNode& tree) {
  std::vector<const QueryNode*> todo{&tree};
  while (!todo.empty()) {
    const QueryNode* node = todo.back();
    todo.pop_back();
    if (const QueryLeaf* l = node->leaf()) {
      if (auto verdict = std::visit(LeafVerdict{}, *l); !verdict) return verdict;
    } else {
      // The right child goes on first so that the left one is popped first; this order decides
      // which failing leaf is reported.
      todo.push_back(node->op()->right.get());
      todo.push_back(node->op()->left.get());
    }
  }
  return {};
}

std::expected<void, SearchQueryError> check_tree(const QueryNode& tree) {
  // Operators have two children, so n leaves make 2n - 1 nodes: 128 leaves (255 nodes) pass and
  // 129 (257 nodes) do not. A tree that is too large reports TooComplex even if it also holds a
  // bad leaf.
  if (node_count(tree) > max_tree_nodes) return std::unexpected(SearchQueryError::TooComplex);
  if (depth(tree) > max_tree_depth) return std::unexpected(SearchQueryError::TooComplex);
  return validate_leaves(tree);
}

SignedTerm and_join(SignedTerm left, SignedTerm right) {
  using enum SignedTerm::Sign;
  // An absent term drops out, and two absent terms give an absent one. After these two returns
  // both trees are set, which the dereferences below rely on.
  if (right.sign == Absent) return left;
  if (left.sign == Absent) return right;
  QueryNode& a = *left.tree;
  QueryNode& b = *right.tree;
  if (left.sign == Positive && right.sign == Positive)
    return SignedTerm::positive(QueryNode::make(QueryOp::And, std::move(a), std::move(b)));
  if (left.sign == Positive)  // a minus b
    return SignedTerm::positive(QueryNode::make(QueryOp::Not, std::move(a), std::move(b)));
  // The operands swap because Not keeps the items of its left child. For -a -b c, the first join
  // gives a negated Or(a, b) and the second gives Not(c, Or(a, b)).
  if (right.sign == Positive)  // b minus a
    return SignedTerm::positive(QueryNode::make(QueryOp::Not, std::move(b), std::move(a)));
  // Excluding a and excluding b is excluding either.
  return SignedTerm::negated(QueryNode::make(QueryOp::Or, std::move(a), std::move(b)));
}

std::optional<KindTarget> kind_from_word(std::string_view word) {
  std::string lower(trim_white_space(word));
  // Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters fall
  // outside this range.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  using T = KindTarget::Type;
  struct Entry {
    std::string_view word;
    T type;
    std::string_view target;
  };
  // Words must be lower-case here to match the folded input. The array size must equal the number
  // of entries: a larger size would add entries with an empty word, and a blank input would then
  // match one of them.
  static constexpr std::array<Entry, 15> table{{
      {"picture", T::InstanceKind, "picture"},
      {"photo", T::InstanceKind, "picture"},
      {"image", T::InstanceKind, "picture"},
      {"calendar", T::InstanceKind, "calendar"},
      {"page", T::NodeKind, "page"},
      {"section", T::NodeKind, "group"},
      {"group", T::NodeKind, "group"},
      {"notebook", T::NodeKind, "notebook"},
      {"canvas", T::RichTextCanvas, ""},
      {"note", T::RichTextCanvas, ""},
      {"richtext", T::RichTextCanvas, ""},
      {"rich_text", T::RichTextCanvas, ""},
      {"table", T::Table, ""},
      {"dataset", T::Table, ""},
      {"spreadsheet", T::Table, ""},
  }};
  for (const Entry& e : table)
    if (e.word == lower) return KindTarget{e.type, std::string(e.target)};
  return std::nullopt;
}

}  // namespace quillstow::search::parse
