// Index upkeep after node-tree changes: name rows after insert and rename, the rows of a
// deleted subtree, rescoping after a move, the events each records, read-only notebooks and
// failures that never reach the caller.
#include "search/index_upkeep.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "backfill/search_db.hpp"
#include "search/index_write.hpp"

namespace quillstow::search_index {
namespace {

using search::IndexRow;
using search::SubtreeIds;
using test::test_id;
using Lines = std::vector<std::string>;

// notebook N
//   group G
//     page P1
//     page P2
//   page P3
// notebook M
class IndexUpkeep : public test::SearchDb {
 protected:
  void SetUp() override {
    SearchDb::SetUp();
    node(N, "notebook", std::nullopt, "N");
    node(G, "group", N, "Group");
    node(P1, "page", G, "Page one");
    node(P2, "page", G, "Page two");
    node(P3, "page", N, "Page three");
    node(M, "notebook", std::nullopt, "M");
    unlock();
    captured.clear();
  }

  // Runs `sql` under the connection lock, as the tests' own hand.
  void sql(const std::string& text) {
    auto guard = db::lock_connection(connection());
    ASSERT_TRUE(guard);
    auto r = (*guard)->exec(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
  }
  void seed(const std::vector<IndexRow>& rows) {
    auto guard = db::lock_connection(connection());
    ASSERT_TRUE(guard);
    auto r = search::index::insert_rows(**guard, rows);
    ASSERT_TRUE(r) << r.error().message;
  }
  // "kind|id|scope|field|text" of every row, sorted.
  Lines table() {
    auto guard = db::lock_connection(connection());
    EXPECT_TRUE(guard);
    Lines out;
    auto stmt = (*guard)->prepare(
        "SELECT source_kind, source_id, scope, field, text FROM search_index ORDER BY 1, 2, 4");
    EXPECT_TRUE(stmt);
    while (*stmt->step()) {
      std::string line;
      for (int i = 0; i < 5; ++i) line += (i ? "|" : "") + stmt->column<std::string>(i);
      out.push_back(line);
    }
    return out;
  }
  // Every search event as "target op fields".
  Lines events() const {
    Lines out;
    for (const auto& e : captured.events()) {
      if (e.target.starts_with("quillstow.search_mutation"))
        out.push_back(e.target + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
    }
    return out;
  }
  static std::string indexed(const std::string& id, int count) {
    return "quillstow.search_mutation search_indexed source_kind=node source_id=" + id +
           " count=" + std::to_string(count);
  }
  static std::string failed(const std::string& id, const std::string& reason) {
    return "quillstow.search_mutation_failed search_index_failed source_kind=node source_id=" + id +
           " reason=" + reason;
  }
  // A copy of the connection that the program treats as read-only.
  NotebookConnection read_only() const {
    NotebookConnection c = connection();
    c.set_read_only(true);
    return c;
  }
  void expect_fts_intact() const {
    EXPECT_EQ(cli("INSERT INTO search_index_fts(search_index_fts, rank) VALUES('integrity-check', 1);"
                  "INSERT INTO search_index_trgm(search_index_trgm, rank) VALUES('integrity-check', 1);"
                  "SELECT 'ok';"),
              "ok\n");
  }

  static IndexRow r(std::string kind, std::string id, std::string scope, std::string field,
                    std::string text) {
    return IndexRow{std::move(kind), std::move(id), std::move(scope), std::move(field), std::move(text)};
  }

  audit::CapturingSubscriber captured;
  const std::string N = test_id('a', 1), G = test_id('a', 2), P1 = test_id('a', 3), P2 = test_id('a', 4),
                    P3 = test_id('a', 5), M = test_id('b', 1);
  const std::string C1 = test_id('c', 1), C3 = test_id('c', 3);
};

TEST_F(IndexUpkeep, IndexNodeWritesTheNameScopedToTheNotebook) {
  index_node(connection(), P1, " Page one ");
  index_node(connection(), N, "N");
  index_node(connection(), test_id('f', 1), "Gone");  // no such node: scoped to itself
  EXPECT_EQ(table(), (Lines{"node|" + N + "|" + N + "|name|N", "node|" + P1 + "|" + N + "|name| Page one ",
                            "node|" + test_id('f', 1) + "|" + test_id('f', 1) + "|name|Gone"}));
  EXPECT_EQ(events(), (Lines{indexed(P1, 1), indexed(N, 1), indexed(test_id('f', 1), 1)}));

  // A rename to a blank name removes the row and says so with a count of 0.
  captured.clear();
  index_node(connection(), P1, " \t ");
  EXPECT_EQ(table(), (Lines{"node|" + N + "|" + N + "|name|N",
                            "node|" + test_id('f', 1) + "|" + test_id('f', 1) + "|name|Gone"}));
  EXPECT_EQ(events(), Lines{indexed(P1, 0)});
  expect_fts_intact();
}

TEST_F(IndexUpkeep, IndexNodeFailuresAreRecordedNotReturned) {
  seed({r("node", P1, N, "name", "Page one")});

  index_node(read_only(), P1, "Renamed");
  index_node(NotebookConnection{}, P1, "Renamed");  // a connection that cannot be locked
  sql("CREATE TEMP TRIGGER refuse BEFORE DELETE ON search_index BEGIN SELECT RAISE(ABORT, 'refused'); END");
  index_node(connection(), P1, "Renamed");
  EXPECT_EQ(events(), (Lines{failed(P1, "index_write_failed"), failed(P1, "resolve_notebook_failed"),
                             failed(P1, "index_write_failed")}));
  EXPECT_EQ(table(), Lines{"node|" + P1 + "|" + N + "|name|Page one"});
}

TEST_F(IndexUpkeep, RemoveSubtreeDropsNamesAndPageRowsOfTheDeletedSubtree) {
  seed({r("node", G, N, "name", "Group"), r("node", P1, N, "name", "Page one"),
        r("node", P2, N, "name", "Page two"), r("node", P3, N, "name", "Page three"),
        r("canvas", C1, P1, "body", "on one"),
        r("dataset_cell", test_id('d', 1) + "#" + test_id('e', 1) + "#k", P2, "cell", "on two"),
        r("canvas", C3, P3, "body", "on three"), r("tag", "node:" + P1, N, "tag", "kept for the purge")});

  const SubtreeIds subtree = collect_subtree(connection(), G);
  ASSERT_EQ(subtree.node_ids.size(), 3u);
  ASSERT_EQ(subtree.page_ids.size(), 2u);
  sql("DELETE FROM nodes WHERE id IN ('" + P1 + "', '" + P2 + "', '" + G + "')");
  remove_subtree(connection(), subtree);

  EXPECT_EQ(events(),
            Lines{"quillstow.search_mutation search_removed source_kind=node source_id=<subtree> count=5"});
  EXPECT_EQ(table(),
            (Lines{"canvas|" + C3 + "|" + P3 + "|body|on three", "node|" + P3 + "|" + N + "|name|Page three",
                   "tag|node:" + P1 + "|" + N + "|tag|kept for the purge"}));
  expect_fts_intact();
}

TEST_F(IndexUpkeep, RemoveSubtreeWithNothingCollectedDoesNothing) {
  seed({r("node", P1, N, "name", "Page one")});
  EXPECT_EQ(collect_subtree(connection(), test_id('f', 1)), SubtreeIds{});
  EXPECT_EQ(collect_subtree(NotebookConnection{}, P1), SubtreeIds{});
  remove_subtree(connection(), SubtreeIds{});
  remove_subtree(read_only(), SubtreeIds{});
  EXPECT_EQ(events(), Lines{});

  remove_subtree(read_only(), SubtreeIds{{P1}, {P1}});
  EXPECT_EQ(events(), Lines{failed("<subtree>", "index_write_failed")});
  EXPECT_EQ(table().size(), 1u);
}

// A page moved under another notebook root takes that notebook's id for its name, tag and
// metadata rows; its content keeps the page scope. A move within the notebook changes nothing.
TEST_F(IndexUpkeep, RescopeFollowsTheNotebookOfTheMovedSubtree) {
  const std::string key = "node:" + P1;
  seed({r("node", G, N, "name", "Group"), r("node", P1, N, "name", "Page one"),
        r("node", P3, N, "name", "Page three"), r("tag", key, N, "tag", "red"),
        r("meta", key + "#place", N, "meta", "Oslo"), r("canvas", C1, P1, "body", "on one"),
        r("tag", "node:" + P3, N, "tag", "blue")});
  const Lines before = table();

  sql("UPDATE nodes SET parent_id = '" + N + "' WHERE id = '" + G + "'");  // same notebook
  rescope_subtree(connection(), G);
  EXPECT_EQ(table(), before);
  EXPECT_EQ(events(), Lines{indexed(G, 0)});  // rows already in the notebook's scope are left alone

  captured.clear();
  sql("UPDATE nodes SET parent_id = '" + M + "' WHERE id = '" + P1 + "'");
  rescope_subtree(connection(), P1);
  EXPECT_EQ(events(), Lines{indexed(P1, 1)});
  EXPECT_EQ(table(),
            (Lines{"canvas|" + C1 + "|" + P1 + "|body|on one", "meta|" + key + "#place|" + M + "|meta|Oslo",
                   "node|" + G + "|" + N + "|name|Group", "node|" + P1 + "|" + M + "|name|Page one",
                   "node|" + P3 + "|" + N + "|name|Page three", "tag|" + key + "|" + M + "|tag|red",
                   "tag|node:" + P3 + "|" + N + "|tag|blue"}));
  expect_fts_intact();
}

TEST_F(IndexUpkeep, RescopeInAReadOnlyNotebookRecordsBothSkippedWrites) {
  seed({r("node", P1, N, "name", "Page one")});
  sql("UPDATE nodes SET parent_id = '" + M + "' WHERE id = '" + P1 + "'");
  rescope_subtree(read_only(), P1);
  EXPECT_EQ(events(), (Lines{failed(P1, "index_write_failed"), failed(P1, "index_write_failed")}));
  EXPECT_EQ(table(), Lines{"node|" + P1 + "|" + N + "|name|Page one"});
}

// Deny the recursive walk prepared on the connection: the way up (single-row steps) still runs,
// the walk over the subtree does not. A node without children needs no walk, so the group is
// moved.
int deny_walk_down(void* seen, int action, const char*, const char*, const char*, const char*) {
  if (action != SQLITE_RECURSIVE) return SQLITE_OK;
  ++*static_cast<int*>(seen);
  return SQLITE_DENY;
}

TEST_F(IndexUpkeep, RescopeReportsWhichWalkFailed) {
  seed({r("node", P1, N, "name", "Page one")});
  rescope_subtree(NotebookConnection{}, P1);

  int walks = 0;
  {
    auto guard = db::lock_connection(connection());
    ASSERT_TRUE(guard);
    sqlite3_set_authorizer((*guard)->handle(), deny_walk_down, &walks);
  }
  rescope_subtree(connection(), G);
  {
    auto guard = db::lock_connection(connection());
    ASSERT_TRUE(guard);
    sqlite3_set_authorizer((*guard)->handle(), nullptr, nullptr);
  }
  EXPECT_EQ(walks, 1);
  EXPECT_EQ(events(), (Lines{failed(P1, "resolve_notebook_failed"), failed(G, "capture_subtree_failed")}));
}

// A failing write of the names does not stop the tags and metadata from following the move.
TEST_F(IndexUpkeep, RescopeMovesTagsEvenWhenTheNamesCannotBeWritten) {
  const std::string key = "node:" + P1;
  seed({r("node", P1, N, "name", "Page one"), r("tag", key, N, "tag", "red")});
  sql("UPDATE nodes SET parent_id = '" + M + "' WHERE id = '" + P1 + "'");
  sql("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON search_index WHEN OLD.source_kind = 'node' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  rescope_subtree(connection(), P1);
  EXPECT_EQ(events(), Lines{failed(P1, "index_write_failed")});
  EXPECT_EQ(table(), (Lines{"node|" + P1 + "|" + N + "|name|Page one", "tag|" + key + "|" + M + "|tag|red"}));
}

}  // namespace
}  // namespace quillstow::search_index
