// `search_query` set against an independent executor (tests/dispatch/query/judge.py, Python with
// its own sqlite3 module) over a notebook made with the sqlite3 shell: the reply's JSON and the
// executor's must be the same value, case by case.
#include <gtest/gtest.h>

#include <sstream>

#include "dispatch/search_dispatch_query.hpp"
#include "dispatch_fixture.hpp"
#include "json/codec.hpp"
#include "protocol/search_query_tree.hpp"
#include "protocol/search_reply.hpp"
#include "query_builders.hpp"

namespace quillstow::search_dispatch {
namespace {

namespace fs = std::filesystem;
namespace leaf = search::leaf;
using search::QueryNode;
using search::QueryOp;

using test::query_builders::And;
using test::query_builders::Glob;
using test::query_builders::Not;
using test::query_builders::Or;
using test::query_builders::Text;

// Limit and offset go to both the judge and `search_query`, so a case that leaves them out is
// still compared on the same page of 200.
struct Case {
  std::string name;
  QueryNode tree;
  std::uint32_t limit = 200;
  std::uint32_t offset = 0;
};

class SearchJudge : public test::OpenNotebookTest {};

TEST_F(SearchJudge, RepliesEqualTheIndependentExecutor) {
  const fs::path p = copy_notebook("Judged.quillstow");
  // Everything is written through the shell while the notebook is closed; the program first sees
  // the file once it is complete.
  test::bundle_cli(p, test::read_file(test::source_dir() / "tests/dispatch/query/fixture.sql"));
  // A note tagged as its canvas too (one item with its instance tag), and a row of a shown table and
  // one of a hidden table: a tag alone lists them in key order from its own rows.
  test::bundle_cli(
      p,
      "INSERT INTO item_tags (id, tag_id, source_kind, source_id, created_at) VALUES "
      "('it000000-0000-4000-8000-000000000005', 'tg000000-0000-4000-8000-000000000001', 'canvas', "
      "'ca000000-0000-4000-8000-000000000003', 1), "
      "('it000000-0000-4000-8000-000000000006', 'tg000000-0000-4000-8000-000000000001', 'dataset_row', "
      "'rw000000-0000-4000-8000-000000000001', 1), "
      "('it000000-0000-4000-8000-000000000007', 'tg000000-0000-4000-8000-000000000001', 'dataset_row', "
      "'rw000000-0000-4000-8000-000000000004', 1);");
  // A notebook of 2,000 pages: a kind most nodes have fills a page in id order, a rare one (the
  // notebooks) is found by its index.
  test::bundle_cli(p,
                   "INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) VALUES "
                   "('nb000000-0000-4000-8000-000000000009', 'notebook', NULL, 'Many pages', 'a9', 1, 1); "
                   "INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) "
                   "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 1999) "
                   "SELECT printf('mp000000-0000-4000-8000-%012d', i), 'page', "
                   "'nb000000-0000-4000-8000-000000000009', 'Many ' || i, printf('b%05d', i), 1, 1 FROM c;");
  ASSERT_TRUE(open(p));

  const leaf::Kind picture{"picture"};
  // Offsets count from zero: limit 3 with offset 2 asks for the third to fifth hits, and limit 3
  // with offset 199 for the 200th to 202nd. Offset 5000 lies far beyond the 2,000 pages added
  // above. The limit 0 cases still compare the whole reply, so whatever it carries besides hits
  // must match as well.
  const std::vector<Case> cases = {
      {"word in names, bodies, captions, cells, tags and metadata", Text("alpha")},
      {"equal weighted scores by key", Text("beta")},
      {"and with a tag finds the note once", And(Text("alpha"), leaf::Tag{"work"})},
      {"or with a tag lists the note once", Or(Text("alpha"), leaf::Tag{"work"})},
      {"or with a kind: unranked after ranked", Or(Text("alpha"), picture)},
      {"or with a kind, second page", Or(Text("alpha"), picture), 200, 200},
      {"not: key order", Not(leaf::Tag{"work"}, Text("obsolete"))},
      {"kind alone, first page", picture, 1000},
      {"kind alone, second page", picture, 200, 200},
      {"kind alone, offset past the end", picture, 200, 1000},
      {"ranked, offset past the end", Text("alpha"), 200, 100},
      {"ranked, a middle slice", Text("alpha"), 3, 2},
      {"ranked, limit 0", Text("alpha"), 0},
      {"key order, limit 0", picture, 0},
      {"glob explains an unranked body", Or(Text("alpha"), Glob("rep?rt"))},
      {"glob alone explains every hit, cells included", Glob("*alpha*")},
      {"glob of one field", Or(Glob("*alpha*", "cell"), Glob("alpha*"))},
      {"phrase", leaf::Phrase{{"alpha", "bridge"}}},
      {"prefix", Text("alp", true)},
      {"scope of the second notebook",
       And(leaf::Scope{"nb000000-0000-4000-8000-000000000002"}, Or(Text("alpha"), Text("beta")))},
      {"capture time of a picture and a note", leaf::DateRange{1700000000.0, 1700000200.0}},
      {"tables of every visibility", leaf::Kind{"table"}},
      {"and of two words", And(Text("alpha"), Text("rain"))},
      {"tag alone: notes as canvases, once, hidden rows left out", leaf::Tag{"work"}},
      {"tag alone, a middle slice", leaf::Tag{"work"}, 2, 1},
      {"tag alone, offset past the end", leaf::Tag{"work"}, 200, 50},
      {"a kind of node alone", leaf::Kind{"page"}},
      {"a kind of node alone, a middle slice", leaf::Kind{"page"}, 3, 199},
      {"a kind of node alone, offset past the end", leaf::Kind{"page"}, 200, 5000},
      {"a rare kind of node alone", leaf::Kind{"notebook"}},
      {"notes alone", leaf::Kind{"note"}},
      {"unknown kind", Or(Text("alpha"), leaf::Kind{"video"})},
  };

  // All cases travel in one array, so Python starts once for the whole table instead of once per
  // case.
  json::Writer in;
  in.begin_array();
  for (const Case& c : cases) {
    in.begin_object();
    in.key("tree");
    // The judge receives the tree in the program's own serialized form. It shares the question
    // with the code under test, but works out the answer by itself.
    command_dto::serialize_search_ast(in, c.tree);
    in.key("limit");
    in.unsigned_integer(c.limit);
    in.key("offset");
    in.unsigned_integer(c.offset);
    in.end_object();
  }
  in.end_array();
  // The script opens the database file named in its argument and reads the cases from standard
  // input.
  const auto judged = test::run(
      "python3 " + test::shell_quote((test::source_dir() / "tests/dispatch/query/judge.py").string()) + " " +
          test::shell_quote((p / "notebook.db").string()),
      in.text());
  // Stops here on a failed script, whose output would hold no usable answers; the message shows
  // what it printed.
  ASSERT_EQ(judged.exit_code, 0) << judged.out;
  std::istringstream lines(judged.out);
  // The judge prints one line per case in the order of the array, and this loop walks both
  // together. A skipped or additional line would set every later case against the wrong answer, so
  // a new case needs no change here but the order must hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    auto want = json::parse(line);
    ASSERT_TRUE(want) << line;
    auto reply = search_query(*handle, {c.tree, c.limit, c.offset});
    json::Writer out;
    if (reply) {
      command_dto::search_query_reply().write(out, *reply);
    } else {
      // A refusal is written as an object with a single `error` key. That way it goes through the
      // same comparison, and a case passes only if the judge reports the same text in the same
      // shape.
      out.begin_object();
      out.key("error");
      out.string(reply.error());
      out.end_object();
    }
    auto got = json::parse(out.text());
    ASSERT_TRUE(got);
    // Both sides are parsed first, so spacing between tokens cannot make them differ. The raw
    // texts are printed only to help find the difference.
    EXPECT_EQ(*got, *want) << "ours:  " << out.text() << "\njudge: " << line;
  }
}

}  // namespace
}  // namespace quillstow::search_dispatch
