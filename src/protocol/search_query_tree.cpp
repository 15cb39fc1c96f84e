/*
 * Reads and writes a search query tree as JSON nodes tagged by `op`, with leaves tagged by `kind`.
 * Decoding resolves the tag to a variant, then reads either one leaf or two children; children go
 * back through the branch codec, so the recursion ends at the leaves. The root and branch codecs
 * are one class with a different flag, which decides whether a tag may also be an index. Input
 * nodes may be objects or arrays, while writing produces node objects. The tables of names,
 * operators and labels are tied by position and have to be changed together.
 */
#include "protocol/search_query_tree.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"

namespace quillstow::command_dto {

namespace {

using json::DecodeError;
using json::RecordCodec;
using json::RecordKind;
using json::required;
using json::struct_variant;
using search::QueryNode;
using search::QueryOp;

// The node variants in declared order: their wire names, their index tags and, for the branch
// operators, the `QueryOp` each one is.
constexpr std::array<std::string_view, 4> node_wires = {"leaf", "and", "or", "not"};
// Shifted by one against `node_wires`, because the leaf at 0 has no operator: variant 2 is `or`
// and reads `branch_ops[1]`.
constexpr std::array<QueryOp, 3> branch_ops = {QueryOp::And, QueryOp::Or, QueryOp::Not};
// Indexed like `branch_ops`. The element counts in these labels leave out the tag, as do the
// lengths reported with them.
constexpr std::array<std::string_view, 3> branch_labels = {
    "struct variant SearchAstDto::And with 2 elements", "struct variant SearchAstDto::Or with 2 elements",
    "struct variant SearchAstDto::Not with 2 elements"};
constexpr std::string_view leaf_label = "struct variant SearchAstDto::Leaf with 1 element";

// The way back from operator to position in `node_wires`, so it must agree with the order of
// `branch_ops`. The return after the switch is reached just for a value outside the three
// enumerators.
std::size_t wire_index(QueryOp op) {
  switch (op) {
    case QueryOp::And:
      return 1;
    case QueryOp::Or:
      return 2;
    case QueryOp::Not:
      return 3;
  }
  return 1;
}

// A node is read by hand rather than through `TaggedEnumCodec`: its branch variants hold child
// nodes, and a node (unlike a record) has no empty state to fill in member by member.
class SearchAstCodec final : public json::Codec<QueryNode> {
 public:
  explicit SearchAstCodec(json::TagForm form) : form_(form) {}

  std::string_view expecting() const override { return "internally tagged enum SearchAstDto"; }
  // A tree of nodes tagged by `op`; the page builds it from the parsed query it was given.
  void typescript(std::string& out) const override { out += "{ op: string } & Record<string, unknown>"; }

  // The tag is resolved before any child is decoded, so a bad `op` is reported ahead of a bad
  // `left`, wherever `op` stands in the object. In the array form the tag is element 0: `["and",
  // a, b]` resolves to variant 1 and passes on a rest of two elements.
  std::expected<QueryNode, DecodeError> decode(const json::Value& v) const override {
    if (v.is_object()) {
      const json::Object& members = v.as_object();
      const json::Value* tag = members.find("op");
      if (!tag) return std::unexpected(json::msg::missing_field("op"));
      auto variant = variant_of(*tag);
      if (!variant) return std::unexpected(std::move(variant.error()));
      // Variant 0 has to be split off first: `*variant - 1` is unsigned and would wrap around to
      // an index far outside `branch_ops`.
      return *variant == 0 ? leaf_from_members(members)
                           : branch_from_members(branch_ops[*variant - 1], members);
    }
    if (v.is_array()) {
      const json::Array& elements = v.as_array();
      if (elements.empty()) return std::unexpected(json::msg::missing_field("op"));
      auto variant = variant_of(elements[0]);
      if (!variant) return std::unexpected(std::move(variant.error()));
      // A view into the elements of `v`, not a copy, so it may not outlive this call.
      const auto rest = std::span<const json::Value>(elements).subspan(1);
      return *variant == 0 ? leaf_from_elements(rest) : branch_from_elements(*variant, rest);
    }
    return std::unexpected(json::msg::invalid_type(json::describe(v), expecting()));
  }

  // Has no reading logic of its own: an object may carry `op` after its children, so a node can be
  // interpreted once its members are at hand, which is what `decode` expects.
  std::expected<QueryNode, DecodeError> read(json::Reader& in) const override {
    return json::read_whole(*this, in);
  }

  void write(json::Writer& out, const QueryNode& tree) const override { serialize_search_ast(out, tree); }

 private:
  // Turns a tag into a position in `node_wires`. Names must match exactly, so `AND` is an unknown
  // variant. A tag that is neither a string nor an accepted index gets the invalid type error.
  std::expected<std::size_t, DecodeError> variant_of(const json::Value& tag) const {
    if (tag.is_string()) {
      for (std::size_t i = 0; i < node_wires.size(); ++i)
        if (node_wires[i] == tag.as_string()) return i;
      return std::unexpected(json::msg::unknown_variant(tag.as_string(), node_wires));
    }
    // An index counts just for nested nodes: `{"op":1,…}` as a `left` child is an `and`, while the
    // same node at the root falls through to the type error.
    if (form_ == json::TagForm::NameOrIndex && tag.type() == json::Value::Type::UInt) {
      // With four variants, 3 is `not` and 4 is refused. The range in the error text is written
      // out by hand and has to follow the size of `node_wires`.
      if (tag.as_uint() < node_wires.size()) return static_cast<std::size_t>(tag.as_uint());
      return std::unexpected(
          json::msg::invalid_value(json::describe_unsigned(tag.as_uint()), "variant index 0 <= i < 4"));
    }
    return std::unexpected(json::msg::invalid_type(json::describe(tag), "variant identifier"));
  }

  // Members are read in request order, each child whole before the next member; `op` and
  // members of other names are skipped unread.
  static std::expected<QueryNode, DecodeError> leaf_from_members(const json::Object& members) {
    // Optional because a `QueryNode` cannot exist without content; an empty one means that no
    // `leaf` member has been seen yet.
    std::optional<QueryNode> leaf;
    for (const auto& [key, value] : members) {
      if (key != "leaf") continue;
      auto l = search_leaf_codec().decode(value);
      if (!l) return std::unexpected(std::move(l.error()));
      // The loop does not stop here, so if the object yields `leaf` twice, both are decoded and
      // the later one stands.
      leaf.emplace(std::move(*l));
    }
    if (!leaf) return std::unexpected(json::msg::missing_field("leaf"));
    return std::move(*leaf);
  }

  // Fills two slots in whatever order the members come, so `right` may precede `left`. A child
  // that fails to decode ends the call at once and is reported ahead of a missing sibling; when
  // both are missing, `left` is the one named.
  static std::expected<QueryNode, DecodeError> branch_from_members(QueryOp op, const json::Object& members) {
    std::optional<QueryNode> left;
    std::optional<QueryNode> right;
    for (const auto& [key, value] : members) {
      // A null slot marks a member that is no child, among them `op` itself, which `decode` has
      // already used.
      std::optional<QueryNode>* slot = key == "left" ? &left : key == "right" ? &right : nullptr;
      if (!slot) continue;
      // Children use the branch codec even under a root that refuses index tags, so the stricter
      // rule applies to the outermost node alone.
      auto child = search_ast_branch_codec().decode(value);
      if (!child) return std::unexpected(std::move(child.error()));
      slot->emplace(std::move(*child));
    }
    if (!left) return std::unexpected(json::msg::missing_field("left"));
    if (!right) return std::unexpected(json::msg::missing_field("right"));
    // Reached with both children present, so the operator nodes built here have two, `not`
    // included.
    return QueryNode::make(op, std::move(*left), std::move(*right));
  }

  // The leaf is decoded before surplus elements are looked at: in `["leaf", x, y]` an error in `x`
  // wins, and with a good `x` the error reports length 2, the tag not counted.
  static std::expected<QueryNode, DecodeError> leaf_from_elements(std::span<const json::Value> rest) {
    if (rest.empty()) return std::unexpected(json::msg::invalid_length(0, leaf_label));
    auto l = search_leaf_codec().decode(rest[0]);
    if (!l) return std::unexpected(std::move(l.error()));
    if (rest.size() > 1)
      return std::unexpected(json::msg::invalid_length(rest.size(), "1 element in sequence"));
    return QueryNode(std::move(*l));
  }

  // Elements are decoded in order before the count is judged, as for any record.
  static std::expected<QueryNode, DecodeError> branch_from_elements(std::size_t variant,
                                                                    std::span<const json::Value> rest) {
    // `variant` must be 1 to 3 here; `decode` sends 0 to the leaf functions.
    const std::string_view label = branch_labels[variant - 1];
    if (rest.empty()) return std::unexpected(json::msg::invalid_length(0, label));
    auto left = search_ast_branch_codec().decode(rest[0]);
    if (!left) return std::unexpected(std::move(left.error()));
    // `["and", a]` gets this far with `a` already decoded and reports length 1. The check also
    // guards the access to `rest[1]` below.
    if (rest.size() < 2) return std::unexpected(json::msg::invalid_length(rest.size(), label));
    auto right = search_ast_branch_codec().decode(rest[1]);
    if (!right) return std::unexpected(std::move(right.error()));
    if (rest.size() > 2)
      return std::unexpected(json::msg::invalid_length(rest.size(), "2 elements in sequence"));
    return QueryNode::make(branch_ops[variant - 1], std::move(*left), std::move(*right));
  }

  // Set once at construction. Decoding changes nothing in the codec, which lets one static
  // instance serve nested calls.
  json::TagForm form_;
};

}  // namespace

const json::WordEnumCodec<SearchMode>& search_mode_codec() {
  static const json::WordEnumCodec<SearchMode> c({
      {"advanced", SearchMode::Advanced},
      {"plain", SearchMode::Plain},
  });
  return c;
}

// The record codecs are statics declared ahead of the table that names them, so they are built
// before it and destroyed after it. `StructVariant` marks them as forms of the leaf enum rather
// than records of their own.
const json::TaggedEnumCodec<search::QueryLeaf>& search_leaf_codec() {
  namespace leaf = search::leaf;
  using leaf::DateRange, leaf::GeoBox, leaf::Glob, leaf::Kind, leaf::Phrase, leaf::Scope, leaf::Tag,
      leaf::Text;
  static const json::ListCodec<std::string> words_codec(json::text());
  static const RecordCodec<Text> text("SearchLeafDto::Text",
                                      {
                                          required("token", &Text::token, json::text()),
                                          required("prefix", &Text::prefix, json::boolean()),
                                      },
                                      RecordKind::StructVariant);
  static const RecordCodec<Phrase> phrase("SearchLeafDto::Phrase",
                                          {
                                              required("words", &Phrase::words, words_codec),
                                          },
                                          RecordKind::StructVariant);
  static const RecordCodec<Tag> tag("SearchLeafDto::Tag", {required("value", &Tag::value, json::text())},
                                    RecordKind::StructVariant);
  static const RecordCodec<Kind> kind("SearchLeafDto::Kind", {required("value", &Kind::value, json::text())},
                                      RecordKind::StructVariant);
  static const RecordCodec<DateRange> date_range("SearchLeafDto::DateRange",
                                                 {
                                                     required("lo_epoch", &DateRange::lo_epoch, json::f64()),
                                                     required("hi_epoch", &DateRange::hi_epoch, json::f64()),
                                                 },
                                                 RecordKind::StructVariant);
  static const RecordCodec<Scope> scope("SearchLeafDto::Scope",
                                        {required("node_id", &Scope::node_id, json::text())},
                                        RecordKind::StructVariant);
  static const RecordCodec<GeoBox> geo_box("SearchLeafDto::GeoBox",
                                           {
                                               required("min_lat", &GeoBox::min_lat, json::f64()),
                                               required("min_lon", &GeoBox::min_lon, json::f64()),
                                               required("max_lat", &GeoBox::max_lat, json::f64()),
                                               required("max_lon", &GeoBox::max_lon, json::f64()),
                                           },
                                           RecordKind::StructVariant);
  static const RecordCodec<Glob> glob("SearchLeafDto::Glob",
                                      {
                                          required("pattern", &Glob::pattern, json::text()),
                                          json::optional("field", &Glob::field, json::text()),
                                      },
                                      RecordKind::StructVariant);
  // The position in this list is the leaf's index on the wire: `text` is 0, `phrase` 1 and `glob`
  // 7. Inserting or reordering entries changes what an index tag means; a new form at the end
  // keeps the old ones.
  static const json::TaggedEnumCodec<search::QueryLeaf> c(
      "SearchLeafDto", "kind",
      {
          struct_variant<search::QueryLeaf>("text", "Text", text),
          struct_variant<search::QueryLeaf>("phrase", "Phrase", phrase),
          struct_variant<search::QueryLeaf>("tag", "Tag", tag),
          struct_variant<search::QueryLeaf>("kind", "Kind", kind),
          struct_variant<search::QueryLeaf>("date_range", "DateRange", date_range),
          struct_variant<search::QueryLeaf>("scope", "Scope", scope),
          struct_variant<search::QueryLeaf>("geo_box", "GeoBox", geo_box),
          struct_variant<search::QueryLeaf>("glob", "Glob", glob),
      },
      json::TagForm::NameOrIndex);
  return c;
}

// The branch codec is looked up during `decode`, not in the constructor, so building this static
// does not depend on the other.
const json::Codec<search::QueryNode>& search_ast_codec() {
  static const SearchAstCodec c(json::TagForm::Name);
  return c;
}

const json::Codec<search::QueryNode>& search_ast_branch_codec() {
  static const SearchAstCodec c(json::TagForm::NameOrIndex);
  return c;
}

// Writes a node before its children. An `and` over two leaves gives
// `{"op":"and","left":{"op":"leaf","leaf":{…}},"right":{"op":"leaf","leaf":{…}}}`. Tags are
// written as names at every depth, a form that the root and the branch codec both accept.
void serialize_search_ast(json::Writer& out, const search::QueryNode& tree) {
  out.begin_object();
  out.key("op");
  if (const search::QueryLeaf* leaf = tree.leaf()) {
    out.string(node_wires[0]);
    out.key("leaf");
    search_leaf_codec().write(out, *leaf);
  } else {
    // Relies on a node being either a leaf or an operator: with `leaf()` null, `op()` is
    // dereferenced unchecked, and so are both child pointers below.
    const QueryNode::Operator& branch = *tree.op();
    out.string(node_wires[wire_index(branch.op)]);
    out.key("left");
    serialize_search_ast(out, *branch.left);
    out.key("right");
    serialize_search_ast(out, *branch.right);
  }
  out.end_object();
}

}  // namespace quillstow::command_dto
