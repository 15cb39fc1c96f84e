#include "search/membership_tree.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillstow::search::query {

search::MembershipResult leaf_sql(const sqlite::Database& db, const search::QueryNode& node) {
  if (const search::QueryNode::Operator* o = node.op()) {
    return compound_sql(db, *o->left, *o->right, o->op);
  }
  return std::visit(
      [&](const auto& l) -> search::MembershipResult {
        using L = std::decay_t<decltype(l)>;
        namespace leaf = search::leaf;
        if constexpr (std::is_same_v<L, leaf::Text> || std::is_same_v<L, leaf::Phrase>) {
          return search::query::text_sql(*search::query::fts_term(l));
        } else if constexpr (std::is_same_v<L, leaf::Glob>) {
          return search::query::glob_sql(l);
        } else if constexpr (std::is_same_v<L, leaf::Tag>) {
          return search::query::tag_sql(db, l);
        } else if constexpr (std::is_same_v<L, leaf::Kind>) {
          auto k = search::query::kind_sql(l.value);
          if (!k) return std::unexpected(k.error());
          return std::move(*k);
        } else if constexpr (std::is_same_v<L, leaf::DateRange>) {
          return search::query::date_range_sql(l);
        } else if constexpr (std::is_same_v<L, leaf::Scope>) {
          return search::query::scope_sql(l.node_id);
        } else {
          static_assert(std::is_same_v<L, leaf::GeoBox>);
          return std::unexpected(search::SearchQueryError::UnsupportedFeature);
        }
      },
      *node.leaf());
}

namespace {

// The kind leaf of `node`, if it is one.
const search::leaf::Kind* kind_leaf(const search::QueryNode& node) {
  const search::QueryLeaf* l = node.leaf();
  return l ? std::get_if<search::leaf::Kind>(l) : nullptr;
}

// The test "the key `ikey` is an item of this kind" as a condition with its values: the same keys
// the kind's membership lists, asked per key through the item table's primary key.
std::optional<search::MembershipSql> kind_condition(std::string_view value) {
  const std::optional<search::KindTarget> target = search::parse::kind_from_word(value);
  if (!target) return std::nullopt;
  using Type = search::KindTarget::Type;
  switch (target->type) {
    case Type::InstanceKind:
      return search::MembershipSql{
          "substr(ikey, 1, 9) = 'instance:' AND EXISTS (SELECT 1 FROM canvas_instances k "
          "WHERE k.id = substr(ikey, 10) AND k.kind = ?)",
          {target->word}};
    case Type::NodeKind:
      return search::MembershipSql{
          "substr(ikey, 1, 5) = 'node:' AND EXISTS (SELECT 1 FROM nodes k "
          "WHERE k.id = substr(ikey, 6) AND k.kind = ?)",
          {target->word}};
    case Type::RichTextCanvas:
      return search::MembershipSql{
          "substr(ikey, 1, 7) = 'canvas:' AND EXISTS (SELECT 1 FROM canvas_instances k "
          "WHERE k.id = substr(ikey, 8) AND k.kind = 'rich_text')",
          {}};
    case Type::Table:
      return search::MembershipSql{
          "substr(ikey, 1, 8) = 'dataset:' AND EXISTS (SELECT 1 FROM datasets k WHERE k.id = substr(ikey, "
          "9))",
          {}};
  }
  return std::nullopt;
}

}  // namespace

search::MembershipResult compound_sql(const sqlite::Database& db, const search::QueryNode& left,
                                      const search::QueryNode& right, search::QueryOp op) {
  auto l = leaf_sql(db, left);
  if (!l) return l;
  auto r = leaf_sql(db, right);
  if (!r) return r;
  // And of a leaf with a kind: the leaf's keys filtered by the kind, one key lookup each, rather
  // than the intersection with every item of the kind (tens of thousands of pictures or pages
  // listed to keep a few). The same keys; only a leaf is filtered, so nesting does not grow.
  if (op == search::QueryOp::And && left.leaf() && right.leaf()) {
    const search::leaf::Kind* kind = kind_leaf(right);
    const search::QueryNode* other = &left;
    if (!kind) {
      kind = kind_leaf(left);
      other = &right;
    }
    if (kind) {
      if (std::optional<search::MembershipSql> condition = kind_condition(kind->value)) {
        search::MembershipSql& rows = other == &left ? *l : *r;
        search::MembershipSql m;
        m.sql = "SELECT ikey FROM (" + rows.sql + ") WHERE " + condition->sql;
        m.params = std::move(rows.params);
        m.params.insert(m.params.end(), std::make_move_iterator(condition->params.begin()),
                        std::make_move_iterator(condition->params.end()));
        return m;
      }
    }
  }
  // SQLite's parser overflows its stack at about fifteen nested subqueries, so a chain of words
  // (the readers join them left-deep) cannot be nested once per operator. Compound SELECTs
  // associate to the left, so an operator's statement continues its left child's chain without
  // wrapping it, and And and Or (symmetric) take a compound right child to the left of a leaf.
  // Only a compound on the right of Not, or of an operator whose children are both compound,
  // still nests. The membership is the same.
  const bool swap = op != search::QueryOp::Not && left.leaf() && right.op();
  search::MembershipSql& first = swap ? *r : *l;
  search::MembershipSql& second = swap ? *l : *r;
  const bool first_chains = (swap ? right : left).op() != nullptr;
  search::MembershipSql m;
  const std::string_view word = search::query::op_word(op);
  m.sql.reserve(first.sql.size() + second.sql.size() + 64);
  if (first_chains) {
    m.sql += first.sql;
  } else {
    m.sql += "SELECT ikey FROM (";
    m.sql += first.sql;
    m.sql += ")";
  }
  m.sql += " ";
  m.sql += word;
  m.sql += " SELECT ikey FROM (";
  m.sql += second.sql;
  m.sql += ")";
  m.params = std::move(first.params);
  m.params.insert(m.params.end(), std::make_move_iterator(second.params.begin()),
                  std::make_move_iterator(second.params.end()));
  return m;
}

}  // namespace quillstow::search::query
