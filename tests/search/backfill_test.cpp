/*
 * Tests the resumable fill of the search index from the notebook's source tables. A cursor holding
 * last id, last kind and stage goes into backfill(), which reads one batch of source rows, writes
 * their index rows and moves the cursor; the caller repeats until done is set. Content is checked
 * against a SQL view run by the separate sqlite3 shell, so the expected rows do not come from the
 * code under test. Stepping rules are checked with cursors set by hand. The shell is a process of
 * its own and sees just what the test's connection has committed.
 */
#include "search/backfill.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backfill/search_db.hpp"
#include "tags/tag_store.hpp"

namespace quillstow::search::index {
namespace {

using test::test_id;

// Sums over one run. A row written twice counts twice in rows, and steps includes the empty steps
// that only close a stage.
struct FillTotals {
  std::uint64_t rows = 0;
  std::uint64_t orphans = 0;
  unsigned steps = 0;
};

class Backfill : public test::SearchDb {
 protected:
  // Steps a fresh cursor to the end.
  FillTotals fill(std::uint64_t batch) {
    FillTotals t;
    BackfillCursor c;
    for (;;) {
      auto r = backfill(db(), c, batch);
      EXPECT_TRUE(r) << r.error().message;
      // A failed step leaves the cursor where it was, so going on would repeat the same failure
      // for ever.
      if (!r) break;
      ++t.steps;
      t.rows += r->rows;
      t.orphans += r->skipped_orphans;
      // A step must close its own transaction before it returns, or the shell could not see its
      // rows.
      EXPECT_FALSE(db().in_transaction());
      if (r->done) break;
    }
    return t;
  }

  // Tags an item, creating the tag on first use. The id need not belong to an existing item, which
  // is how the tests make orphans. A failed ASSERT returns from this helper only, and the calling
  // test runs on.
  void tag(const std::string& name, const std::string& kind, const std::string& id) {
    auto t = tags::create_or_get(db(), name);
    ASSERT_TRUE(t) << t.error().message();
    auto a = tags::apply(db(), t->id, kind, id);
    ASSERT_TRUE(a) << a.error().message();
  }

  // What the sqlite3 shell finds when it sets the expected rows against the index, both ways.
  std::string judge() const {
    const std::string view = test::read_file(test::source_dir() / "tests/search/backfill/expected_rows.sql");
    // EXCEPT works on sets, so a duplicated index row would slip past the first two queries; the
    // count query catches it. Empty output means both sides agree, otherwise each line starts with
    // the kind of difference.
    return cli(view +
               "SELECT 'missing', * FROM (SELECT * FROM expected_rows EXCEPT "
               "  SELECT source_kind, source_id, scope, field, text FROM search_index);"
               "SELECT 'extra', * FROM (SELECT source_kind, source_id, scope, field, text FROM search_index "
               "  EXCEPT SELECT * FROM expected_rows);"
               "SELECT 'counts', (SELECT count(*) FROM expected_rows), (SELECT count(*) FROM search_index) "
               "WHERE (SELECT count(*) FROM expected_rows) <> (SELECT count(*) FROM search_index);");
  }
  // Uses FTS5's own check command, an insert into the column named after the table. Rank 1 makes
  // FTS5 also compare an external-content index with the content table's rows, not just its
  // internal structure. Errors are merged into the output, so a good result is exit code 0 and no
  // text.
  void expect_fts_intact() const {
    for (const char* table : {"search_index_fts", "search_index_trgm"}) {
      auto r = test::run(
          "sqlite3 -batch " + test::shell_quote(path().string()) + " 2>&1",
          std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES('integrity-check', 1);");
      EXPECT_EQ(r.exit_code, 0) << table << ": " << r.out;
      EXPECT_EQ(r.out, "") << table;
    }
  }
  // Texts can contain newlines, so one index row may span several output lines; match whole
  // expected strings as substrings rather than splitting by line.
  std::string index_rows() const {
    return cli("SELECT source_kind, source_id, field, text FROM search_index ORDER BY 1, 2, 3;");
  }
};

// Two notebooks with every kind of source row, the awkward cases among them.
class FixtureNotebook : public Backfill {
 protected:
  void SetUp() override {
    Backfill::SetUp();
    const std::string n = test_id('0', 1), g = test_id('0', 2), p = test_id('0', 3), p2 = test_id('0', 4);
    const std::string m = test_id('0', 5), q = test_id('0', 6);
    node(n, "notebook", std::nullopt, "Field notes");
    node(g, "group", n, " Trips ");
    node(p, "page", g, "Lisbon");
    node(p2, "page", n, "\xe3\x80\x80\xc2\xa0");  // ideographic and no-break space: blank
    node(m, "notebook", std::nullopt, "Recipes");
    node(q, "page", m, "Soup");

    const std::string rt1 = test_id('1', 1), rt2 = test_id('1', 2), rt3 = test_id('1', 3);
    instance(rt1, p, "rich_text");
    // The heading's texts form the title "A\nB" and the remaining texts the body "c\n1234.5\n item
    // ". A number format node contributes its raw attribute, the empty text adds no line, and
    // spaces around a text are kept.
    rich_text(rt1,
              R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"A"},)"
              R"({"type":"text","text":"B"}]},{"type":"paragraph","content":[{"type":"text","text":"c"},)"
              R"({"type":"numFmt","attrs":{"raw":"1234.5"}},{"type":"text","text":""}]},)"
              R"({"type":"bullet_list","content":[{"type":"list_item","content":[{"type":"paragraph",)"
              R"("content":[{"type":"text","text":" item "}]}]}]}]})");
    instance(rt2, q, "rich_text");
    // Valid JSON whose root is not a doc, followed by text that is not JSON: neither may fail the
    // step or count as an orphan.
    rich_text(rt2, R"({"type":"paragraph","content":[{"type":"text","text":"not a doc"}]})");
    instance(rt3, q, "rich_text");
    rich_text(rt3, "{not json");

    const std::string pic1 = test_id('2', 1), pic2 = test_id('2', 2), pic3 = test_id('2', 3),
                      cal = test_id('2', 4);
    instance(pic1, p, "picture", R"({"caption":"Tram 28","alt":""})");
    // A caption that is not a string is passed over while the alt text still makes a row; the
    // array settings below make none.
    instance(pic2, q, "picture", R"({"caption":5,"alt":" steam "})");
    instance(pic3, q, "picture", "[1,2]");
    instance(cal, p, "calendar");
    event(test_id('3', 1), cal, "Ferry", "Cais do Sodr\xc3\xa9", "ticket\nat 9");
    event(test_id('3', 2), cal, "  ", " ", "only the description");
    event(test_id('3', 3), cal, "Quiet", "", "\t");

    const std::string t1 = test_id('4', 1), d1 = test_id('5', 1), t2 = test_id('4', 2), d2 = test_id('5', 2);
    instance(t1, p, "database");
    dataset(d1, t1);
    column(test_id('6', 1), d1, "c1", "Stop", 0);
    column(test_id('6', 2), d1, "c2", " ", 1);
    // Index ids join their parts with '#', so a key containing '#' shows that the key is whatever
    // follows the last fixed part.
    column(test_id('6', 3), d1, "odd#key", "Odd", 2);
    // Three rows come from here, for the string, the number and the boolean; null, array and
    // object values give none.
    row(test_id('7', 1), d1, 0, R"({"c1":"Baixa","c2":-7,"odd#key":true,"x":null,"y":[1],"z":{"a":1}})");
    // Key c4 has no column entry, yet its cell is indexed; the blank c3 is not.
    row(test_id('7', 2), d1, 1, R"({"c2":2.5,"c1":false,"c3":"   ","c4":-0.125})");
    // Both texts exceed the cell cap of 1000 characters. The second is 1200 two-byte letters, so a
    // cap counted in bytes would leave 500 of them and show up in the length check.
    row(
        test_id('7', 3), d1, 2, "{\"c1\":\"" + std::string(1500, 'w') + "\",\"c2\":\"" + [] {
          std::string s;
          for (int i = 0; i < 1200; ++i) s += "\xc3\xa9";
          return s;
        }() + "\"}");
    exec("PRAGMA ignore_check_constraints = ON");  // a hand-edited file: cells that are not an object
    row(test_id('7', 4), d1, 3, "[\"a\"]");
    row(test_id('7', 5), d1, 4, "{broken");
    exec("PRAGMA ignore_check_constraints = OFF");
    instance(t2, q, "spreadsheet");
    dataset(d2, t2);
    column(test_id('6', 4), d2, "k", "Ingredient", 0);
    row(test_id('7', 6), d2, 0, R"({"k":"leek"})");

    // Applied out of order on purpose: one item gets a single row with its tag names sorted,
    // "Apple mango zebra".
    tag("zebra", "node", p);
    tag("Apple", "node", p);
    tag("mango", "node", p);
    tag("hot", "instance", pic2);
    tag("hot", "dataset", d2);
    tag("hot", "dataset_row", test_id('7', 6));
    tag("hot", "node", test_id('f', 1));  // an item that is gone: orphan
    tag("hot", "canvas", rt1);            // a kind without a scope: orphan
    meta(test_id('8', 1), "node", p, "place", " Lisbon ");
    meta(test_id('8', 2), "node", p, "camera", "X100");
    meta(test_id('8', 3), "node", q, "blank", "   ");                   // no row, not an orphan
    meta(test_id('8', 4), "node", q, "servings", std::nullopt, false);  // a number
    meta(test_id('8', 5), "instance", pic1, "place", "Alfama");
    meta(test_id('8', 6), "dataset_row", test_id('7', 1), "note", "first stop");
    meta(test_id('8', 7), "instance", test_id('f', 2), "place", "gone");  // orphan
    meta(test_id('8', 8), "canvas", rt1, "place", "canvas");              // orphan
  }
};

// Whatever the batch size, a full fill leaves exactly the rows the shell works out on its own,
// and the full-text tables agree with them.
TEST_F(FixtureNotebook, AFullFillMatchesTheRowsWorkedOutBySql) {
  for (std::uint64_t batch : {1u, 2u, 3u, 200u}) {
    // Each batch size must build the index from nothing, otherwise rows left by the previous round
    // would hide ones this round missed.
    exec("DELETE FROM search_index");
    FillTotals t = fill(batch);
    EXPECT_EQ(judge(), "") << "batch " << batch;
    EXPECT_EQ(t.orphans, 4u) << "batch " << batch;
    // The total is 5 node names, 2 document rows, 2 pictures, 4 calendar rows, 3 column names, 9
    // cells, 4 tagged items and 4 metadata entries. A change to the fixture usually changes this
    // number.
    EXPECT_EQ(t.rows, 33u) << "batch " << batch;
    EXPECT_EQ(std::to_string(t.rows) + "\n", cli("SELECT count(*) FROM search_index;")) << "batch " << batch;
    expect_fts_intact();
  }
  // A few rows spelled out, so that the judge itself is checked against known answers.
  const std::string rows = index_rows();
  for (const std::string& want : {
           "canvas|" + test_id('1', 1) + "|body|c\n1234.5\n item \n",
           "canvas|" + test_id('1', 1) + "|title|A\nB\n",
           "tag|node:" + test_id('0', 3) + "|tag|Apple mango zebra\n",
           "dataset_cell|" + test_id('5', 1) + "#" + test_id('7', 1) + "#c2|cell|-7\n",
           "dataset_cell|" + test_id('5', 1) + "#" + test_id('7', 2) + "#c4|cell|-0.125\n",
           "dataset_column|" + test_id('5', 1) + "#odd#key|name|Odd\n",
           "calendar_event|" + test_id('3', 2) + "|body|only the description\n",
           "node|" + test_id('0', 2) + "|name| Trips \n",
       }) {
    EXPECT_NE(rows.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(cli("SELECT length(text) FROM search_index WHERE source_id LIKE '%" + test_id('7', 3) +
                "#%' ORDER BY 1;"),
            "1000\n1000\n");
  // The scope of a page directly under a notebook is that notebook.
  EXPECT_EQ(cli("SELECT scope FROM search_index WHERE source_kind = 'node' AND source_id = '" +
                test_id('0', 6) + "';"),
            test_id('0', 5) + "\n");
}

// A fill onto an index that already holds some of the rows updates them in place.
TEST_F(FixtureNotebook, AFillOverExistingRowsKeepsTheirIds) {
  fill(200);
  const std::string before = cli("SELECT id, source_kind, source_id, field FROM search_index ORDER BY id;");
  // Only text and scope are spoiled; the kind, id and field that identify a row stay, so the
  // second fill can find it. Equal ids afterwards show an update in place rather than a delete and
  // insert.
  exec("UPDATE search_index SET text = 'stale', scope = 'stale'");
  fill(7);
  EXPECT_EQ(cli("SELECT id, source_kind, source_id, field FROM search_index ORDER BY id;"), before);
  EXPECT_EQ(judge(), "");
  expect_fts_intact();
}

// One step can write many more rows than one statement takes; they all land, in order, and a row
// written twice in one step (two entries under one key in a hand-edited file) ends as the later.
TEST_F(Backfill, AStepWritesAllItsRowsInOrder) {
  const std::string n = test_id('0', 1), p = test_id('0', 2), t = test_id('4', 1), d = test_id('5', 1);
  node(n, "notebook", std::nullopt, "N");
  node(p, "page", n, "P");
  instance(t, p, "database");
  dataset(d, t);
  std::string cells = "{";
  // Builds {"k0":0,"k1":1, up to "k400":400}, so each cell's text equals the number in its key.
  for (int i = 0; i < 401; ++i) cells += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  row(test_id('7', 1), d, 0, cells + "}");
  meta(test_id('8', 1), "node", p, "place", "first");
  meta(test_id('8', 2), "node", p, "place", "second");

  // Starts directly at the cell stage. The limit of 10 counts source rows, not index rows: the
  // single dataset row yields all 401.
  BackfillCursor c{"", "", 3};
  auto r = backfill(db(), c, 10);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->rows, 401u);
  // Consecutive ids with no gap show that each row was inserted once.
  EXPECT_EQ(
      cli("SELECT min(id) + 400 = max(id), count(*) FROM search_index WHERE source_kind = 'dataset_cell';"),
      "1|401\n");
  EXPECT_EQ(cli("SELECT count(*) FROM search_index WHERE source_kind = 'dataset_cell' AND "
                "source_id <> '" +
                d + "#" + test_id('7', 1) + "#k' || text;"),
            "0\n");
  // The highest id belongs to k400, so cells are written in document order; sorting the keys as
  // text would have put k99 last.
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE id = (SELECT max(id) FROM search_index);"), "400\n");

  c = BackfillCursor{"", "", 7};
  auto m = backfill(db(), c, 10);
  ASSERT_TRUE(m) << m.error().message;
  // Two writes are counted although they leave one index row.
  EXPECT_EQ(m->rows, 2u);
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_kind = 'meta';"), "second\n");
  expect_fts_intact();
}

// An empty stage still costs one step, and the step that closes the last stage already reports
// done, so no further call is needed to learn it.
TEST_F(Backfill, AnEmptyNotebookTakesEightSteps) {
  BackfillCursor c;
  for (std::uint32_t i = 0; i < backfill_stage_count; ++i) {
    auto r = backfill(db(), c, 200);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (BackfillStepResult{0, 0, i + 1 == backfill_stage_count})) << i;
    EXPECT_EQ(c, (BackfillCursor{"", "", i + 1}));
  }
  // Past the end nothing touches the database.
  log_statements();
  auto r = backfill(db(), c, 200);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (BackfillStepResult{0, 0, true}));
  EXPECT_TRUE(statements().empty());
}

// A stage whose rows are exactly a multiple of the limit needs one more, empty step; a batch size
// of 0 reads one row at a time.
TEST_F(Backfill, StageEndsAreFoundByAShortBatch) {
  const std::string n = test_id('0', 1), p = test_id('0', 2);
  node(n, "notebook", std::nullopt, "N");
  node(p, "page", n, "P");

  BackfillCursor c;
  auto first = backfill(db(), c, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (BackfillStepResult{2, 0, false}));
  // A full batch cannot tell whether more rows follow, so the cursor stays in stage 0 at the last
  // id read. Only a batch shorter than the limit moves to the next stage and clears the id.
  EXPECT_EQ(c, (BackfillCursor{p, "", 0}));
  auto second = backfill(db(), c, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (BackfillStepResult{0, 0, false}));
  EXPECT_EQ(c, (BackfillCursor{"", "", 1}));

  exec("DELETE FROM search_index");
  BackfillCursor one;
  auto r = backfill(db(), one, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows, 1u);
  EXPECT_EQ(one, (BackfillCursor{n, "", 0}));
  EXPECT_EQ(fill(0).steps, 3u + 7u);  // two nodes and the empty step, then seven empty stages
}

// Tagged items are visited once each, by (kind, id): every dataset before any node. An orphan
// still moves the cursor.
TEST_F(Backfill, TagItemsAreVisitedInKindThenIdOrder) {
  const std::string n = test_id('0', 1), p = test_id('0', 2), t = test_id('4', 1), d = test_id('5', 1);
  node(n, "notebook", std::nullopt, "N");
  node(p, "page", n, "P");
  instance(t, p, "database");
  dataset(d, t);
  tag("one", "node", p);
  tag("two", "node", p);
  tag("three", "dataset", d);
  tag("four", "dataset_row", test_id('f', 1));

  // Stage 6 handles tagged items. It needs the kind in the cursor as well, because ids alone do
  // not give the (kind, id) order.
  BackfillCursor c{"", "", 6};
  std::vector<BackfillCursor> seen;
  std::vector<BackfillStepResult> results;
  while (c.stage == 6) {
    auto r = backfill(db(), c, 1);
    ASSERT_TRUE(r) << r.error().message;
    seen.push_back(c);
    results.push_back(*r);
  }
  // Four tags lie on three items, and the fourth step finds nothing and moves to stage 7. The
  // dataset_row item is an orphan: no row is written, but the cursor passes it, or the loop would
  // never end.
  EXPECT_EQ(seen, (std::vector<BackfillCursor>{
                      {d, "dataset", 6}, {test_id('f', 1), "dataset_row", 6}, {p, "node", 6}, {"", "", 7}}));
  EXPECT_EQ(results,
            (std::vector<BackfillStepResult>{{1, 0, false}, {0, 1, false}, {1, 0, false}, {0, 0, false}}));
  EXPECT_EQ(cli("SELECT source_id, scope, text FROM search_index ORDER BY 1;"),
            "dataset:" + d + "|" + p + "|three\nnode:" + p + "|" + n + "|one two\n");
}

// A failure in the middle of a stage rolls its batch back and leaves the cursor where the last
// committed step put it; repeating the step redoes the whole batch.
TEST_F(Backfill, AFailedStepLeavesTheCursorAndRowsOfEarlierSteps) {
  const std::string n = test_id('0', 1);
  node(n, "notebook", std::nullopt, "N");
  // With a limit of 3 the batches are nodes 1 to 3, 4 to 6, and 7. The trigger below refuses node
  // 5, so node 4's row is already written when the second batch fails.
  for (unsigned i = 2; i <= 7; ++i) node(test_id('0', i), "page", n, "P" + std::to_string(i));
  exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON search_index WHEN NEW.source_id = '" + test_id('0', 5) +
       "' BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");

  BackfillCursor c;
  ASSERT_TRUE(backfill(db(), c, 3));
  const BackfillCursor committed = c;
  EXPECT_EQ(committed, (BackfillCursor{test_id('0', 3), "", 0}));
  auto failed = backfill(db(), c, 3);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("disk on fire"), std::string::npos);
  EXPECT_EQ(c, committed);
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the step
  // has to roll back itself.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(cli("SELECT count(*) FROM search_index;"), "3\n");

  exec("DROP TRIGGER temp.refuse");
  auto again = backfill(db(), c, 3);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->rows, 3u);
  EXPECT_EQ(c, (BackfillCursor{test_id('0', 6), "", 0}));
}

TEST_F(Backfill, ABeginThatFailsIsReturnedAndMovesNothing) {
  // SQLite refuses a BEGIN inside an open transaction, which makes the step fail before it reads
  // anything.
  exec("BEGIN");
  BackfillCursor c;
  auto r = backfill(db(), c, 10);
  EXPECT_FALSE(r);
  EXPECT_EQ(c, BackfillCursor{});
  exec("ROLLBACK");
}

// A NULL where text belongs (a hand-edited file) fails the step rather than indexing "".
TEST_F(Backfill, CollectRowsReadsTextOnly) {
  const QueryParam none[] = {std::int64_t{0}};
  auto ok = collect_rows<2>(db(), "SELECT 'a', 'b' UNION ALL SELECT 'c', 'd' LIMIT 5 OFFSET ?1", none);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, (std::vector<TextRow<2>>{{"a", "b"}, {"c", "d"}}));
  // SQLite would readily convert the number to text; the reader must report a mismatch instead of
  // accepting the converted value.
  for (const char* sql : {"SELECT 'a', NULL", "SELECT 'a', 7", "SELECT 'a', x'00'"}) {
    auto bad = collect_rows<2>(db(), sql, {});
    ASSERT_FALSE(bad) << sql;
    EXPECT_EQ(bad.error().code, SQLITE_MISMATCH) << sql;
  }

  const std::string n = test_id('0', 1), p = test_id('0', 2), t = test_id('4', 1), d = test_id('5', 1);
  node(n, "notebook", std::nullopt, "N");
  node(p, "page", n, "P");
  instance(t, p, "database");
  dataset(d, t);
  // Written as plain SQL because meta() cannot produce this mix: it folds the text itself, so a
  // NULL text gives a NULL folded value too. Such an entry is simply not indexed, while this one,
  // folded but without text, must fail the step.
  exec(
      "INSERT INTO item_meta(id, source_kind, source_id, key, value_text, value_folded, created_at, "
      "updated_at) "
      "VALUES ('" +
      test_id('8', 1) + "', 'node', '" + p + "', 'k', NULL, 'x', 1000, 1000)");
  BackfillCursor c{"", "", 7};
  auto r = backfill(db(), c, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(c, (BackfillCursor{"", "", 7}));
}

}  // namespace
}  // namespace quillstow::search::index
