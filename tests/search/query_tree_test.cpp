/*
 * Pins down the rules a parsed query tree has to meet before it is searched. Small builders make
 * trees of a known shape, whose node count and depth are worked out by hand and set against
 * node_count and depth. Those same trees then probe check_tree, which judges size first and leaves
 * second, and validate_leaves, which looks at leaves alone. The last two tests are tables for the
 * pieces parsing relies on: joining signed terms, and turning a kind word into its target.
 */
#include "search/query_tree.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "parse_test_tree.hpp"

namespace quillstow::search::parse {
namespace {

using Op = QueryOp;

// The false marks a whole word rather than a prefix.
QueryNode txt(std::string t) { return leaf::Text{std::move(t), false}; }
QueryNode op(Op o, QueryNode l, QueryNode r) { return QueryNode::make(o, std::move(l), std::move(r)); }

// n leaves joined left-deep, as both parsers join a sequence: 2n - 1 nodes, depth n.
QueryNode chain(std::size_t n, const QueryNode& leaf = txt("w")) {
  // A count of 0 gives the same single leaf as 1, since the loop adds nothing for either.
  QueryNode t = leaf;
  // The tree built so far is moved into its new parent, so the growing left side is not copied at
  // each step; the leaf has to be copied because it is used again.
  for (std::size_t i = 1; i < n; ++i) t = op(Op::And, std::move(t), leaf);
  return t;
}

// n leaves as evenly as possible on both sides.
QueryNode balanced(std::size_t n) {
  // The recursion ends here, so n must be at least 1: 0 would split into 0 and 0 for ever. An odd
  // count puts the extra leaf on the right, so 3 becomes 1 and 2.
  if (n == 1) return txt("b");
  return op(Op::Or, balanced(n / 2), balanced(n - n / 2));
}

// Folds a result without a value into an optional, so that one EXPECT_EQ covers both outcomes:
// nullopt means the tree passed, anything else is the error it was refused with.
std::optional<SearchQueryError> verdict(const std::expected<void, SearchQueryError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

TEST(QueryTreeMeasures, CountsEveryNodeAndTheLongestPath) {
  EXPECT_EQ(node_count(txt("a")), 1u);
  EXPECT_EQ(depth(txt("a")), 1u);
  QueryNode pair = op(Op::And, txt("a"), txt("b"));
  EXPECT_EQ(node_count(pair), 3u);
  EXPECT_EQ(depth(pair), 2u);
  // Lopsided both ways: the deeper side decides, whichever side it is on.
  QueryNode right_heavy = op(Op::Not, txt("a"), chain(5));
  // One operator, one leaf on the left and 2 * 5 - 1 = 9 nodes on the right make 11; the depth is
  // the right side's 5 plus the operator.
  EXPECT_EQ(node_count(right_heavy), 11u);
  EXPECT_EQ(depth(right_heavy), 6u);
  EXPECT_EQ(depth(op(Op::Or, chain(7), txt("z"))), 8u);
  EXPECT_EQ(node_count(balanced(128)), 255u);
  // 128 leaves halve seven times before reaching 1, which gives seven levels of operators and one
  // of leaves.
  EXPECT_EQ(depth(balanced(128)), 8u);
}

TEST(QueryTreeMeasures, DeepTreesAreWalkedWithoutRecursion) {
  // Deep enough that a recursive walk per level would be noticeable, shallow enough for the
  // node destructor (which does recurse) to tear down under the sanitizer.
  QueryNode deep = chain(3000);
  EXPECT_EQ(node_count(deep), 5999u);
  EXPECT_EQ(depth(deep), 3000u);
  EXPECT_EQ(verdict(check_tree(deep)), SearchQueryError::TooComplex);
  // The same tree passes here because its words are not blank: validate_leaves sets no limit on
  // size, so a caller that needs the limits must go through check_tree.
  EXPECT_TRUE(validate_leaves(deep));
}

TEST(TreeCheck, LimitsAreInclusive) {
  // Every operator has two children, so node counts are odd: 255 is the largest that passes.
  // A spine of 31 operators reaching depth 32, its right children filled up to 255 nodes.
  QueryNode wide_and_deep = txt("bottom");
  // Thirty joins over the bottom leaf give 61 nodes and depth 31.
  for (int i = 0; i < 30; ++i) wide_and_deep = op(Op::And, std::move(wide_and_deep), txt("r"));
  // The last operator adds itself and the 2 * 97 - 1 = 193 nodes of the balanced side: 61 + 1 +
  // 193 = 255. That side is only 8 deep, so the spine still sets the depth, 31 + 1 = 32.
  wide_and_deep = op(Op::And, std::move(wide_and_deep), balanced(97));
  // The shape is asserted first, because a verdict on a tree that missed either limit would prove
  // nothing about the boundary.
  ASSERT_EQ(node_count(wide_and_deep), 255u);
  ASSERT_EQ(depth(wide_and_deep), 32u);
  EXPECT_EQ(verdict(check_tree(wide_and_deep)), std::nullopt);

  // Breaks the node limit alone: 2 * 129 - 1 = 257 nodes, but a depth of just 9.
  QueryNode too_many = balanced(129);
  ASSERT_EQ(node_count(too_many), 257u);
  ASSERT_LE(depth(too_many), 32u);
  EXPECT_EQ(verdict(check_tree(too_many)), SearchQueryError::TooComplex);

  // These two isolate the depth limit. They hold 63 and 65 nodes, far below 255, so the step from
  // depth 32 to 33 is what changes the verdict.
  EXPECT_EQ(verdict(check_tree(chain(32))), std::nullopt);
  EXPECT_EQ(verdict(check_tree(chain(33))), SearchQueryError::TooComplex);
}

TEST(TreeCheck, SizeIsJudgedBeforeLeaves) {
  // The geo box comes first from the left and would be refused as UnsupportedFeature by itself, so
  // TooComplex can only come from the size being checked before it.
  QueryNode big_and_bad = op(Op::And, leaf::GeoBox{}, balanced(128));
  ASSERT_EQ(node_count(big_and_bad), 257u);
  EXPECT_EQ(verdict(check_tree(big_and_bad)), SearchQueryError::TooComplex);
  EXPECT_EQ(verdict(check_tree(chain(33, leaf::Tag{" "}))), SearchQueryError::TooComplex);
  // The same blank tag in a tree within both limits: now the leaves are reached and their own
  // error comes out.
  EXPECT_EQ(verdict(check_tree(chain(4, leaf::Tag{" "}))), SearchQueryError::InvalidFilter);
  EXPECT_EQ(message(SearchQueryError::TooComplex), "search query too complex");
}

TEST(ValidateLeaves, EachLeafKind) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string ideographic_space = "\xe3\x80\x80";
  const std::string e_acute = "\xc3\xa9";
  std::string glob_1024, glob_1025;
  // Each é takes two bytes, so this pattern is 2048 bytes long and still has to pass; a limit
  // counted in bytes would refuse it. The star added below counts as a character like the others.
  for (int i = 0; i < 1024; ++i) glob_1024 += e_acute;  // characters, not bytes
  glob_1025 = glob_1024 + "*";

  struct Case {
    const char* what;
    QueryNode leaf;
    std::optional<SearchQueryError> expected;
  };
  const auto bad = SearchQueryError::InvalidFilter;
  // Blank means nothing but white space, the ideographic space included. A phrase needs just one
  // word that is not blank, a date range needs finite bounds with the lower strictly below the
  // upper, and a glob's field may be missing but not blank. A well-formed geo box gets a different
  // error from a malformed leaf.
  const Case cases[] = {
      {"text", leaf::Text{"cats", false}, std::nullopt},
      {"text of spaces", leaf::Text{"   ", true}, bad},
      {"text of ideographic space", leaf::Text{ideographic_space, false}, bad},
      {"empty text", leaf::Text{"", false}, bad},
      {"phrase", leaf::Phrase{{" ", "two"}}, std::nullopt},
      {"phrase of blanks", leaf::Phrase{{" ", "\t"}}, bad},
      {"empty phrase", leaf::Phrase{{}}, bad},
      {"tag", leaf::Tag{"x"}, std::nullopt},
      {"blank tag", leaf::Tag{"\n"}, bad},
      {"unknown kind word still passes", leaf::Kind{"pictures"}, std::nullopt},
      {"blank kind", leaf::Kind{" "}, bad},
      {"date range", leaf::DateRange{0, 1}, std::nullopt},
      {"negative date range", leaf::DateRange{-62135596800.0, -1}, std::nullopt},
      {"empty date range", leaf::DateRange{5, 5}, bad},
      {"reversed date range", leaf::DateRange{6, 5}, bad},
      {"infinite upper bound", leaf::DateRange{0, inf}, bad},
      {"infinite lower bound", leaf::DateRange{-inf, 0}, bad},
      {"NaN bound", leaf::DateRange{nan, 1}, bad},
      {"scope", leaf::Scope{"n1"}, std::nullopt},
      {"blank scope", leaf::Scope{""}, bad},
      {"geo box", leaf::GeoBox{0, 0, 1, 1}, SearchQueryError::UnsupportedFeature},
      {"glob", leaf::Glob{"a*", std::nullopt}, std::nullopt},
      {"glob with field", leaf::Glob{"a*", "title"}, std::nullopt},
      {"glob of 1024 characters", leaf::Glob{glob_1024, std::nullopt}, std::nullopt},
      {"glob of 1025 characters", leaf::Glob{glob_1025, std::nullopt}, bad},
      {"blank glob", leaf::Glob{"  ", std::nullopt}, bad},
      {"glob with blank field", leaf::Glob{"a", "  "}, bad},
      {"glob with empty field", leaf::Glob{"a", ""}, bad},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(validate_leaves(c.leaf)), c.expected) << c.what;
}

TEST(ValidateLeaves, FirstFailingLeafInLeftToRightOrderDecides) {
  EXPECT_EQ(verdict(validate_leaves(op(Op::Not, txt("a"), leaf::GeoBox{}))),
            SearchQueryError::UnsupportedFeature);
  EXPECT_EQ(verdict(validate_leaves(op(Op::And, txt("   "), leaf::GeoBox{}))),
            SearchQueryError::InvalidFilter);
  // The geo box lies deeper than the empty text but further left, so a walk level by level would
  // meet the empty text first and give the wrong error.
  EXPECT_EQ(verdict(validate_leaves(op(Op::And, op(Op::Or, txt("a"), leaf::GeoBox{}), txt("")))),
            SearchQueryError::UnsupportedFeature);
  EXPECT_EQ(verdict(validate_leaves(op(Op::Or, txt("a"), op(Op::And, leaf::Tag{""}, leaf::GeoBox{})))),
            SearchQueryError::InvalidFilter);
}

TEST(AndJoin, SignsCombineByTheTable) {
  using S = SignedTerm::Sign;
  auto pos = [](const char* t) { return SignedTerm::positive(txt(t)); };
  auto neg = [](const char* t) { return SignedTerm::negated(txt(t)); };
  struct Case {
    const char* what;
    SignedTerm left, right;
    S sign;
    std::optional<QueryNode> tree;
  };
  // Not keeps its left side and takes away its right, which is why "-a +b" swaps its operands. Two
  // negated terms stay negated over an Or, since lacking a and lacking b is the same as not having
  // either. An absent side leaves the other term and its sign as they were.
  Case cases[] = {
      {"+a +b", pos("a"), pos("b"), S::Positive, op(Op::And, txt("a"), txt("b"))},
      {"+a -b", pos("a"), neg("b"), S::Positive, op(Op::Not, txt("a"), txt("b"))},
      {"-a +b", neg("a"), pos("b"), S::Positive, op(Op::Not, txt("b"), txt("a"))},
      {"-a -b", neg("a"), neg("b"), S::Negated, op(Op::Or, txt("a"), txt("b"))},
      {"+a _", pos("a"), SignedTerm::absent(), S::Positive, txt("a")},
      {"-a _", neg("a"), SignedTerm::absent(), S::Negated, txt("a")},
      {"_ +b", SignedTerm::absent(), pos("b"), S::Positive, txt("b")},
      {"_ -b", SignedTerm::absent(), neg("b"), S::Negated, txt("b")},
      {"_ _", SignedTerm::absent(), SignedTerm::absent(), S::Absent, std::nullopt},
  };
  // Not const, because the terms are moved out of the row; the expected sign and tree are separate
  // fields and stay intact for the comparison.
  for (Case& c : cases) {
    SignedTerm joined = and_join(std::move(c.left), std::move(c.right));
    EXPECT_EQ(joined.sign, c.sign) << c.what;
    EXPECT_EQ(joined.tree, c.tree) << c.what;
  }
}

TEST(KindFromWord, TrimsAndFoldsAsciiOnly) {
  using T = KindTarget::Type;
  struct Case {
    std::string word;
    std::optional<KindTarget> target;
  };
  // Synonyms end in one stored name, so "Photo" and "IMAGE" both give "picture" and "Section"
  // gives "group"; canvases and tables carry no name. Only the ends are trimmed: a space inside a
  // word, or a plural such as "photos", finds nothing.
  const Case cases[] = {
      {"picture", KindTarget{T::InstanceKind, "picture"}},
      {"Photo", KindTarget{T::InstanceKind, "picture"}},
      {"IMAGE", KindTarget{T::InstanceKind, "picture"}},
      {"calendar", KindTarget{T::InstanceKind, "calendar"}},
      {"page", KindTarget{T::NodeKind, "page"}},
      {"Section", KindTarget{T::NodeKind, "group"}},
      {"group", KindTarget{T::NodeKind, "group"}},
      {"notebook", KindTarget{T::NodeKind, "notebook"}},
      {" Rich_Text ", KindTarget{T::RichTextCanvas, ""}},
      {"canvas", KindTarget{T::RichTextCanvas, ""}},
      {"note", KindTarget{T::RichTextCanvas, ""}},
      {"richtext", KindTarget{T::RichTextCanvas, ""}},
      {"\xe3\x80\x80table\t", KindTarget{T::Table, ""}},
      {"dataset", KindTarget{T::Table, ""}},
      {"SpreadSheet", KindTarget{T::Table, ""}},
      {"photos", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"rich text", std::nullopt},
      {"pho to", std::nullopt},
      {"PICTUR\xc3\x89", std::nullopt},  // É is not ASCII and is not folded
      {"picture\xff", std::nullopt},
  };
  // PrintToString quotes the word and escapes unprintable bytes, so that blank or malformed words
  // can be told apart in a failure message.
  for (const Case& c : cases) EXPECT_EQ(kind_from_word(c.word), c.target) << testing::PrintToString(c.word);
}

}  // namespace
}  // namespace quillstow::search::parse
