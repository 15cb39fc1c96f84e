#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "notebook_db.hpp"
#include "query_builders.hpp"
#include "search/glob.hpp"
#include "search/membership_tree.hpp"

namespace quillstow::search {
namespace {

using Keys = std::set<std::string>;

// The fixture's ids (tests/dispatch/membership/fixture.sql).
const std::string NB = "nb000000-0000-4000-8000-000000000001";
const std::string NB2 = "nb000000-0000-4000-8000-000000000002";
const std::string G1 = "gr000000-0000-4000-8000-000000000001";
const std::string G2 = "gr000000-0000-4000-8000-000000000002";
const std::string P1 = "pg000000-0000-4000-8000-000000000001";
const std::string P2 = "pg000000-0000-4000-8000-000000000002";
const std::string P3 = "pg000000-0000-4000-8000-000000000003";
const std::string I1 = "in000000-0000-4000-8000-000000000001";  // picture on P1
const std::string I2 = "in000000-0000-4000-8000-000000000002";  // calendar on P1
const std::string I3 = "in000000-0000-4000-8000-000000000003";  // table on P1
const std::string I4 = "in000000-0000-4000-8000-000000000004";  // picture on P2
const std::string C1 = "ca000000-0000-4000-8000-000000000001";  // rich text on P1
const std::string C2 = "ca000000-0000-4000-8000-000000000002";  // rich text on P3
const std::string D1 = "ds000000-0000-4000-8000-000000000001";
const std::string R1 = "rw000000-0000-4000-8000-000000000001";
const std::string R2 = "rw000000-0000-4000-8000-000000000002";

std::string node(const std::string& id) { return "node:" + id; }
std::string inst(const std::string& id) { return "instance:" + id; }
std::string canvas(const std::string& id) { return "canvas:" + id; }

using test::query_builders::And;
using test::query_builders::Not;
using test::query_builders::Or;
using test::query_builders::Text;

// A value inlined as an SQL literal, for the sqlite3 shell, which cannot bind "?".
std::string literal(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::string out = "'";
    for (char c : *s) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v));
  std::string out = buf;
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string inline_params(const MembershipSql& m) {
  std::string out;
  std::size_t next = 0;
  for (char c : m.sql) {
    if (c == '?') {
      EXPECT_LT(next, m.params.size()) << m.sql;
      if (next < m.params.size()) out += literal(m.params[next++]);
    } else {
      out += c;
    }
  }
  EXPECT_EQ(next, m.params.size()) << "placeholders and values disagree: " << m.sql;
  return out;
}

std::string keys_query(const std::string& sql) {
  return "SELECT DISTINCT ikey FROM (" + sql + ") WHERE ikey IS NOT NULL ORDER BY ikey";
}

class Membership : public test::NotebookDb {
 protected:
  void SetUp() override {
    NotebookDb::SetUp();
    if (HasFatalFailure()) return;
    const std::string fixture = test::read_file(test::source_dir() / "tests/dispatch/membership/fixture.sql");
    auto loaded = db().exec(fixture);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_TRUE(glob::register_function(db()));
  }

  MembershipSql build(const QueryNode& tree) {
    auto m = search::query::leaf_sql(db(), tree);
    EXPECT_TRUE(m);
    return m ? *m : MembershipSql{};
  }

  // The keys the statement yields on our connection.
  Keys run(const MembershipSql& m) {
    Keys keys;
    auto stmt = db().prepare(keys_query(m.sql));
    EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message) << "\n" << m.sql;
    if (!stmt) return keys;
    EXPECT_TRUE(bind_params(*stmt, m.params));
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row);
      if (!row || !*row) break;
      keys.insert(stmt->column<std::string>(0));
    }
    return keys;
  }

  // The keys the sqlite3 shell gets for the same statement and values.
  Keys cli(const MembershipSql& m) {
    auto r = test::run("sqlite3 -batch " + test::shell_quote(path().string()),
                       keys_query(inline_params(m)) + ";\n");
    EXPECT_EQ(r.exit_code, 0) << m.sql;
    Keys keys;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) keys.insert(line);
    return keys;
  }
};

struct MembershipCase {
  std::string name;
  QueryNode tree;
  Keys keys;
};

std::vector<MembershipCase> fixture_cases() {
  const Keys under_nb = {node(NB),           node(G1), node(P1), node(G2),        node(P2),
                         canvas(C1),         inst(I1), inst(I2), "dataset:" + D1, "dataset_row:" + R1,
                         "dataset_row:" + R2};
  Keys under_nb_without_lisbon = under_nb;
  under_nb_without_lisbon.erase(node(P1));
  under_nb_without_lisbon.erase("dataset_row:" + R1);
  return {
      // Full text: every row kind maps to its item; word table folds case and diacritics.
      {"text body and caption", Text("harbour"), {canvas(C1), inst(I1)}},
      {"text without diacritics", Text("cafe"), {canvas(C1)}},
      {"text with diacritics, upper case", Text("CAFÉ"), {canvas(C1)}},
      {"text prefix", Text("rep", true), {node(P2), canvas(C1), canvas(C2)}},
      {"text is no prefix without the flag", Text("rep"), {}},
      {"text of an event is its calendar; a gone event is nothing", Text("meeting"), {inst(I2)}},
      {"text of a name and a cell", Text("lisbon"), {node(P1), "dataset_row:" + R1}},
      {"text of a column", Text("city"), {"dataset:" + D1}},
      {"text of tag rows is the tagged item", Text("travel"), {node(G1), inst(I1)}},
      {"text of metadata rows is the described item", Text("fujifilm"), {inst(I1)}},
      {"text with a quote inside", Text("x\"y"), {}},
      {"phrase in order", leaf::Phrase{{"team", "meeting"}}, {inst(I2)}},
      {"phrase out of order", leaf::Phrase{{"meeting", "team"}}, {}},
      {"text split by the tokenizer reads as a phrase", Text("notes-about"), {canvas(C1)}},
      // Tags: folded names and aliases, no hierarchy.
      {"tag by name in another case", leaf::Tag{"WORK"}, {node(P2), canvas(C1)}},
      {"tag by alias", leaf::Tag{"Job"}, {node(P2), canvas(C1)}},
      {"tag folded with marks removed", leaf::Tag{"A\u0308RGER"}, {node(NB2)}},
      {"tag that folds to nothing", leaf::Tag{"\u0301\u0308"}, {}},
      {"tag that does not exist", leaf::Tag{"nothing"}, {}},
      // Kinds, read from the item tables.
      {"kind photo", leaf::Kind{" Photo "}, {inst(I1), inst(I4)}},
      {"kind note", leaf::Kind{"note"}, {canvas(C1), canvas(C2)}},
      {"kind section", leaf::Kind{"section"}, {node(G1), node(G2)}},
      {"kind spreadsheet", leaf::Kind{"spreadsheet"}, {"dataset:" + D1}},
      {"kind calendar", leaf::Kind{"CALENDAR"}, {inst(I2)}},
      {"kind page", leaf::Kind{"page"}, {node(P1), node(P2), node(P3)}},
      {"kind notebook", leaf::Kind{"notebook"}, {node(NB), node(NB2)}},
      // Capture times, half open.
      {"date range holds lo", leaf::DateRange{1700000000.0, 1700086400.0}, {inst(I1)}},
      {"date range with fractions", leaf::DateRange{1600000000.5, 1700000000.0}, {node(P2)}},
      {"date range misses by a hair", leaf::DateRange{1600000000.0, 1600000000.5}, {}},
      // Subtrees.
      {"scope of a group",
       leaf::Scope{G1},
       {canvas(C1), inst(I1), inst(I2), "dataset:" + D1, "dataset_row:" + R1, "dataset_row:" + R2}},
      {"scope of a notebook", leaf::Scope{NB}, under_nb},
      {"scope of the other notebook", leaf::Scope{NB2}, {node(NB2), node(P3), canvas(C2)}},
      {"scope of a page", leaf::Scope{P3}, {canvas(C2)}},
      {"scope of an empty group", leaf::Scope{G2}, {}},
      {"scope of no node", leaf::Scope{"no-such-node"}, {}},
      // Operators.
      {"and", And(Text("report"), leaf::Scope{NB}), {node(P2), canvas(C1)}},
      {"or", Or(leaf::Tag{"work"}, leaf::Kind{"calendar"}), {node(P2), canvas(C1), inst(I2)}},
      {"not", Not(leaf::Kind{"picture"}, leaf::DateRange{1700000000.0, 1700000001.0}), {inst(I4)}},
      {"not of a scope", Not(leaf::Scope{NB}, Text("lisbon")), under_nb_without_lisbon},
      {"nested",
       Or(And(leaf::Kind{"picture"}, leaf::Tag{"travel"}), Not(leaf::Kind{"note"}, Text("old"))),
       {inst(I1), canvas(C1)}},
  };
}

TEST_F(Membership, FixtureQueriesMatchTheShellAndTheExpectedKeys) {
  for (const MembershipCase& c : fixture_cases()) {
    SCOPED_TRACE(c.name);
    const MembershipSql m = build(c.tree);
    EXPECT_EQ(run(m), c.keys);
    EXPECT_EQ(cli(m), c.keys);
  }
}

// The shell has no vx_glob, so glob leaves are judged by the expected keys alone.
TEST_F(Membership, GlobLeavesMatchWholeRowTexts) {
  const std::vector<MembershipCase> cases = {
      {"anywhere in a text", leaf::Glob{"*harbour*", std::nullopt}, {canvas(C1), inst(I1)}},
      {"whole text only", leaf::Glob{"harbour", std::nullopt}, {}},
      {"name rows only", leaf::Glob{"*report*", "name"}, {node(P2)}},
      {"other field", leaf::Glob{"*report*", "title"}, {canvas(C1)}},
      {"one code point", leaf::Glob{"l?sbon", std::nullopt}, {node(P1), "dataset_row:" + R1}},
      {"class on columns", leaf::Glob{"[a-c]ity", "name"}, {"dataset:" + D1}},
      {"accent is its own code point", leaf::Glob{"caf? notes*", std::nullopt}, {canvas(C1)}},
      {"field no row has", leaf::Glob{"*", "nope"}, {}},
      {"with another leaf", And(leaf::Glob{"*", std::nullopt}, leaf::Kind{"picture"}), {inst(I1)}},
  };
  for (const MembershipCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(build(c.tree)), c.keys);
  }
}

// And of a leaf with a kind keeps the keys the intersection with the kind's items keeps, with
// the kind on either side, for every kind target and for leaves giving keys of every item kind.
TEST_F(Membership, AndWithAKindKeepsTheKeysOfTheIntersection) {
  const QueryNode leaves[] = {Text("harbour"), Text("rep", true),  Text("lisbon"),
                              Text("city"),    Text("travel"),     leaf::Tag{"work"},
                              leaf::Scope{NB}, leaf::Kind{"page"}, leaf::Kind{"note"}};
  const char* kinds[] = {"picture", "photo",   "calendar", "note",
                         "page",    "section", "notebook", "spreadsheet"};
  for (const QueryNode& other : leaves) {
    for (const char* word : kinds) {
      const QueryNode kind = leaf::Kind{word};
      const MembershipSql a = build(other), k = build(kind);
      MembershipSql intersection{
          "SELECT ikey FROM (" + a.sql + ") INTERSECT SELECT ikey FROM (" + k.sql + ")", a.params};
      intersection.params.insert(intersection.params.end(), k.params.begin(), k.params.end());
      const Keys expected = run(intersection);
      SCOPED_TRACE(build(other).sql + " / " + word);
      EXPECT_EQ(run(build(And(other, kind))), expected);
      EXPECT_EQ(run(build(And(kind, other))), expected);
      EXPECT_EQ(cli(build(And(other, kind))), expected);
    }
  }
}

TEST_F(Membership, ErrorsComeFromTheFirstFailingLeaf) {
  auto error_of = [&](const QueryNode& tree) -> std::optional<MembershipError> {
    auto m = search::query::leaf_sql(db(), tree);
    if (m) return std::nullopt;
    return m.error();
  };
  const leaf::GeoBox box{0, 0, 1, 1};
  EXPECT_EQ(error_of(leaf::Kind{"video"}), MembershipError(SearchQueryError::UnknownKind));
  EXPECT_EQ(error_of(leaf::Kind{"pictures"}), MembershipError(SearchQueryError::UnknownKind));
  EXPECT_EQ(error_of(box), MembershipError(SearchQueryError::UnsupportedFeature));
  EXPECT_EQ(error_of(And(leaf::Kind{"video"}, box)), MembershipError(SearchQueryError::UnknownKind));
  EXPECT_EQ(error_of(Or(box, leaf::Kind{"video"})), MembershipError(SearchQueryError::UnsupportedFeature));
  EXPECT_EQ(error_of(Not(Text("a"), Or(Text("b"), box))),
            MembershipError(SearchQueryError::UnsupportedFeature));

  // The tag lookup runs while building; its SQLite failure is the result.
  auto bare = sqlite::Database::open(":memory:");
  ASSERT_TRUE(bare);
  auto m = search::query::leaf_sql(*bare, And(Text("a"), leaf::Tag{"work"}));
  ASSERT_FALSE(m);
  ASSERT_TRUE(std::holds_alternative<sqlite::Error>(m.error()));
  EXPECT_NE(std::get<sqlite::Error>(m.error()).message.find("no such table"), std::string::npos);
}

// A subtree far larger than the number of values SQLite binds in one statement: the walk runs
// inside the statement, bound by the one node id.
TEST_F(Membership, ScopeOfAHugeSubtreeNeedsOneValue) {
  ASSERT_TRUE(db().execute(
      "INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 40000) "
      "SELECT printf('bg000000-0000-4000-8000-%012d', i), 'page', ?1, 'p', printf('%08d', i), 1, 1 "
      "FROM c",
      G2));
  ASSERT_TRUE(db().execute(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES "
      "('canvas', 'ca000000-0000-4000-8000-000000000099', 'bg000000-0000-4000-8000-000000040000', "
      "'body', 'deep')"));
  const MembershipSql m = query::scope_sql(G1);
  EXPECT_EQ(m.params.size(), 1u);
  const Keys keys = run(m);
  EXPECT_TRUE(keys.contains("canvas:ca000000-0000-4000-8000-000000000099"));
  EXPECT_TRUE(keys.contains(canvas(C1)));
  EXPECT_EQ(cli(m), keys);
}

// Parent links that loop (a damaged tree) still give a finite subtree.
TEST_F(Membership, ScopeEndsOnParentLoops) {
  ASSERT_TRUE(db().execute("UPDATE nodes SET parent_id = ?1 WHERE id = ?2", G2, G1));
  const Keys want = {canvas(C1),          inst(I1),           inst(I2), "dataset:" + D1,
                     "dataset_row:" + R1, "dataset_row:" + R2};
  EXPECT_EQ(run(query::scope_sql(G1)), want);
  EXPECT_EQ(run(query::scope_sql(G2)), want);
  EXPECT_EQ(cli(query::scope_sql(G2)), want);
}

// A rich-text note is tagged and described as `instance:<id>`, yet its text hits as
// `canvas:<id>`: every key taken from tags and metadata names the note as `canvas:`, so the
// note is one item whichever way it is found. A tagged picture keeps its `instance:` key.
TEST_F(Membership, NoteTagsAndMetadataGiveTheNotesCanvasKey) {
  exec(
      "INSERT INTO item_tags (id, tag_id, source_kind, source_id, created_at) VALUES "
      "('it000000-0000-4000-8000-000000000009', 'tg000000-0000-4000-8000-000000000002', 'instance', '" +
      C2 +
      "', 1);"
      "INSERT INTO item_meta (id, source_kind, source_id, key, value_num, created_at, updated_at) VALUES "
      "('im000000-0000-4000-8000-000000000009', 'instance', '" +
      C2 +
      "', 'capture_time', 1800000000.0, 1, 1);"
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES "
      "('tag', 'instance:" +
      C2 + "', '" + P3 +
      "', 'tag', 'travel'),"
      "('meta', 'instance:" +
      C2 + "#mood', '" + P3 +
      "', 'meta', 'sunny'),"
      // A key whose instance is gone stays as stored.
      "('tag', 'instance:in000000-0000-4000-8000-000000000077', '" +
      P3 + "', 'tag', 'travel');");
  const std::vector<MembershipCase> cases = {
      {"tag leaf", leaf::Tag{"travel"}, {inst(I1), "dataset_row:" + R1, canvas(C2)}},
      {"tag row",
       Text("travel"),
       {node(G1), inst(I1), canvas(C2), "instance:in000000-0000-4000-8000-000000000077"}},
      {"meta row", Text("sunny"), {canvas(C2)}},
      {"capture time", leaf::DateRange{1800000000.0, 1800000001.0}, {canvas(C2)}},
      {"text and tag", And(Text("old"), leaf::Tag{"travel"}), {canvas(C2)}},
      {"text or tag",
       Or(Text("old"), leaf::Tag{"travel"}),
       {node(P3), canvas(C2), inst(I1), "dataset_row:" + R1}},
      {"picture keeps its key", And(Text("fujifilm"), leaf::Tag{"travel"}), {inst(I1)}},
  };
  for (const MembershipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MembershipSql m = build(c.tree);
    EXPECT_EQ(run(m), c.keys);
    EXPECT_EQ(cli(m), c.keys);
  }
  // Or lists the note once.
  const MembershipSql both = build(Or(Text("old"), leaf::Tag{"travel"}));
  auto count = db().prepare("SELECT count(*) FROM (" + both.sql + ") WHERE ikey = '" + canvas(C2) + "'");
  ASSERT_TRUE(count);
  ASSERT_TRUE(bind_params(*count, both.params));
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->column<std::int64_t>(0), 1);
}

// ---------------------------------------------------------------------------------------------
// Statement shapes and ranking text

TEST_F(Membership, OperatorsNestTheChildrenInOrder) {
  const MembershipSql text = build(Text("alpha"));
  const MembershipSql tag = build(leaf::Tag{"work"});
  const MembershipSql both = build(And(Text("alpha"), leaf::Tag{"work"}));
  EXPECT_EQ(both.sql, "SELECT ikey FROM (" + text.sql + ") INTERSECT SELECT ikey FROM (" + tag.sql + ")");
  EXPECT_EQ(both.params, (std::vector<SqlValue>{std::string("\"alpha\""),
                                                std::string("tg000000-0000-4000-8000-000000000001")}));
  EXPECT_EQ(
      tag.sql,
      "SELECT ((CASE WHEN it.source_kind = 'instance' AND EXISTS (SELECT 1 FROM canvas_instances ci WHERE "
      "ci.id = it.source_id AND ci.kind = 'rich_text') THEN 'canvas' ELSE it.source_kind END) || ':' || "
      "it.source_id) AS ikey FROM item_tags it WHERE it.tag_id IN (?)");

  const MembershipSql minus = build(Not(leaf::Tag{"work"}, Text("obsolete")));
  EXPECT_EQ(minus.sql, "SELECT ikey FROM (" + tag.sql + ") EXCEPT SELECT ikey FROM (" +
                           build(Text("obsolete")).sql + ")");
  EXPECT_EQ(build(Or(Text("a"), Text("b"))).sql.find(") UNION SELECT"), build(Text("a")).sql.size() + 18);
}

// The readers join words left-deep; SQLite's parser gives up at about fifteen nested
// subqueries, so a compound left child is continued, not nested, and And and Or take a compound
// right child to the left. The sets stay those of the tree.
TEST_F(Membership, DeepTreesStayWithinTheParsersDepth) {
  QueryNode left_deep = Text("report");
  for (int i = 1; i < 32; ++i)
    left_deep = And(std::move(left_deep), i % 2 ? QueryNode(leaf::Scope{NB}) : Text("report"));
  EXPECT_EQ(run(build(left_deep)), (Keys{node(P2), canvas(C1)}));

  QueryNode right_deep = Text("harbour");
  for (int i = 1; i < 32; ++i)
    right_deep =
        Or(i % 2 ? QueryNode(Text("old")) : QueryNode(leaf::Kind{"calendar"}), std::move(right_deep));
  EXPECT_EQ(run(build(right_deep)), (Keys{canvas(C1), inst(I1), node(P3), canvas(C2), inst(I2)}));
  EXPECT_EQ(cli(build(right_deep)), run(build(right_deep)));

  // A left child that is an operator continues the chain; its values still come first.
  const MembershipSql ab = build(Or(Text("a"), Text("b")));
  const MembershipSql abc = build(Not(Or(Text("a"), Text("b")), Text("c")));
  EXPECT_EQ(abc.sql, ab.sql + " EXCEPT SELECT ikey FROM (" + build(Text("c")).sql + ")");
  EXPECT_EQ(abc.params,
            (std::vector<SqlValue>{std::string("\"a\""), std::string("\"b\""), std::string("\"c\"")}));
  // Not keeps its sides; And moves a compound right child to the left.
  EXPECT_EQ(build(And(Text("c"), Or(Text("a"), Text("b")))).sql,
            ab.sql + " INTERSECT SELECT ikey FROM (" + build(Text("c")).sql + ")");
  EXPECT_EQ(build(Not(Text("c"), Or(Text("a"), Text("b")))).sql,
            "SELECT ikey FROM (" + build(Text("c")).sql + ") EXCEPT SELECT ikey FROM (" + ab.sql + ")");
}

TEST_F(Membership, LeafStatementsBindEveryOutsideValue) {
  // Hostile values travel as bound values and never reach the SQL text.
  const std::string nasty = "x') OR 1=1 --";
  for (const QueryNode& tree : {QueryNode(Text(nasty)), QueryNode(leaf::Glob{nasty, nasty}),
                                QueryNode(leaf::Scope{nasty}), QueryNode(leaf::Tag{nasty})}) {
    const MembershipSql m = build(tree);
    EXPECT_EQ(m.sql.find("1=1"), std::string::npos) << m.sql;
    EXPECT_TRUE(run(m).empty());
  }
  const MembershipSql date = build(leaf::DateRange{1.5, 2.5});
  EXPECT_EQ(date.params, (std::vector<SqlValue>{std::string("capture_time"), 1.5, 2.5}));
  const MembershipSql g = build(leaf::Glob{"a*", "name"});
  EXPECT_EQ(g.params, (std::vector<SqlValue>{std::string("a*"), std::string("name")}));
  EXPECT_EQ(build(leaf::Glob{"a*", std::nullopt}).params, (std::vector<SqlValue>{std::string("a*")}));
  // An empty fold gives the empty membership itself.
  EXPECT_EQ(build(leaf::Tag{"\u0301"}), query::empty_set_sql());
  EXPECT_EQ(build(leaf::Tag{"unknown"}), query::empty_set_sql());
  EXPECT_EQ(query::empty_set_sql().sql, "SELECT NULL AS ikey WHERE 0");
  EXPECT_TRUE(run(query::empty_set_sql()).empty());
}

TEST(MembershipKinds, OneStatementPerTarget) {
  auto k = [](std::string_view w) { return query::kind_sql(w); };
  EXPECT_EQ(*k("image"),
            (MembershipSql{"SELECT ('instance:' || id) AS ikey FROM canvas_instances WHERE kind = ?",
                           {std::string("picture")}}));
  EXPECT_EQ(*k("group"), (MembershipSql{"SELECT ('node:' || id) AS ikey FROM nodes WHERE kind = ?",
                                        {std::string("group")}}));
  EXPECT_EQ(
      *k("rich_text"),
      (MembershipSql{"SELECT ('canvas:' || id) AS ikey FROM canvas_instances WHERE kind = 'rich_text'", {}}));
  EXPECT_EQ(*k("dataset"), (MembershipSql{"SELECT ('dataset:' || id) AS ikey FROM datasets", {}}));
  EXPECT_EQ(k("photos").error(), SearchQueryError::UnknownKind);
  EXPECT_EQ(k("").error(), SearchQueryError::UnknownKind);
}

TEST(MembershipRanking, QuotingAndMatchText) {
  EXPECT_EQ(query::quote_fts_phrase(""), "\"\"");
  EXPECT_EQ(query::quote_fts_phrase("x\"y"), "\"x\"\"y\"");
  EXPECT_EQ(query::quote_fts_phrase("a b\t\u00e9"), "\"a b\t\u00e9\"");
  EXPECT_EQ(query::quote_fts_phrase("\"\""), "\"\"\"\"\"\"");

  EXPECT_EQ(query::fts_term(Text("foo-bar")), "\"foo-bar\"");
  EXPECT_EQ(query::fts_term(Text("d", true)), "\"d\" *");
  EXPECT_EQ(query::fts_term(leaf::Phrase{{"b", "c"}}), "\"b c\"");
  EXPECT_EQ(query::fts_term(leaf::Tag{"x"}), std::nullopt);
  EXPECT_EQ(query::fts_term(leaf::Glob{"x", std::nullopt}), std::nullopt);

  const QueryNode tree = And(Text("a"), Or(leaf::Phrase{{"b", "c"}}, Text("d", true)));
  EXPECT_EQ(query::fts_match_text(tree), "\"a\" OR \"b c\" OR \"d\" *");
  EXPECT_TRUE(query::has_fts_leaf(tree));

  // What a Not takes away ranks nothing.
  const QueryNode minus = Not(leaf::Tag{"work"}, Text("obsolete"));
  EXPECT_TRUE(query::collect_fts_terms(minus).empty());
  EXPECT_EQ(query::fts_match_text(minus), std::nullopt);
  EXPECT_FALSE(query::has_fts_leaf(minus));

  const QueryNode mixed = Or(Not(Text("x"), Text("y")), And(leaf::Kind{"page"}, leaf::Phrase{{"z"}}));
  EXPECT_EQ(query::collect_fts_terms(mixed), (std::vector<QueryLeaf>{Text("x"), leaf::Phrase{{"z"}}}));
  EXPECT_EQ(query::fts_match_text(mixed), "\"x\" OR \"z\"");
}

}  // namespace
}  // namespace quillstow::search
