// The search query tree both ways: the writer's exact text, the readers' messages (root against
// branch tags, member order, array lengths, depth), and round trips of the trees the real query
// readers produce and of random trees, judged by the Python model of the decoding rules.
#include "protocol/search_query_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codec_decoder.hpp"
#include "decode_outcome.hpp"
#include "json/codec.hpp"
#include "protocol/argument.hpp"
#include "protocol/search_requests.hpp"
#include "search/parse.hpp"
#include "search/parse_capabilities.hpp"
#include "search/plain.hpp"
#include "test_support.hpp"

namespace quillstow::command_dto {
namespace {

using search::QueryNode;
using search::QueryOp;
namespace leaf = search::leaf;

// Runs the writer under test and takes its finished text. The helper `outcome` uses it to
// normalise what a reader decoded, so an "ok" expectation checks the reader and the writer at
// once.
std::string written(const search::QueryNode& tree) {
  json::Writer out;
  serialize_search_ast(out, tree);
  return out.take();
}

// Shortens building a branch. The leaf structs convert to `QueryNode` on the way in, which is why
// the tests can pass `leaf::Tag{"red"}` directly as an operand.
QueryNode node(QueryOp op, QueryNode l, QueryNode r) {
  return QueryNode::make(op, std::move(l), std::move(r));
}

// "ok <the tree written back>" or "err <message>", from a reader over a JSON text.
std::string outcome(Decoded<search::QueryNode> (*read)(const json::Value&), std::string_view text) {
  // Text that is not JSON gets the prefix "parse ", so a malformed row matches neither an "ok" nor
  // an "err" expectation and cannot pass by accident.
  auto v = json::parse(text);
  if (!v) return "parse " + v.error().to_string();
  auto r = read(*v);
  // The tree is written back rather than echoed: array forms, index tags and reordered members
  // come out in the one declared object form, so rows with different inputs can share an expected
  // text.
  return r ? "ok " + written(*r) : "err " + r.error();
}

TEST(SearchTreeWriter, ExamplesComeOutByteForByte) {
  // Whole numbers in real fields keep a fraction: the bounds 0 and 86400 must appear as `0.0` and
  // `86400.0`.
  EXPECT_EQ(written(node(QueryOp::And, leaf::Text{"budget", false}, leaf::DateRange{0, 86400})),
            R"({"op":"and","left":{"op":"leaf","leaf":{"kind":"text","token":"budget","prefix":false}},)"
            R"("right":{"op":"leaf","leaf":{"kind":"date_range","lo_epoch":0.0,"hi_epoch":86400.0}}})");
  // An absent field is written as an explicit null and the member stays in place.
  EXPECT_EQ(written(leaf::Glob{"re*rt", std::nullopt}),
            R"({"op":"leaf","leaf":{"kind":"glob","pattern":"re*rt","field":null}})");
  EXPECT_EQ(written(node(QueryOp::Or, leaf::Tag{"red"}, leaf::Kind{"page"})),
            R"({"op":"or","left":{"op":"leaf","leaf":{"kind":"tag","value":"red"}},)"
            R"("right":{"op":"leaf","leaf":{"kind":"kind","value":"page"}}})");
  // Mixes negative, whole and fractional coordinates to pin both the number form and the order:
  // both minimums, latitude first, then both maximums.
  EXPECT_EQ(
      written(leaf::GeoBox{-1.5, 2, 3.25, 4}),
      R"({"op":"leaf","leaf":{"kind":"geo_box","min_lat":-1.5,"min_lon":2.0,"max_lat":3.25,"max_lon":4.0}})");
  // `not` is a binary node here, with a left and a right operand like the other two operators. The
  // operands cover an empty word list, written as `[]`, and a quote and a newline that must be
  // escaped.
  EXPECT_EQ(written(node(QueryOp::Not, leaf::Phrase{{}}, leaf::Scope{"n\"1\n"})),
            R"({"op":"not","left":{"op":"leaf","leaf":{"kind":"phrase","words":[]}},)"
            R"("right":{"op":"leaf","leaf":{"kind":"scope","node_id":"n\"1\n"}}})");
  EXPECT_EQ(written(leaf::Glob{"a", "title"}),
            R"({"op":"leaf","leaf":{"kind":"glob","pattern":"a","field":"title"}})");
}

// JSON has no infinity or NaN, so the writer puts null in their place, and the reader accepts only
// numbers there. A tree holding such a bound therefore does not survive a round trip, which is why
// the random trees further down draw finite reals only.
TEST(SearchTreeWriter, NonFiniteRealsAreWrittenNullAndRefusedOnTheWayBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string text = written(leaf::DateRange{-inf, std::nan("")});
  EXPECT_EQ(text, R"({"op":"leaf","leaf":{"kind":"date_range","lo_epoch":null,"hi_epoch":null}})");
  EXPECT_EQ(outcome(test::decoded_by<search_ast_codec>, text), "err invalid type: null, expected f64");
}

// One table entry, input and expected result. The mode table in a later test reuses it, with a
// mode name after "ok" in place of a tree.
struct Row {
  std::string text;
  std::string expected;  // "ok <written>" or "err <message>"
};

// Spelled exactly as the writer spells it, members in declared order, so the same string serves as
// input and as part of an expected output. The same holds for `red` and for what `and_of` builds
// from such pieces.
const std::string leaf_a = R"({"op":"leaf","leaf":{"kind":"text","token":"a","prefix":false}})";
const std::string red = R"({"op":"leaf","leaf":{"kind":"tag","value":"red"}})";
std::string and_of(const std::string& l, const std::string& r) {
  return R"({"op":"and","left":)" + l + R"(,"right":)" + r + "}";
}

TEST(SearchTreeReaders, OneMessageTable) {
  const std::string leaf_a_true = R"({"op":"leaf","leaf":{"kind":"text","token":"a","prefix":true}})";
  // The same leaf as `leaf_a` with its tag given as a number. Tags count from zero in the order of
  // the error message's list, `leaf`, `and`, `or`, `not`, so 0 means `leaf` and 3 means `not`.
  const std::string index_leaf = R"({"op":0,"leaf":{"kind":"text","token":"a","prefix":false}})";
  // The rows pin exact messages, so they also pin which error wins when several are possible. Leaf
  // kinds accept an index even under a root that refuses one for `op`: kind 7 is the eighth name,
  // `glob`, and 8 is one past the end. A missing `field` is tolerated in the object form of a glob
  // but not in the array form, where the length must match exactly.
  const Row rows[] = {
      // Object and array forms, the tag anywhere among the members.
      {leaf_a_true, "ok " + leaf_a_true},
      {R"(["leaf",["text","a",true]])", "ok " + leaf_a_true},
      {R"({"leaf":{"kind":"text","token":"a","prefix":true},"op":"leaf"})", "ok " + leaf_a_true},
      // An index tag: refused at the root, taken as a branch; beyond the range either way.
      {index_leaf, "err invalid type: integer `0`, expected variant identifier"},
      {and_of(index_leaf, red), "ok " + and_of(leaf_a, red)},
      {and_of(red, R"({"op":4,"leaf":{"kind":"tag","value":"red"}})"),
       "err invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {and_of(red, R"({"op":3,"left":)" + red + R"(,"right":)" + red + "}"),
       "ok " + and_of(red, R"({"op":"not","left":)" + red + R"(,"right":)" + red + "}")},
      {and_of(red, R"({"op":-1})"), "err invalid type: integer `-1`, expected variant identifier"},
      {and_of(red, R"({"op":1.0})"), "err invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"op":"leaf","leaf":{"kind":7,"pattern":"x*","field":null}})",
       R"(ok {"op":"leaf","leaf":{"kind":"glob","pattern":"x*","field":null}})"},
      {R"({"op":"leaf","leaf":{"kind":8}})",
       "err invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"({"op":"AND"})", "err unknown variant `AND`, expected one of `leaf`, `and`, `or`, `not`"},
      {R"({"op":"leaf","leaf":{"kind":"Text"}})",
       "err unknown variant `Text`, expected one of `text`, `phrase`, `tag`, `kind`, `date_range`, `scope`, "
       "`geo_box`, `glob`"},
      {R"({"op":null})", "err invalid type: null, expected variant identifier"},
      {R"({"left":1})", "err missing field `op`"},
      {"[]", "err missing field `op`"},
      {R"({"op":"leaf","leaf":{}})", "err missing field `kind`"},
      {R"("leaf")", "err invalid type: string \"leaf\", expected internally tagged enum SearchAstDto"},
      {"null", "err invalid type: null, expected internally tagged enum SearchAstDto"},
      {R"({"op":"leaf","leaf":7})",
       "err invalid type: integer `7`, expected internally tagged enum SearchLeafDto"},
      // Missing fields: `left` before `right`, and only after every present member was read.
      {R"({"op":"not","left":)" + red + "}", "err missing field `right`"},
      {R"({"op":"and"})", "err missing field `left`"},
      {R"({"op":"and","right":{"op":"leaf"}})", "err missing field `leaf`"},
      {R"({"op":"leaf"})", "err missing field `leaf`"},
      {R"({"op":"leaf","leaf":{"kind":"text","token":"a"}})", "err missing field `prefix`"},
      // The first failing member in request order wins, a child being read whole first.
      {R"({"op":"and","right":{"op":"leaf","leaf":{"kind":"tag"}},"left":{"op":"AND"}})",
       "err missing field `value`"},
      {R"({"op":"and","left":{"op":"or","left":)" + red + R"(,"right":{"op":9}},"right":{"op":"x"}})",
       "err invalid value: integer `9`, expected variant index 0 <= i < 4"},
      // Extra members are skipped unread, whatever they hold.
      {R"({"op":"leaf","leaf":{"kind":"tag","value":"red"},"left":7})", "ok " + red},
      {R"({"op":"leaf","leaf":{"kind":"scope","node_id":"x","colour":1}})",
       R"(ok {"op":"leaf","leaf":{"kind":"scope","node_id":"x"}})"},
      // Array lengths.
      {R"(["and",)" + red + "]",
       "err invalid length 1, expected struct variant SearchAstDto::And with 2 elements"},
      {R"(["and",)" + red + "," + red + "]", "ok " + and_of(red, red)},
      {R"(["and",)" + red + "," + red + "," + red + "]",
       "err invalid length 3, expected 2 elements in sequence"},
      {R"(["or"])", "err invalid length 0, expected struct variant SearchAstDto::Or with 2 elements"},
      {R"(["leaf"])", "err invalid length 0, expected struct variant SearchAstDto::Leaf with 1 element"},
      {R"(["leaf",["tag","r"],1])", "err invalid length 2, expected 1 element in sequence"},
      {R"(["leaf",["tag"]])",
       "err invalid length 0, expected struct variant SearchLeafDto::Tag with 1 element"},
      {R"(["leaf",["geo_box",1,2,3,4,5]])", "err invalid length 5, expected 4 elements in sequence"},
      {R"(["and",{"op":"x"}])", "err unknown variant `x`, expected one of `leaf`, `and`, `or`, `not`"},
      // Leaf fields.
      {R"({"op":"leaf","leaf":{"kind":"glob","pattern":"a*"}})",
       R"(ok {"op":"leaf","leaf":{"kind":"glob","pattern":"a*","field":null}})"},
      {R"({"op":"leaf","leaf":{"kind":"glob","pattern":"a*","field":"title"}})",
       R"(ok {"op":"leaf","leaf":{"kind":"glob","pattern":"a*","field":"title"}})"},
      {R"({"op":"leaf","leaf":{"kind":"glob","pattern":"a*","field":3}})",
       "err invalid type: integer `3`, expected a string"},
      {R"(["leaf",["glob","a*"]])",
       "err invalid length 1, expected struct variant SearchLeafDto::Glob with 2 elements"},
      {R"(["leaf",["glob","a*",null]])",
       R"(ok {"op":"leaf","leaf":{"kind":"glob","pattern":"a*","field":null}})"},
      {R"({"op":"leaf","leaf":{"kind":"date_range","lo_epoch":0,"hi_epoch":86400}})",
       R"(ok {"op":"leaf","leaf":{"kind":"date_range","lo_epoch":0.0,"hi_epoch":86400.0}})"},
      {R"({"op":"leaf","leaf":{"kind":"date_range","lo_epoch":true,"hi_epoch":1}})",
       "err invalid type: boolean `true`, expected f64"},
      {R"({"op":"leaf","leaf":{"kind":"phrase","words":{"a":1}}})",
       "err invalid type: map, expected a sequence"},
      {R"({"op":"leaf","leaf":{"kind":"phrase","words":["a",2]}})",
       "err invalid type: integer `2`, expected a string"},
      {R"({"op":"leaf","leaf":{"kind":"phrase","words":[]}})",
       R"(ok {"op":"leaf","leaf":{"kind":"phrase","words":[]}})"},
      {R"({"op":"leaf","leaf":{"kind":"text","token":"a","prefix":"yes"}})",
       "err invalid type: string \"yes\", expected a boolean"},
  };
  // The root reader handles the whole table. Streaming the input text identifies the failing row,
  // since the assertion's own line is the same for each of them.
  for (const Row& r : rows)
    EXPECT_EQ(outcome(test::decoded_by<search_ast_codec>, r.text), r.expected) << r.text;
  // A branch reader differs from the root reader only in its tag.
  EXPECT_EQ(outcome(test::decoded_by<search_ast_branch_codec>, index_leaf), "ok " + leaf_a);
  // Index 4 is in the accepted type but past the last variant, so it fails on its value; the root
  // reader would refuse the integer for its type.
  EXPECT_EQ(outcome(test::decoded_by<search_ast_branch_codec>, R"({"op":4})"),
            "err invalid value: integer `4`, expected variant index 0 <= i < 4");
}

TEST(SearchTreeReaders, ModesAndRequestsThroughTheArgumentPath) {
  // Wraps a JSON text as a command's arguments. The parse result is dereferenced at once, so the
  // texts given to it must be valid JSON.
  const auto args = [](std::string_view text) { return ArgumentPayload(*json::parse(text)); };
  // Follows a request through argument lookup, decoding and encoding. Errors come back with the
  // argument and command names in front, so the expectations below check that wrapping together
  // with the tree reader's own message.
  const auto search = [&](std::string_view text) {
    const ArgumentPayload a = args(text);
    auto r = decode_argument(a, "req", "search_query", test::decoded_by<search_query_request_codec>);
    return r ? "ok " + json::encode(search_query_request_codec(), *r) : "err " + r.error();
  };
  // `left` holds a number where a tree belongs, but without `op` the reader cannot know which
  // members to expect, so the missing tag is what gets reported.
  EXPECT_EQ(search(R"({"req":{"query":{"left":1},"limit":1,"offset":0}})"),
            "err invalid args `req` for command `search_query`: missing field `op`");
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit integer can hold. The query
  // before it is valid, so the limit is the only thing left to fail.
  EXPECT_EQ(
      search(R"({"req":{"query":)" + red + R"(,"limit":4294967296,"offset":0}})"),
      "err invalid args `req` for command `search_query`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(search(R"({"req":{"query":null,"limit":1,"offset":0}})"),
            "err invalid args `req` for command `search_query`: invalid type: null, expected internally "
            "tagged enum "
            "SearchAstDto");
  EXPECT_EQ(search(R"({"req":{"limit":1,"offset":0}})"),
            "err invalid args `req` for command `search_query`: missing field `query`");
  // The array form takes query, limit and offset by position, so 200 becomes the limit and 5 the
  // offset. Encoding turns it back into an object with named members.
  EXPECT_EQ(search(R"({"req":[)" + red + R"(,200,5]})"),
            R"(ok {"query":)" + red + R"(,"limit":200,"offset":5})");
  // The request itself has no optional positions: leaving off the offset is a length error and not
  // a default of zero.
  EXPECT_EQ(search(R"({"req":[)" + red + R"(,200]})"),
            "err invalid args `req` for command `search_query`: invalid length 2, expected struct "
            "SearchQueryRequest with 3 elements");

  // A mode may be a plain string or an object with a single key whose value is null. Names are
  // case-sensitive, and an object with no key or with two is refused before its contents matter.
  const Row modes[] = {
      {R"("advanced")", "ok advanced"},
      {R"("plain")", "ok plain"},
      {R"({"plain":null})", "ok plain"},
      {R"("Advanced")", "err unknown variant `Advanced`, expected `advanced` or `plain`"},
      {R"({"plain":1})", "err invalid type: integer `1`, expected unit"},
      {R"({})", "err invalid value: map, expected map with a single key"},
      {R"({"plain":null,"advanced":null})", "err invalid value: map, expected map with a single key"},
      {"5", "err invalid type: integer `5`, expected string or map"},
  };
  for (const Row& m : modes) {
    // Decodes with the mode codec alone, without an argument around it, so the messages carry no
    // command prefix.
    auto r = decode_with(search_mode_codec(), *json::parse(m.text));
    EXPECT_EQ(r ? "ok " + std::string(search_mode_codec().name_of(*r)) : "err " + r.error(), m.expected)
        << m.text;
  }
  // Puts `mode` before `text` while the struct holds them the other way round, and uses the object
  // form of the mode, so a reader that relied on position or on string modes would fail here.
  const ArgumentPayload parse_args = args(R"({"req":{"mode":{"plain":null},"text":"photos 2024"}})");
  auto parse = decode_argument(parse_args, "req", "parse_search_query",
                               test::decoded_by<parse_search_query_request_codec>);
  ASSERT_TRUE(parse) << parse.error();
  EXPECT_EQ(*parse, (ParseSearchQueryRequest{"photos 2024", SearchMode::Plain}));

  // Requests without fields still have a shape: an object is accepted whatever its members, and so
  // is an empty array, but the two checks after the loop show that a non-empty array and null are
  // refused.
  for (const char* fieldless : {"{}", R"({"x":1})", "[]"}) {
    EXPECT_TRUE(decode_with(search_capabilities_request_codec(), *json::parse(fieldless))) << fieldless;
    EXPECT_TRUE(decode_with(rebuild_search_index_request_codec(), *json::parse(fieldless))) << fieldless;
  }
  EXPECT_EQ(decode_with(search_capabilities_request_codec(), *json::parse("[1]")).error(),
            "invalid length 1, expected fewer elements in array");
  EXPECT_EQ(decode_with(rebuild_search_index_request_codec(), *json::parse("null")).error(),
            "invalid type: null, expected struct RebuildSearchIndexRequest");
}

// As deep as the command channel lets a request through: the argument object and `req` are two
// levels, each `and` node one, the last leaf node and its leaf two more.
TEST(SearchTreeReaders, TheDeepestTreeTheChannelPassesDecodes) {
  // Nests along `left` only and puts the small `red` leaf on the right of each branch, so the
  // depth grows by one per level while the text stays short. The second loop closes one brace per
  // branch, and the final two close `req` and the argument object.
  const auto request = [](int and_levels) {
    std::string text = R"({"req":{"limit":1,"offset":0,"query":)";
    for (int i = 0; i < and_levels; ++i) text += R"({"op":"and","right":)" + red + R"(,"left":)";
    text += red;
    for (int i = 0; i < and_levels; ++i) text += "}";
    return text + "}}";
  };
  // Two levels for the wrappers, 123 for the `and` nodes and two for the last leaf node add up to
  // 127, the deepest nesting the parser lets through.
  const std::string deepest = request(127 - 4);
  auto value = json::parse(deepest);
  ASSERT_TRUE(value) << value.error().to_string();
  const ArgumentPayload args(std::move(*value));
  auto decoded = decode_argument(args, "req", "search_query", test::decoded_by<search_query_request_codec>);
  ASSERT_TRUE(decoded) << decoded.error();
  // Tree depth counts nodes and not JSON levels: 123 branches and the leaf below them make 124. In
  // the node count each branch brings itself and its right leaf, and the innermost leaf is the one
  // added at the end, giving 247.
  EXPECT_EQ(search::parse::depth(decoded->query), 124u);
  EXPECT_EQ(search::parse::node_count(decoded->query), 2u * 123 + 1);

  // One more branch makes 128 levels. The refusal comes from the JSON parser, before any tree
  // reader runs, so the check is on the parse error and not on a decoded result.
  auto too_deep = json::parse(request(127 - 3));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().message.find("recursion limit exceeded"), std::string::npos)
      << too_deep.error().message;
}

// ---- Round trips.

// Trees written, then judged by the Python model (which reads them with Python's json module and
// writes them back member for member in declared order), then read back by our root reader.
void expect_round_trips(const std::vector<QueryNode>& trees) {
  std::string input;
  std::vector<std::string> texts;
  for (const QueryNode& t : trees) {
    texts.push_back(written(t));
    // One tree per line. Newlines inside strings are escaped by the writer, so the separator
    // cannot occur within a tree's own text, and answers can be matched to trees by line number.
    input += texts.back() + "\n";
  }
  const auto script = test::source_dir() / "tests" / "protocol" / "decode_model.py";
  const auto r = test::run("python3 " + test::shell_quote(script.string()) + " trees", input);
  // If the script could not run, stop here, since its output would say nothing about the trees. A
  // fatal assertion leaves only this helper and not the test that called it.
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> verdicts;
  std::size_t start = 0;
  // Collects newline-terminated lines; a trailing piece without a newline is dropped and then
  // shows up as a count mismatch below.
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    verdicts.push_back(r.out.substr(start, end - start));
  // Equal counts are what make `verdicts[i]` the answer for `trees[i]`, and keep the indexing in
  // the loop within bounds.
  ASSERT_EQ(verdicts.size(), trees.size());
  for (std::size_t i = 0; i < trees.size(); ++i) {
    EXPECT_EQ(verdicts[i], "ok") << texts[i];
    auto back = json::parse(texts[i]);
    ASSERT_TRUE(back) << texts[i];
    auto tree = decode_with(search_ast_codec(), *back);
    ASSERT_TRUE(tree) << tree.error() << "\n" << texts[i];
    // Compares the trees themselves and not their texts, so a value lost in writing is noticed
    // even if writing it a second time would give the same text.
    EXPECT_TRUE(*tree == trees[i]) << texts[i];
  }
}

TEST(SearchTreeRoundTrip, TreesOfTheRealQueryReaders) {
  search::parse::CapabilityTable table = search::parse::capabilities();
  // Gives the readers one notebook and one section to know about. The corpus names them in lower
  // case, `notebook:work section:home`, while the table holds `Work` and `Home`.
  table.notebooks = {{"n-1", "Work"}};
  table.sections = {{"s-1", "Home"}};
  // Mixes operators, groups, negation, quoting, wildcards, field filters, dates, plain-language
  // phrases, non-ASCII text and unfinished input such as an unclosed quote or parenthesis-free
  // `or` chains.
  const char* const corpus[] = {
      "cats AND dogs",
      "a or b c",
      "x (-a or -b)",
      "cats -dogs",
      "ab* \"big  cats\" x",
      "re?ort",
      "[ab]c",
      "tag:\"two words\" kind:photo",
      "title:minutes Column:qty cell:qty*",
      "date:2024-02-29 after:2024",
      "before:2024-03 caf\xc3\xa9*",
      "notebook:work section:home x",
      "a \"b c",
      "\"\\\" quote\" tab\there",
      "budget 2024",
      "Photos from March 2024",
      "tables notes",
      "report? the ? of",
      "EVENTS sections, notebook",
      "x a*b",
      "2024-02",
      "\xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80 emoji",
      "a b c d e f g h i j k l m n o p",
  };
  std::vector<QueryNode> trees;
  for (const char* text : corpus) {
    // Each text goes through both readers. The loop variable is a copy on purpose: elements of a
    // braced list are const, so moving the tree out needs an object of its own.
    for (auto outcome : {search::parse::parse_query(text, table), search::plain::parse_plain(text)})
      if (outcome.query) trees.push_back(std::move(*outcome.query));
  }
  // The 23 texts give at most 46 trees, and texts that yield no tree are skipped. The floor keeps
  // the test from passing with hardly anything to compare.
  ASSERT_GT(trees.size(), 30u);
  expect_round_trips(trees);
}

// Generates trees from a single random engine, so a given seed repeats the same sequence with the
// same standard library. The trees are shaped for the codec and need not be queries a user could
// type.
class RandomTrees {
 public:
  explicit RandomTrees(std::uint64_t seed) : rng_(seed) {}

  // At most `budget` nodes and `levels` levels.
  QueryNode tree(std::size_t& budget, std::size_t levels) {
    // The budget is shared by reference across the whole recursion, so what the left operand
    // spends is gone for the right one. It must be at least 1 on entry, because subtracting from
    // an unsigned zero would wrap around; `levels` must be at least 1 too.
    --budget;
    // A branch needs room for two operands after paying for itself. With a budget of 3, 2 remain
    // and a branch with two leaves is possible; with a budget of 2 only 1 remains, so a leaf is
    // returned. One time in four a leaf is chosen anyway, which varies the shapes.
    if (levels == 1 || budget < 2 || pick(4) == 0) return leaf();
    const QueryOp op = std::array{QueryOp::And, QueryOp::Or, QueryOp::Not}[pick(3)];
    QueryNode l = tree(budget, levels - 1);
    // Reached when the left operand used up everything. From a budget of 4, 3 remain after this
    // node; a left branch with two leaves takes them all, so that three-node tree is returned and
    // the `op` drawn above is discarded.
    if (budget == 0) return l;  // no room left for a right operand: a leaf or subtree stands alone
    QueryNode r = tree(budget, levels - 1);
    return QueryNode::make(op, std::move(l), std::move(r));
  }

 private:
  // The distribution's bounds are inclusive, hence `n - 1`; `n` must not be zero.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string text() {
    // Favours what a writer may get wrong: quotes, backslashes, control characters and wildcards.
    // Multi-byte characters are kept as whole pieces, so any concatenation is still valid UTF-8.
    static const char* const pieces[] = {
        "a", "Z", " ", "\"", "\\", "\n", "\t", "\x1b", "\x7f", "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x98\x80",
        "*", "?", "[", "]",  "0",  ""};
    std::string s;
    for (std::size_t n = pick(5); n > 0; --n) s += pieces[pick(std::size(pieces))];
    return s;
  }

  double real() {
    // Includes negative zero, the smallest positive double and the largest finite one, which
    // random bit patterns would hardly ever hit.
    static const double fixed[] = {0.0, -0.0,        86400, -1.5, 1e21, 1e-7, 5e-324, 1.7976931348623157e308,
                                   0.1, 253402300800};
    if (pick(3) == 0) return fixed[pick(std::size(fixed))];
    for (;;) {
      // Drawing the bits instead of a value spreads the results over the whole exponent range,
      // very small and very large alike. Copying with `memcpy` is the defined way to reinterpret
      // them as a double.
      const std::uint64_t bits = std::uniform_int_distribution<std::uint64_t>()(rng_);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // Patterns for infinity and NaN are drawn again, because they would be written as null and
      // refused by the reader.
      if (std::isfinite(d)) return d;
    }
  }

  QueryNode leaf() {
    switch (pick(8)) {
      case 0:
        return leaf::Text{text(), pick(2) == 0};
      case 1: {
        leaf::Phrase p;
        // Zero to three words, so the empty phrase turns up as well.
        for (std::size_t n = pick(4); n > 0; --n) p.words.push_back(text());
        return p;
      }
      case 2:
        return leaf::Tag{text()};
      case 3:
        return leaf::Kind{text()};
      case 4:
        // The bounds are drawn independently and may be out of order; the round trip only has to
        // preserve them. Braced initialisers are evaluated left to right, so the draws happen in a
        // fixed order.
        return leaf::DateRange{real(), real()};
      case 5:
        return leaf::Scope{text()};
      case 6:
        return leaf::GeoBox{real(), real(), real(), real()};
      default:
        // An absent field and an empty one are both possible, since `text()` may return an empty
        // string. The round trip has to keep null and `""` apart.
        return leaf::Glob{text(), pick(2) == 0 ? std::nullopt : std::optional<std::string>(text())};
    }
  }

  // Advanced by each draw, so adding or removing one anywhere above changes the trees that follow
  // for the same seed.
  std::mt19937_64 rng_;
};

TEST(SearchTreeRoundTrip, RandomTreesWithin256NodesAnd32Levels) {
  RandomTrees gen(24);
  std::vector<QueryNode> trees;
  std::size_t deepest = 0, largest = 0;
  for (int i = 0; i < 400; ++i) {
    // A fresh variable for each tree, because `tree` counts it down. Every fourth tree may have
    // 256 nodes and every eighth also gets the full 32 levels; the rest vary, so i = 5 allows 6
    // nodes in 6 levels, and i = 4 allows 256 nodes in 5 levels.
    std::size_t budget = i % 4 == 0 ? 256 : 1 + i % 64;
    trees.push_back(gen.tree(budget, i % 8 == 0 ? 32 : 1 + i % 32));
    deepest = std::max(deepest, search::parse::depth(trees.back()));
    largest = std::max(largest, search::parse::node_count(trees.back()));
    EXPECT_LE(search::parse::node_count(trees.back()), 256u);
    EXPECT_LE(search::parse::depth(trees.back()), 32u);
  }
  // The limits above would also hold for a generator that produced nothing but leaves. These two
  // floors show that the sample really contains deep and large trees.
  EXPECT_GE(deepest, 16u);
  EXPECT_GE(largest, 100u);
  expect_round_trips(trees);
}

}  // namespace
}  // namespace quillstow::command_dto
