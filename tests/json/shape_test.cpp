// Reply shapes: what a shape writes and how the page's map types it come from one table, so a
// member's written form and its TypeScript type cannot drift apart.
#include "json/shape.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillstow::json {
namespace {

// Holds one member that must have a value and one that may be empty, so a single type covers both
// the plain and the nullable form in text and in TypeScript.
struct Leaf {
  std::string id;
  std::optional<std::int64_t> at;
};

// `note` and `count` are both optional but get different member kinds in `tree_shape`, which is
// what makes them differ when empty.
struct Tree {
  std::string title;
  std::vector<Leaf> leaves;
  std::optional<std::string> note;
  std::optional<std::uint32_t> count;
  bool archived = false;
};

// The static keeps the returned reference valid for the rest of the run, which matters because
// `tree_shape` builds its list codec from it.
const Codec<Leaf>& leaf_shape() {
  static const Shape<Leaf> shape("ShapeTestLeaf", {member("id", &Leaf::id), member("at", &Leaf::at)});
  return shape;
}

// Derived from the whole record: `archived` itself is not in the table, so it reaches the text
// only as this word.
std::string state_word(const Tree& t) { return t.archived ? "archived" : "active"; }

const Codec<Tree>& tree_shape() {
  static const ListCodec<Leaf> leaves(leaf_shape());
  static const Shape<Tree> shape("", {
                                         member("title", &Tree::title),
                                         member("leaves", &Tree::leaves, leaves),
                                         member("note", &Tree::note),
                                         member_if_present("count", &Tree::count),
                                         computed("state", &state_word),
                                     });
  return shape;
}

TEST(Shape, WritesAndTypesFromOneTable) {
  const Tree tree{"a \"b\"", {{"x", 5}, {"y", std::nullopt}}, std::nullopt, std::nullopt, true};
  EXPECT_EQ(
      encode(tree_shape(), tree),
      R"({"title":"a \"b\"","leaves":[{"id":"x","at":5},{"id":"y","at":null}],"note":null,"state":"archived"})");
  // With both optionals set, `count` appears between `note` and `state`, its place in the table.
  Tree counted = tree;
  counted.count = 7;
  counted.note = "n";
  EXPECT_EQ(
      encode(tree_shape(), counted),
      R"({"title":"a \"b\"","leaves":[{"id":"x","at":5},{"id":"y","at":null}],"note":"n","count":7,"state":"archived"})");

  std::string ts;
  tree_shape().typescript(ts);
  EXPECT_EQ(
      ts,
      "{ title: string; leaves: Array<ShapeTestLeaf>; note: string | null; count?: number; state: string; }");

  // Searched by name, so the check depends on neither the order nor the length of the list.
  const auto named = named_types();
  const auto leaf = std::find_if(named.begin(), named.end(),
                                 [](const NamedType* t) { return t->type_name() == "ShapeTestLeaf"; });
  ASSERT_NE(leaf, named.end());
  std::string definition;
  (*leaf)->definition(definition);
  EXPECT_EQ(definition, "export interface ShapeTestLeaf { id: string; at: number | null; }\n");
}

// Both members are present with fitting types, so the refusal comes from the shape and not from
// the input.
TEST(Shape, IsNeverRead) { EXPECT_FALSE(decode_text(leaf_shape(), R"({"id":"x","at":1})").has_value()); }

}  // namespace
}  // namespace quillstow::json
