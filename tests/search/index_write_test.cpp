// The write primitives of the index: upserts that keep row ids, replacements, deletions by
// source, list, scope and prefix, rescoping by list and by range, each as one transaction that
// leaves the table as it was on failure; the full-text tables judged by the sqlite3 shell.
#include "search/index_write.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backfill/search_db.hpp"

namespace quillstow::search::index {
namespace {

using test::test_id;

// The arguments follow the member order of IndexRow. All five are strings, so a swapped pair still
// compiles and shows up just as a wrong row.
IndexRow r(std::string kind, std::string id, std::string scope, std::string field, std::string text) {
  return IndexRow{std::move(kind), std::move(id), std::move(scope), std::move(field), std::move(text)};
}

// Fixture for the write tests. Its helpers read the index back in two ways: through the test's own
// connection (table, id_of, scope_of) and through cli, which sees just what has been committed to
// the file.
class IndexWrite : public test::SearchDb {
 protected:
  // "kind|id|scope|field|text" of every row, sorted.
  std::vector<std::string> table() const {
    std::vector<std::string> out;
    // The query has no ORDER BY, so the rows arrive in an unspecified order; the sort below makes
    // the result comparable with a literal list.
    auto stmt = db().prepare("SELECT source_kind, source_id, scope, field, text FROM search_index");
    EXPECT_TRUE(stmt);
    while (*stmt->step()) {
      std::string line;
      // The separator goes before each column but the first, so a line has no leading or trailing
      // bar.
      for (int i = 0; i < 5; ++i) line += (i ? "|" : "") + stmt->column<std::string>(i);
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Kind, source id and field together name one row. EXPECT_TRUE records a missing row but lets
  // the test go on, so -1 is returned instead of reading an empty result.
  std::int64_t id_of(const std::string& kind, const std::string& source_id, const std::string& field) const {
    auto v = db().query_value<std::int64_t>(
        "SELECT id FROM search_index WHERE source_kind = ?1 AND source_id = ?2 AND field = ?3", kind,
        source_id, field);
    EXPECT_TRUE(v) << source_id;
    return v ? *v : -1;
  }
  // The field is left out of the lookup, so this suits sources that have a single row of the given
  // kind; with several rows, which one's scope comes back is not defined.
  std::string scope_of(const std::string& kind, const std::string& source_id) const {
    auto v = db().query_value<std::string>(
        "SELECT scope FROM search_index WHERE source_kind = ?1 AND source_id = ?2", kind, source_id);
    EXPECT_TRUE(v) << source_id;
    return v ? *v : "";
  }
  // The statements of the last logged call, without the full-text triggers' inner steps.
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    // SQLite's statement trace reports a trigger step as an SQL comment starting with "--", which
    // is what tells it apart from a statement the code ran itself.
    for (const auto& s : statements())
      if (s.rfind("--", 0) != 0) out.push_back(s);
    return out;
  }
  static std::size_t count_prefix(const std::vector<std::string>& list, std::string_view prefix) {
    // rfind with position 0 can match at the very start alone, which makes it a starts-with test
    // that never scans the rest of the string.
    return static_cast<std::size_t>(std::count_if(
        list.begin(), list.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }
  // Makes every write that touches the row of `source_id` fail, as a full disk or a constraint would.
  void fail_on(const std::string& source_id) {
    // TEMP triggers belong to this connection and are not stored in the file. RAISE(ABORT) undoes
    // the current statement but leaves an open transaction open, so any wider rollback must come
    // from the code under test. Call this after the row has been inserted, since inserts are
    // refused too. The names are fixed, so the triggers must be dropped before a second call. The
    // id is pasted into the SQL and must hold no single quote.
    exec("CREATE TEMP TRIGGER fail_update BEFORE UPDATE ON search_index WHEN OLD.source_id = '" + source_id +
         "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "CREATE TEMP TRIGGER fail_insert BEFORE INSERT ON search_index WHEN NEW.source_id = '" +
         source_id +
         "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "CREATE TEMP TRIGGER fail_delete BEFORE DELETE ON search_index WHEN OLD.source_id = '" +
         source_id + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  // Both full-text tables agree with search_index, as the sqlite3 shell sees the file.
  void expect_fts_intact() const {
    // Rank 1 makes FTS5 compare its index with the content table as well, not just check its own
    // structure. The command yields no rows, so the final SELECT gives the shell something to
    // print.
    EXPECT_EQ(cli("INSERT INTO search_index_fts(search_index_fts, rank) VALUES('integrity-check', 1);"
                  "INSERT INTO search_index_trgm(search_index_trgm, rank) VALUES('integrity-check', 1);"
                  "SELECT 'ok';"),
              "ok\n");
  }

  const std::string S1 = test_id('s', 1), S2 = test_id('s', 2);
};

// Writes the same kind, id and field twice with another scope and text. The second write must
// change the row in place, because the full-text tables refer to it by row id. The trigram query
// "ew na" crosses the space in "New name", so it checks substring search and not just whole words.
TEST_F(IndexWrite, UpsertKeepsTheRowIdAndTakesTheNewScopeAndText) {
  const std::string id = test_id('n', 1);
  auto first = insert_rows(db(), std::vector{r("node", id, S1, "name", "Old name")});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 1u);
  const auto row_id = id_of("node", id, "name");

  auto second = insert_rows(db(), std::vector{r("node", id, S2, "name", "New name")});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1u);
  EXPECT_EQ(id_of("node", id, "name"), row_id);
  // Comparing the whole table also rules out a second row left beside the updated one.
  EXPECT_EQ(table(), std::vector<std::string>{"node|" + id + "|" + S2 + "|name|New name"});
  // The full-text side follows: the old words are gone, the new ones found.
  EXPECT_EQ(cli("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'old';"
                "SELECT rowid FROM search_index_fts WHERE search_index_fts MATCH 'new';"
                "SELECT rowid FROM search_index_trgm WHERE search_index_trgm MATCH '\"ew na\"';"),
            "0\n" + std::to_string(row_id) + "\n" + std::to_string(row_id) + "\n");
  expect_fts_intact();
}

// An empty list is a success with a count of 0, not an error. The check uses statements() rather
// than logged(), so even a BEGIN and COMMIT around no work would fail it.
TEST_F(IndexWrite, EmptyListsRunNoStatementAtAll) {
  log_statements();
  const std::vector<std::string> none;
  EXPECT_EQ(insert_rows(db(), {}), 0u);
  EXPECT_EQ(set_scope_for_ids(db(), none, S1), 0u);
  EXPECT_EQ(rescope_tags_and_meta(db(), none, S1), 0u);
  EXPECT_EQ(delete_by_scope(db(), "node", none, none), 0u);
  EXPECT_EQ(delete_scopes_in(db(), none), 0u);
  EXPECT_EQ(delete_sources_in(db(), "node", none), 0u);
  EXPECT_EQ(statements(), std::vector<std::string>{});
}

// replace_rows deletes what the source has under the given kind and then writes the list, so a
// field missing from the list disappears: here the title goes and the body is written again. The
// row of the other canvas must survive.
TEST_F(IndexWrite, ReplaceRowsDropsFieldsThatAreNoLongerGiven) {
  const std::string doc = test_id('c', 1), other = test_id('c', 2);
  ASSERT_TRUE(insert_rows(
      db(), std::vector{r("canvas", doc, S1, "title", "Heading"), r("canvas", doc, S1, "body", "Text"),
                        r("canvas", other, S1, "body", "Other")}));
  const auto body_id = id_of("canvas", doc, "body");

  auto replaced = replace_rows(db(), "canvas", doc, std::vector{r("canvas", doc, S1, "body", "Edited")});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, 1u);  // the deleted rows are not counted
  EXPECT_EQ(table(), (std::vector<std::string>{"canvas|" + doc + "|" + S1 + "|body|Edited",
                                               "canvas|" + other + "|" + S1 + "|body|Other"}));
  EXPECT_NE(id_of("canvas", doc, "body"), body_id);  // deleted first, so written anew

  // With an empty list the replacement is a plain deletion, and its result is 0 because the count
  // covers written rows.
  auto emptied = replace_rows(db(), "canvas", doc, {});
  ASSERT_TRUE(emptied);
  EXPECT_EQ(*emptied, 0u);
  EXPECT_EQ(table(), std::vector<std::string>{"canvas|" + other + "|" + S1 + "|body|Other"});

  // Unlike replace_rows, delete_source does count the rows it removes.
  auto deleted = delete_source(db(), "canvas", other);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 1u);
  EXPECT_TRUE(table().empty());
  expect_fts_intact();
}

// The fixed statements are prepared once per connection, however often they run.
TEST_F(IndexWrite, TheUpsertComesFromTheStatementCache) {
  // Ids 0 to 2 and 10 to 12 never meet, so the calls insert new rows each time. The lists all have
  // two rows, because the statement text depends on how many rows it carries.
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_TRUE(insert_rows(db(), std::vector{r("node", test_id('n', i), S1, "name", "n"),
                                              r("node", test_id('n', i + 10), S1, "name", "m")}));
  }
  int upserts = 0;
  // sqlite3_next_stmt walks the statements that are prepared and not yet finalized on the
  // connection. Preparing anew and finalizing on each call would leave 0 here, and preparing
  // without reuse would leave 3; a count of 1 means the statement is kept and reused.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db().handle(), nullptr); s;
       s = sqlite3_next_stmt(db().handle(), s)) {
    if (std::string_view(sqlite3_sql(s)).starts_with("INSERT INTO search_index(")) ++upserts;
  }
  EXPECT_EQ(upserts, 1);
}

// A large list goes in a few statements of many rows (each statement makes the full-text tables
// write a segment), and still reads as one upsert per row in list order.
TEST_F(IndexWrite, ALargeListTakesFewStatementsAndKeepsListOrder) {
  // 256 + 32 + 8 + 4 = 300. In list positions the statements cover 0 to 255, 256 to 287, 288 to
  // 295 and 296 to 299, so changing the row count changes which statement the repeated rows below
  // land in.
  constexpr unsigned kRows = 300;  // statements of 256, 32, 8 and 4 rows
  std::vector<IndexRow> rows;
  for (unsigned i = 0; i < kRows; ++i)
    rows.push_back(r("dataset_cell", test_id('d', i), S1, "cell", "word" + std::to_string(i)));
  // Row 5 again in the second statement and row 290 again in the last: the later text wins.
  rows[260] = r("dataset_cell", test_id('d', 5), S2, "cell", "later five");
  // Position 290 lies in the third statement and 299 in the fourth, so the conflict is between two
  // statements and not inside one. The ids 260 and 299 are overwritten in the list and never reach
  // the index.
  rows[299] = r("dataset_cell", test_id('d', 290), S1, "cell", "later 290");
  log_statements();
  auto written = insert_rows(db(), rows);
  ASSERT_TRUE(written) << written.error().message;
  // 298 new rows and 2 updates make 300, although the table ends up with 298 rows.
  EXPECT_EQ(*written, kRows);  // an update counts as the row it changed
  EXPECT_EQ(count_prefix(logged(), "INSERT INTO search_index("), 4u);
  // 300 list entries with 2 repeated ids leave 298 rows. Id 5 must have taken the later scope as
  // well as the later text, and the word "later" is found in exactly the two updated rows.
  EXPECT_EQ(cli("SELECT count(*) FROM search_index;"
                "SELECT scope || '|' || text FROM search_index WHERE source_id = '" +
                test_id('d', 5) +
                "';"
                "SELECT text FROM search_index WHERE source_id = '" +
                test_id('d', 290) +
                "';"
                "SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'later';"),
            "298\n" + S2 + "|later five\nlater 290\n2\n");
  expect_fts_intact();
}

// The list names a second source whose insert is refused. By then the old title and body have been
// deleted, so getting them back takes a rollback of the whole replacement and not just of the
// failed insert.
TEST_F(IndexWrite, AFailingRowRollsBackTheWholeReplacement) {
  const std::string doc = test_id('c', 1);
  ASSERT_TRUE(insert_rows(
      db(), std::vector{r("canvas", doc, S1, "title", "Heading"), r("canvas", doc, S1, "body", "Text")}));
  const auto before = table();
  const std::string bad = test_id('c', 9);
  // Set after the setup insert and the snapshot, so that the one write that can fail is the one
  // under test.
  fail_on(bad);
  auto replaced =
      replace_rows(db(), "canvas", doc,
                   std::vector{r("canvas", doc, S1, "body", "New"), r("canvas", bad, S1, "body", "x")});
  ASSERT_FALSE(replaced);
  // The trigger's own text in the message shows that the call failed for the intended reason.
  EXPECT_NE(replaced.error().message.find("refused"), std::string::npos);
  // A transaction left open here would make the next BEGIN on this connection fail.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(table(), before);
}

// 1,801 ids: chunks of 900, 900 and 1, each its own statement, all inside one transaction.
TEST_F(IndexWrite, LongIdListsAreBoundNineHundredAtATimeInOneTransaction) {
  std::vector<std::string> ids;
  std::vector<IndexRow> rows;
  for (unsigned i = 0; i < 1801; ++i) {
    ids.push_back(test_id('n', i));
    rows.push_back(r("node", ids.back(), S1, "name", "node " + std::to_string(i)));
  }
  rows.push_back(r("tag", "node:" + ids[0], S1, "tag", "kept"));  // same id, other kind: untouched
  ASSERT_TRUE(insert_rows(db(), rows));

  // Collects the number of bound parameters of each UPDATE, in the order they run.
  std::vector<int> bound;
  // The callback is a plain C function pointer, so the lambda cannot capture; the vector travels
  // through the context argument instead. For this event p is the statement and x its SQL text
  // with the placeholders still in it.
  sqlite3_trace_v2(
      db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void* x) {
        // Trigger steps arrive as "--" comments and BEGIN and COMMIT under their own words, so
        // this keeps the UPDATE statements alone.
        if (std::string_view(static_cast<const char*>(x)).starts_with("UPDATE"))
          static_cast<std::vector<int>*>(ctx)->push_back(
              sqlite3_bind_parameter_count(static_cast<sqlite3_stmt*>(p)));
        return 0;
      },
      &bound);
  auto updated = set_scope_for_ids(db(), ids, S2);
  // The trace must be switched off before the test goes on, because it holds a pointer to a local
  // vector. A connection has one trace callback at a time.
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(updated) << updated.error().message;
  // 1,802 rows were inserted, but the tag row is of another kind and does not count.
  EXPECT_EQ(*updated, 1801u);
  EXPECT_EQ(bound, (std::vector<int>{902, 902, 3}));  // scope and kind, then the ids
  EXPECT_EQ(*db().query_value<std::int64_t>("SELECT count(*) FROM search_index WHERE scope = ?1", S2), 1801);
  EXPECT_EQ(scope_of("tag", "node:" + ids[0]), S1);

  // Moves the same ids back to the first scope, this time with the fixture's log running, to check
  // the transaction around the chunks.
  log_statements();
  ASSERT_TRUE(set_scope_for_ids(db(), ids, S1));
  const auto run = logged();
  // BEGIN, three UPDATEs and COMMIT: one transaction for the list, not one per chunk.
  ASSERT_EQ(run.size(), 5u);
  EXPECT_EQ(run.front(), "BEGIN IMMEDIATE");
  EXPECT_EQ(count_prefix(run, "UPDATE search_index SET scope = ? WHERE source_kind = ? AND source_id IN ("),
            3u);
  EXPECT_EQ(run.back(), "COMMIT");
  expect_fts_intact();
}

TEST_F(IndexWrite, AFailingSecondChunkRollsBackTheFirst) {
  std::vector<std::string> ids;
  std::vector<IndexRow> rows;
  for (unsigned i = 0; i < 1801; ++i) {
    ids.push_back(test_id('n', i));
    rows.push_back(r("node", ids.back(), S1, "name", "n"));
  }
  ASSERT_TRUE(insert_rows(db(), rows));
  // Index 1000 lies in the second chunk, which covers 900 to 1799. The first chunk has therefore
  // changed 900 rows when the failure comes.
  fail_on(ids[1000]);
  log_statements();
  auto updated = set_scope_for_ids(db(), ids, S2);
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().message.find("refused"), std::string::npos);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count_prefix(logged(), "UPDATE"), 2u);  // the third chunk never ran
  EXPECT_EQ(logged().back(), "ROLLBACK");
  // A count of 900 here would mean that the first chunk had been kept.
  EXPECT_EQ(*db().query_value<std::int64_t>("SELECT count(*) FROM search_index WHERE scope = ?1", S2), 0);
}

// The meta rows of key K are those whose id is K "#" something; K followed directly by any
// other character is another key.
TEST_F(IndexWrite, RescopeTagsAndMetaTakesTheKeysRowsOnly) {
  // In byte order the characters ", # and $ are neighbours (0x22, 0x23, 0x24). The ids with a
  // quote or a dollar sign after K therefore sit right outside the range of ids starting with K
  // and "#", and catch a bound that is off by one or inclusive at the top.
  const std::string n1 = test_id('n', 1), n2 = test_id('n', 2);
  const std::string K = "node:" + n1;
  ASSERT_TRUE(insert_rows(db(), std::vector{
                                    r("tag", K, S1, "tag", "red"),
                                    r("meta", K + "#place", S1, "meta", "Oslo"),
                                    r("meta", K + "#", S1, "meta", "empty key"),
                                    r("meta", K + "#a#b", S1, "meta", "key with #"),
                                    r("meta", K + "$", S1, "meta", "just above"),
                                    r("meta", K + "x#place", S1, "meta", "longer key"),
                                    r("meta", K + "\"#place", S1, "meta", "just below"),
                                    r("tag", K + "x", S1, "tag", "other"),
                                    r("node", n1, S1, "name", "not a tag"),
                                    r("tag", "node:" + n2, S1, "tag", "blue"),
                                    r("meta", "node:" + n2 + "#place", S1, "meta", "Rome"),
                                }));
  auto moved = rescope_tags_and_meta(db(), std::vector{K, "node:" + n2}, S2);
  ASSERT_TRUE(moved) << moved.error().message;
  // Two tag rows, three meta rows of the first key and one of the second make six.
  EXPECT_EQ(*moved, 6u);
  for (const auto& id : {K, "node:" + n2}) EXPECT_EQ(scope_of("tag", id), S2);
  for (const auto& id : {K + "#place", K + "#", K + "#a#b", "node:" + n2 + "#place"})
    EXPECT_EQ(scope_of("meta", id), S2) << id;
  for (const auto& id : {K + "$", K + "x#place", K + "\"#place"}) EXPECT_EQ(scope_of("meta", id), S1) << id;
  EXPECT_EQ(scope_of("tag", K + "x"), S1);
  EXPECT_EQ(scope_of("node", n1), S1);
  expect_fts_intact();
}

// The kind restricts the id list alone; the scope list removes rows of whatever kind. That is why
// the canvas stored under n2 stays, while a canvas and a cell on page one both go.
TEST_F(IndexWrite, DeleteByScopeRemovesBothListsInOneTransaction) {
  const std::string n1 = test_id('n', 1), n2 = test_id('n', 2), P1 = test_id('p', 1), P2 = test_id('p', 2);
  ASSERT_TRUE(insert_rows(db(), std::vector{
                                    r("node", n1, S1, "name", "one"),
                                    r("node", n2, S1, "name", "two"),
                                    r("canvas", test_id('c', 1), P1, "body", "on page one"),
                                    r("dataset_cell", test_id('d', 1) + "#r#c", P1, "cell", "cell"),
                                    r("canvas", test_id('c', 2), P2, "body", "on page two"),
                                    r("tag", "node:" + n1, S1, "tag", "tag of n1"),
                                    r("canvas", n2, S1, "body", "another kind under the same id"),
                                }));
  log_statements();
  auto deleted = delete_by_scope(db(), "node", std::vector{n1, n2}, std::vector{P1});
  ASSERT_TRUE(deleted);
  // The node rows n1 and n2 plus the canvas and the cell in scope P1. The tag of n1 stays, since
  // its source id is "node:" and n1, and its scope is not listed.
  EXPECT_EQ(*deleted, 4u);
  EXPECT_EQ(logged(),
            (std::vector<std::string>{
                "BEGIN IMMEDIATE", "DELETE FROM search_index WHERE source_kind = ? AND source_id IN (?, ?)",
                "DELETE FROM search_index WHERE scope IN (?)", "COMMIT"}));
  EXPECT_EQ(table(),
            (std::vector<std::string>{"canvas|" + test_id('c', 2) + "|" + P2 + "|body|on page two",
                                      "canvas|" + n2 + "|" + S1 + "|body|another kind under the same id",
                                      "tag|node:" + n1 + "|" + S1 + "|tag|tag of n1"}));

  // Only a scope list: one statement, no empty IN ().
  log_statements();
  ASSERT_EQ(delete_by_scope(db(), "node", {}, std::vector{P2}), 1u);
  EXPECT_EQ(count_prefix(logged(), "DELETE"), 1u);
  expect_fts_intact();
}

// A page's delete drops its index rows inside the delete's own transaction, by single statements
// and no savepoint: each removal is one DELETE, and a failing one undoes itself and leaves the
// caller's transaction (and what it wrote before) as it was.
TEST_F(IndexWrite, APageRemovalIsOneStatementThatUndoesItselfWhenItFails) {
  const std::string n1 = test_id('n', 1), n2 = test_id('n', 2), P1 = test_id('p', 1);
  // Tag and meta rows name their item as kind, colon, id; a meta row adds "#" and the metadata key
  // to that.
  const std::string K = "node:" + n1, I = "instance:" + test_id('c', 1);
  const std::vector<IndexRow> rows{
      r("node", n1, S1, "name", "one"),
      r("canvas", test_id('c', 1), P1, "body", "on page one"),
      r("canvas", n1, P1, "title", "scoped and named both"),
      r("node", n2, S1, "name", "two"),
      r("tag", K, S1, "tag", "red"),
      r("meta", K + "#place", S1, "meta", "Oslo"),
      r("meta", K + "#", S1, "meta", "empty key"),
      r("meta", K + "#a#b", S1, "meta", "key with #"),
      r("meta", K + "$", S1, "meta", "just above"),
      r("meta", K + "x#place", S1, "meta", "longer key"),
      r("tag", K + "x", S1, "tag", "other item"),
      r("tag", I, P1, "tag", "tag of the canvas"),
      r("meta", I + "#k", P1, "meta", "meta of the canvas"),
      r("tag", "node:" + n2, S1, "tag", "blue"),
  };
  // One call to try twice, first succeeding and then refused. The call is stored as a function so
  // that it can run inside the transaction the loop opens. An empty list of remaining rows skips
  // that comparison and leaves the count as the check.
  struct Case {
    std::string name;
    std::function<Count()> run;
    std::uint64_t removed;
    std::vector<std::string> left;  // source ids of the rows still there
    std::string failing;            // a removed row whose deletion is refused in the second pass
  };
  // Of the 14 rows, the first case removes one node row and the four rows in scope P1, which
  // leaves nine.
  const std::vector<Case> cases{
      {"the node's rows and the page's scope, a row that is both counted once",
       [&] { return delete_sources_or_scopes(db(), "node", std::vector{n1}, std::vector{P1}); },
       5,
       {K, K + "#place", K + "#", K + "#a#b", K + "$", K + "x#place", K + "x", n2, "node:" + n2},
       I},
      {"only ids",
       [&] {
         // The failing id n2 belongs to the node row alone; the tag row of the same node has the
         // id "node:" and n2, so the update made before the call is not refused.
         return delete_sources_or_scopes(db(), "node", std::vector{n1, n2}, {});
       },
       2,
       {},
       n2},
      {"only scopes",
       [&] { return delete_sources_or_scopes(db(), "node", {}, std::vector{P1}); },
       4,
       {},
       I + "#k"},
      {"the tag and meta rows of two items, not of the neighbouring keys",
       [&] {
         return delete_tag_and_meta_rows(db(), std::vector{K, I});
       },
       6,
       {n1, test_id('c', 1), n1, n2, K + "$", K + "x#place", K + "x", "node:" + n2},
       K + "#a#b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM search_index");
    ASSERT_TRUE(insert_rows(db(), rows));
    const std::vector<std::string> before = table();
    // Logging starts after the table has been cleared and filled, so the fixture's own DELETE is
    // not counted below.
    log_statements();
    exec("BEGIN IMMEDIATE");
    auto removed = c.run();
    exec("COMMIT");
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, c.removed);
    EXPECT_EQ(count_prefix(logged(), "DELETE"), 1u);
    EXPECT_EQ(count_prefix(logged(), "SAVEPOINT"), 0u);
    if (!c.left.empty()) {
      std::vector<std::string> left;
      auto stmt = db().prepare("SELECT source_id FROM search_index ORDER BY source_id");
      while (*stmt->step()) left.push_back(stmt->column<std::string>(0));
      std::vector<std::string> expected = c.left;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(left, expected);
    }
    expect_fts_intact();

    // Again with one of its rows refused: the statement fails and undoes itself; the transaction
    // goes on with what was written before it.
    exec("DELETE FROM search_index");
    ASSERT_TRUE(insert_rows(db(), rows));
    // Set after the rows are in, because the triggers refuse inserts of this id as well.
    fail_on(c.failing);
    exec("BEGIN IMMEDIATE");
    exec("UPDATE search_index SET text = 'written before' WHERE source_kind = 'tag' AND source_id = 'node:" +
         n2 + "'");
    EXPECT_FALSE(c.run());
    // The failed statement must not end the caller's transaction; the COMMIT that follows keeps
    // the earlier update.
    EXPECT_TRUE(db().in_transaction());
    exec("COMMIT");
    // Left in place, the triggers would refuse the next round's setup, and creating them again
    // under the same names would fail.
    exec("DROP TRIGGER temp.fail_update; DROP TRIGGER temp.fail_insert; DROP TRIGGER temp.fail_delete");
    // The expected table is the one from before the call with a single text changed: the removal
    // has left no trace, and the caller's update is kept.
    std::vector<std::string> expected = before;
    for (std::string& line : expected)
      if (line == "tag|node:" + n2 + "|" + S1 + "|tag|blue")
        line = "tag|node:" + n2 + "|" + S1 + "|tag|written before";
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(table(), expected);
    expect_fts_intact();
  }
}

// A column row's id is the dataset id, "#" and the column; a cell's id has the row in between. One
// prefix, the dataset id with "#", thus covers both kinds. An id that merely begins with the same
// characters does not match.
TEST_F(IndexWrite, DeleteTableRowsTakesTheDatasetsRowsButNotTheBareId) {
  const std::string D = test_id('d', 1);
  ASSERT_TRUE(insert_rows(db(), std::vector{
                                    r("dataset_column", D + "#c1", S1, "name", "Price"),
                                    r("dataset_cell", D + "#" + test_id('e', 1) + "#c1", S1, "cell", "12"),
                                    r("tag", D, S1, "tag", "bare id"),
                                    r("dataset_column", test_id('d', 2) + "#c1", S1, "name", "other dataset"),
                                    r("meta", D + "x#k", S1, "meta", "longer id"),
                                }));
  auto deleted = delete_table_rows(db(), D);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(table(),
            (std::vector<std::string>{
                "dataset_column|" + test_id('d', 2) + "#c1|" + S1 + "|name|other dataset",
                "meta|" + D + "x#k|" + S1 + "|meta|longer id", "tag|" + D + "|" + S1 + "|tag|bare id"}));
  expect_fts_intact();
}

// A prefix holding LIKE's wildcards or other case matches only itself.
TEST_F(IndexWrite, DeleteTableRowsTreatsWildcardsInThePrefixLiterally) {
  ASSERT_TRUE(insert_rows(
      db(),
      std::vector{r("dataset_cell", "a_c#k", S1, "cell", "x"), r("dataset_cell", "abc#k", S1, "cell", "y"),
                  r("dataset_cell", "a%#k", S1, "cell", "z"), r("dataset_cell", "aZZ#k", S1, "cell", "w"),
                  r("dataset_cell", "a\\#k", S1, "cell", "v"), r("dataset_cell", "A_C#k", S1, "cell", "u")}));
  // Read as a LIKE pattern, "a_c" would also take "abc", and "A_C" too, as LIKE ignores ASCII
  // case; "a%" would take whatever starts with an a. A count of 1 for each call shows that the
  // characters stand for themselves. The third prefix is a single backslash.
  EXPECT_EQ(delete_table_rows(db(), "a_c"), 1u);
  EXPECT_EQ(delete_table_rows(db(), "a%"), 1u);
  EXPECT_EQ(delete_table_rows(db(), "a\\"), 1u);
  EXPECT_EQ(table(), (std::vector<std::string>{"dataset_cell|A_C#k|" + S1 + "|cell|u",
                                               "dataset_cell|aZZ#k|" + S1 + "|cell|w",
                                               "dataset_cell|abc#k|" + S1 + "|cell|y"}));
}

// delete_scopes_in opens no transaction of its own: SQLite refuses a BEGIN inside another
// transaction, and a COMMIT would end the caller's.
TEST_F(IndexWrite, DeleteInRunsInsideTheCallersTransaction) {
  const std::string P1 = test_id('p', 1);
  ASSERT_TRUE(insert_rows(db(), std::vector{r("canvas", test_id('c', 1), P1, "body", "x")}));
  exec("BEGIN IMMEDIATE");
  ASSERT_EQ(delete_scopes_in(db(), std::vector{P1}), 1u);
  EXPECT_TRUE(db().in_transaction());
  exec("ROLLBACK");
  // The row is back after the caller's ROLLBACK, so the deletion had not been committed
  // separately.
  EXPECT_EQ(table().size(), 1u);
}

// A write primitive met by an open transaction of someone else's fails at BEGIN and changes nothing.
TEST_F(IndexWrite, ABusyDatabaseIsReportedAndNothingChanges) {
  auto other = sqlite::Database::open(path().string());
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write lock at once, without anything having to be written first.
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE"));
  // This is the connection that meets the lock. With a timeout of 0 it reports busy straight away
  // instead of waiting for a lock that this test does not release until later.
  exec("PRAGMA busy_timeout = 0");
  auto written = insert_rows(db(), std::vector{r("node", test_id('n', 1), S1, "name", "x")});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is_busy_or_locked());
  EXPECT_FALSE(db().in_transaction());
  ASSERT_TRUE(other->exec("ROLLBACK"));
  EXPECT_TRUE(table().empty());
}

}  // namespace
}  // namespace quillstow::search::index
