// The purge after deletions and the reindexing of tag rows under faults: what the lists hold, what
// the purge deletes (judged by the sqlite3 shell), its one event, and how the carrier reindexing
// counts a write the storage refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "datasets/dataset_edits.hpp"
#include "dispatch/tag_dispatch_purge.hpp"
#include "seams/dispatch_seams.hpp"
#include "sqlite_fault_vfs.hpp"
#include "tag_fixture.hpp"

namespace quillstow::tag_dispatch {
namespace {

using test::item_id;
using test::Lines;
using test::SqliteFaultVfs;
using test::text_of;
using Op = SqliteFaultVfs::Op;
using Target = SqliteFaultVfs::Target;

using test::kTagDone;
using test::kTagFailed;

// Runs the purge and reindex calls against a real notebook, opened either with open_tags() or
// through the fault VFS when a test needs storage errors. Tests clear `captured` after their
// setup, so the event lists they compare hold only what the calls under test emitted.
class TagPurge : public test::TagNotebook {
 protected:
  // The fault VFS is one shared instance, so a fault that was armed but never hit would otherwise
  // carry over into the next test.
  void SetUp() override { vfs.reset(); }
  void TearDown() override { vfs.reset(); }

  // Opens a copy of the template notebook with its database reached through the fault VFS.
  void open_through_fault_vfs(std::string_view name) {
    // Only copies the notebook, since the connection has to be swapped before the bundle goes into
    // the handle's slot. From then on, every statement on the open notebook passes through the
    // fault VFS.
    bundle = copy_notebook(name);
    auto opened = quillstow::bundle::open(bundle);
    ASSERT_TRUE(opened) << opened.error().message();
    auto conn = db::open_connection(SqliteFaultVfs::uri(opened->root / "notebook.db"));
    ASSERT_TRUE(conn) << conn.error().message();
    opened->connection = std::move(*conn);
    handle->lock_active().slot().emplace(std::move(*opened));
    root = cli("SELECT id FROM nodes WHERE parent_id IS NULL;");
    // The shell ends its output with a newline, which must not become part of the id.
    root.pop_back();
  }

  // The next commit after the "tag" row of `item_key` is deleted fails writing the WAL.
  void fail_commit_after_deleting(const std::string& item_key) {
    // The function is registered on the notebook's own connection, the only one where the trigger
    // below can call it. The lambda captures nothing because SQLite takes a plain function
    // pointer, hence the lookup of the VFS through instance().
    with_db([&](const sqlite::Database& db) {
      ASSERT_EQ(sqlite3_create_function(
                    db.handle(), "qs_fail_next_wal_write", 0, SQLITE_UTF8, nullptr,
                    [](sqlite3_context* ctx, int, sqlite3_value**) {
                      // Armed from inside the transaction that deletes the row, so the commits of
                      // items handled earlier are already through. One failure is enough to lose
                      // this commit, and later items write normally again.
                      SqliteFaultVfs::instance().fail_next(Op::Write, 1, SQLITE_IOERR_WRITE, Target::Wal);
                      sqlite3_result_null(ctx);
                    },
                    nullptr, nullptr),
                SQLITE_OK);
    });
    // A TEMP trigger belongs to this connection and is not stored in the notebook file, so the
    // sqlite3 shell can still read the database without knowing the function.
    exec(
        "CREATE TEMP TRIGGER fail_write AFTER DELETE ON main.search_index "
        "WHEN OLD.source_kind = 'tag' AND OLD.source_id = '" +
        item_key +
        "' "
        "BEGIN SELECT qs_fail_next_wal_write(); END;");
  }

  // Leaves the connection lock poisoned, as a holder that failed half-way does.
  void poison_connection() {
    // The exception has to leave the inner block while `guard` is alive: the guard is then
    // destroyed during unwinding, which marks the lock as poisoned. Returning normally would just
    // release it.
    auto active = handle->lock_active();
    try {
      auto guard = db::lock_connection(*active->database());
      ASSERT_TRUE(guard);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  // Takes the active lock itself. A test that already holds lock_active() calls purge_items
  // directly instead.
  void purge(const std::vector<tags::ItemRef>& items) {
    auto active = handle->lock_active();
    purge_items(*active, items);
  }

  // What is left of the items' tags, metadata and their search rows.
  std::string leftovers(const std::string& ids_sql) {
    // `ids_sql` goes inside IN (...), so it may be a quoted id or a whole SELECT. Index rows are
    // keyed "kind:id" for tags and "kind:id#key" for metadata; taking 36 characters after the
    // first colon yields the bare id in both cases, so "node:<id>#place" counts for <id>.
    return cli("SELECT 'item_tags', count(*) FROM item_tags WHERE source_id IN (" + ids_sql +
               ");"
               "SELECT 'item_meta', count(*) FROM item_meta WHERE source_id IN (" +
               ids_sql +
               ");"
               "SELECT 'index', count(*) FROM search_index WHERE source_kind IN ('tag', 'meta') AND "
               "substr(source_id, instr(source_id, ':') + 1, 36) IN (" +
               ids_sql + ");");
  }

  SqliteFaultVfs& vfs = SqliteFaultVfs::instance();
};

// Deleting a tag removes its stored rows first and then reindexes each former carrier on its own,
// so one failed index write neither undoes the deletion nor stops the remaining carriers.
TEST_F(TagPurge, DeleteTagCountsACarrierWhoseIndexWriteFailed) {
  open_through_fault_vfs("Faults.quillstow");
  const std::string b1 = item_id('a', 1), b2 = item_id('a', 2), b3 = item_id('a', 3);
  for (const std::string& id : {b1, b2, b3}) node(id, "page", root, "B");
  const std::string x = tag("Doomed");
  for (const std::string& id : {b1, b2, b3}) apply(x, "node", id);
  fail_commit_after_deleting("node:" + b2);
  captured.clear();

  // The reply is still "ok" because the tag itself is gone; the failed carrier shows up only in
  // the events and the counts.
  EXPECT_EQ(text_of(delete_tag(*handle, {x})), "ok");
  EXPECT_EQ(vfs.failures(Op::Write), 1);
  // `carriers` counts the items reindexed successfully, not all that carried the tag: of three, b1
  // and b3 give carriers=2 and b2 gives reindex_failed=1. The failure event comes before the
  // closing one.
  EXPECT_EQ(tag_events(),
            (Lines{
                kTagFailed + "tag_deleted tag_id=" + x + " reason=carrier_reindex_failed remaining=1",
                kTagDone + "tag_deleted tag_id=" + x + " carriers=2 reindex_failed=1",
            }));
  // The failed carrier keeps its row until its tags change again; the others lost theirs.
  EXPECT_EQ(cli("SELECT source_id || '|' || text FROM search_index WHERE source_kind = 'tag';"),
            "node:" + b2 + "|Doomed\n");
  EXPECT_EQ(cli("SELECT count(*) FROM item_tags; SELECT count(*) FROM tags;"), "0\n0\n");
}

// The carriers of a merge are the union of both tags' items. An item with both tags must appear in
// it once, or its index row would be written twice.
TEST_F(TagPurge, MergeReindexesAnItemCarryingBothTagsOnce) {
  open_tags();
  const std::string both = item_id('a', 1), loser_only = item_id('a', 2), winner_only = item_id('a', 3);
  for (const std::string& id : {both, loser_only, winner_only}) node(id, "page", root, "M");
  const std::string loser = tag("Loser");
  const std::string winner = tag("Winner");
  apply(loser, "node", both);
  apply(winner, "node", both);
  apply(loser, "node", loser_only);
  apply(winner, "node", winner_only);
  // Logs each insert of a tag row in the index. Created after the setup, so the writes made by
  // apply() are not counted.
  exec(
      "CREATE TEMP TABLE writes(source_id TEXT);"
      "CREATE TEMP TRIGGER count_writes AFTER INSERT ON main.search_index WHEN NEW.source_kind = 'tag' "
      "BEGIN INSERT INTO writes VALUES (NEW.source_id); END;");
  captured.clear();

  auto merged = merge_tags(*handle, {loser, winner});
  ASSERT_TRUE(merged) << merged.error();
  // `loser_only` is the one application moved to the winner, and `both` is the one dropped, since
  // it already had the winner. No aliases exist, so the last two counts are 0.
  EXPECT_EQ(*merged, (tags::MergeCounts{1, 1, 0, 0}));
  std::string writes;
  // The TEMP table is visible only on this connection, so the shell cannot be used to read it.
  with_db([&](const sqlite::Database& db) {
    auto r = db.query_value<std::string>(
        "SELECT group_concat(source_id || '=' || n, ' ') FROM "
        "(SELECT source_id, count(*) AS n FROM temp.writes GROUP BY source_id ORDER BY source_id)");
    ASSERT_TRUE(r);
    writes = *r;
  });
  EXPECT_EQ(writes, "node:" + both + "=1 node:" + loser_only + "=1 node:" + winner_only + "=1");
  EXPECT_EQ(tag_events(),
            (Lines{kTagDone + "tag_merged winner_id=" + winner + " loser_id=" + loser +
                   " applications_repointed=1 duplicate_applications_dropped=1 aliases_repointed=0 "
                   "redundant_aliases_dropped=0 carriers=3 reindex_failed=0"}));
  EXPECT_EQ(cli("SELECT group_concat(text, ',') FROM search_index WHERE source_kind = 'tag';"),
            "Winner,Winner,Winner\n");
}

// The index holds one tag row per item, however many tags it has, and one row per metadata key.
// Red and Blue therefore share a row and "Place" has its own: two tags and one metadata entry make
// two index rows.
TEST_F(TagPurge, ADeletedRowTakesItsTagsMetadataAndIndexRowsWithIt) {
  open_tags();
  const std::string page = item_id('a', 1);
  node(page, "page", root, "P");
  table(1, page, 2);
  const std::string carrying = item_id('d', 100), bare = item_id('d', 101);
  apply(tag("Red"), "dataset_row", carrying);
  apply(tag("Blue"), "dataset_row", carrying);
  set_text("dataset_row", carrying, "Place", "Oslo");
  EXPECT_EQ(leftovers("'" + carrying + "'"), "item_tags|2\nitem_meta|1\nindex|2\n");
  captured.clear();

  // The row is deleted first and purged afterwards, by id alone. The second row carries nothing,
  // so its purge deletes nothing and emits no event, which is why a single event is expected for
  // two purges.
  for (const std::string& id : {carrying, bare}) {
    with_db([&](const sqlite::Database& db) {
      auto deleted = localdb::delete_row(db, id);
      ASSERT_TRUE(deleted) << deleted.error().message();
    });
    purge({{"dataset_row", id}});
  }
  EXPECT_EQ(tag_events(), (Lines{kTagDone + "tag_items_purged items=1 tag_rows=2 meta_rows=1 index_rows=2"}));
  EXPECT_EQ(leftovers("'" + carrying + "'"), "item_tags|0\nitem_meta|0\nindex|0\n");
}

// Follows the order a subtree deletion needs: list the items while the pages still exist, delete
// the nodes, then purge from the list.
TEST_F(TagPurge, ADeletedSubtreeTakesEveryItemOnItsPages) {
  open_tags();
  // A group of 905 pages, so the page ids take two statements each; the table sits on the last.
  const std::string group = item_id('a', 1), outside = item_id('a', 2);
  node(group, "group", root, "G");
  node(outside, "page", root, "Outside");
  exec(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 905) "
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "SELECT printf('e0000000-0000-4000-8000-%012x', i), 'page', '" +
      group +
      "', 'Page ' || i, "
      "printf('%08x', i), 1000, 1000 FROM c;");
  // With the table on the last page, its instance, dataset and rows are found only if the second
  // batch of page ids is queried too.
  const std::string last = item_id('e', 905);
  table(1, last, 3);
  const std::string t = tag("Kept");
  apply(t, "node", group);
  apply(t, "node", item_id('e', 1));
  apply(t, "instance", item_id('b', 1));
  apply(t, "dataset", item_id('c', 1));
  apply(t, "dataset_row", item_id('d', 102));
  apply(t, "node", outside);
  set_text("dataset_row", item_id('d', 100), "Note", "first row");
  set_text("instance", item_id('b', 1), "Camera", "Leica");
  // This query reads `nodes` and `dataset_rows`, so it is useful only before the deletion; the
  // final checks look at the whole tables instead.
  const std::string subtree_ids = "SELECT id FROM nodes WHERE id = '" + group + "' OR parent_id = '" + group +
                                  "' UNION SELECT '" + item_id('b', 1) + "' UNION SELECT '" +
                                  item_id('c', 1) + "' UNION SELECT id FROM dataset_rows";
  // Five tagged items lie in the subtree: the group, the first page, the instance, the dataset and
  // one row. Each has one tag row in the index, and the two metadata entries add two more, giving
  // 7. The tag on `outside` is not counted.
  EXPECT_EQ(leftovers(subtree_ids), "item_tags|5\nitem_meta|2\nindex|7\n");

  std::vector<std::string> node_ids{group}, page_ids;
  for (unsigned i = 1; i <= 905; ++i) page_ids.push_back(item_id('e', i));
  node_ids.insert(node_ids.end(), page_ids.begin(), page_ids.end());
  std::vector<tags::ItemRef> items;
  {
    auto active = handle->lock_active();
    // The arguments name only nodes and pages. The instance, dataset and row ids must be read from
    // the database, so this has to run before the DELETE.
    items = purge_page_index(*active, node_ids, page_ids);
  }
  // 906 nodes (the group and 905 pages), one instance, one dataset and three rows make 911, the
  // `items` count in the event below.
  ASSERT_EQ(items.size(), 906u + 1 + 1 + 3);
  for (const tags::ItemRef& want : std::vector<tags::ItemRef>{{"node", group},
                                                              {"node", last},
                                                              {"instance", item_id('b', 1)},
                                                              {"dataset", item_id('c', 1)},
                                                              {"dataset_row", item_id('d', 100)},
                                                              {"dataset_row", item_id('d', 102)}}) {
    EXPECT_NE(std::find(items.begin(), items.end(), want), items.end())
        << want.source_kind << " " << want.source_id;
  }
  exec("DELETE FROM nodes WHERE id = '" + group + "';");
  captured.clear();
  purge(items);

  EXPECT_EQ(tag_events(),
            (Lines{kTagDone + "tag_items_purged items=911 tag_rows=5 meta_rows=2 index_rows=7"}));
  // The outside page carries the same tag and keeps both its application and its index row,
  // because the purge goes by item and not by tag.
  EXPECT_EQ(cli("SELECT source_kind || ':' || source_id FROM item_tags;"
                "SELECT count(*) FROM item_meta;"
                "SELECT source_id FROM search_index WHERE source_kind IN ('tag', 'meta');"),
            "node:" + outside + "\n0\nnode:" + outside + "\n");
}

// The instance and dataset refs come straight from the arguments, and only the row refs need a
// query. A failed query therefore shortens the list instead of emptying it.
TEST_F(TagPurge, InstanceListKeepsTheInstanceAndItsTableWhenTheRowsCannotBeRead) {
  open_through_fault_vfs("Rows.quillstow");
  const std::string page = item_id('a', 1);
  node(page, "page", root, "P");
  table(1, page, 2);
  const std::vector<tags::ItemRef> head{{"instance", item_id('b', 1)}, {"dataset", item_id('c', 1)}};
  auto list = [&] {
    auto active = handle->lock_active();
    return purge_instance_index(*active, item_id('b', 1), item_id('c', 1));
  };
  std::vector<tags::ItemRef> whole = head;
  whole.push_back({"dataset_row", item_id('d', 100)});
  whole.push_back({"dataset_row", item_id('d', 101)});
  EXPECT_EQ(list(), whole);
  {
    // No instance with this id exists, yet it is listed, as nothing is looked up for it. Without a
    // dataset id there are no rows to add.
    auto active = handle->lock_active();
    EXPECT_EQ(purge_instance_index(*active, item_id('b', 9), std::nullopt),
              (std::vector<tags::ItemRef>{{"instance", item_id('b', 9)}}));
  }

  // Another writer makes the connection's cached pages stale, so the row query must read the file.
  cli("UPDATE nodes SET name = 'changed' WHERE id = '" + page + "';");
  // A count this large keeps the fault armed for the whole query, so a repeated read cannot
  // succeed either.
  vfs.fail_next(Op::Read, 1000, SQLITE_IOERR_READ);
  EXPECT_EQ(list(), head);
  // Confirms that the short list came from a read error and not from a query that happened to find
  // no rows.
  EXPECT_GT(vfs.failures(Op::Read), 0);
}

// The purge deletes tags, metadata and index rows in one transaction, so a failed commit leaves
// all three as they were.
TEST_F(TagPurge, AFailedStorePurgeDeletesNothing) {
  open_through_fault_vfs("StoreFault.quillstow");
  const std::string page = item_id('a', 1);
  node(page, "page", root, "P");
  apply(tag("Red"), "node", page);
  const std::string before = leftovers("'" + page + "'");
  captured.clear();
  vfs.fail_next(Op::Write, 1, SQLITE_IOERR_WRITE, Target::Wal);
  purge({{"node", page}});
  EXPECT_EQ(tag_events(), (Lines{kTagFailed + "tag_items_purged items=1 reason=purge_failed"}));
  EXPECT_EQ(leftovers("'" + page + "'"), before);
  // Pins the starting counts, so that the comparison above cannot pass on two empty results.
  EXPECT_EQ(before, "item_tags|1\nitem_meta|0\nindex|1\n");
}

TEST_F(TagPurge, ReadOnlyOrUnavailableNotebookPurgesNothing) {
  open_tags("Newer.quillstow");
  const std::string page = item_id('a', 1);
  node(page, "page", root, "P");
  const std::string red = tag("Red");
  apply(red, "node", page);
  // The notebook is closed while the shell changes its version, and opening it again makes the new
  // value take effect: from here on, writes are refused but reads still work.
  ASSERT_TRUE(shutdown());
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  captured.clear();

  purge({{"node", page}});
  // An empty list is a no-op that reports nothing, even here, so only the first purge leaves an
  // event.
  purge({});
  EXPECT_EQ(tag_events(), (Lines{kTagFailed + "tag_items_purged items=1 reason=purge_conn_failed"}));
  EXPECT_EQ(leftovers("'" + page + "'"), "item_tags|1\nitem_meta|0\nindex|1\n");
  {
    // Working out the item's scope only reads, so it succeeds on this notebook and the failure
    // comes at the index write. With a poisoned lock the same call already stops at
    // ResolveScopeFailed.
    auto active = handle->lock_active();
    EXPECT_EQ(reindex_tag_scope(*active->database(), "node", page),
              std::unexpected(ReindexFailure::IndexWriteFailed));
    EXPECT_EQ(reindex_meta_scope(*active->database(), "node", page, "place"),
              std::unexpected(ReindexFailure::IndexWriteFailed));
    // Must come after the reindex calls, which dereference the database that this removes.
    test::drop_database(active.slot());
    const std::vector<tags::ItemRef> one{{"node", page}};
    EXPECT_EQ(purge_item_tags_and_meta(*active, one), std::unexpected(PurgeFailure::ConnFailed));
    // The empty list is answered before the connection is needed: success with zero counts,
    // although there is no database.
    EXPECT_EQ(purge_item_tags_and_meta(*active, {}), PurgeOutcome{});
    EXPECT_EQ(purge_page_index(*active, std::vector<std::string>{page}, {}), std::vector<tags::ItemRef>{});
  }
}

TEST_F(TagPurge, APoisonedConnectionLockStopsEveryStepQuietly) {
  open_tags();
  const std::string page = item_id('a', 1);
  node(page, "page", root, "P");
  const std::string red = tag("Red");
  apply(red, "node", page);
  // Poisoned only after the setup, which needs a working connection.
  poison_connection();
  captured.clear();

  const std::string poisoned =
      "sqlite error: connection mutex poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(text_of(apply_tag(*handle, {red, "node", page})), poisoned);
  EXPECT_EQ(text_of(delete_tag(*handle, {red})), poisoned);
  EXPECT_EQ(text_of(list_all_tags(*handle)), poisoned);
  // Held to the end of the test because `store` refers into it. The helpers that take this lock
  // themselves are not used from here on.
  auto active = handle->lock_active();
  const NotebookConnection& store = *active->database();
  EXPECT_EQ(carriers_of_tag(store, red), std::vector<tags::ItemRef>{});
  EXPECT_EQ(reindex_tag_scope(store, "node", page), std::unexpected(ReindexFailure::ResolveScopeFailed));
  // The counts are reindexed carriers, then failed ones: the only carrier cannot be reindexed,
  // giving 0 and 1.
  EXPECT_EQ(report_reindex_failed(store, "tag_renamed", red, std::vector<tags::ItemRef>{{"node", page}}),
            (CarrierCounts{0, 1}));
  EXPECT_EQ(purge_instance_index(*active, item_id('b', 1), item_id('c', 1)),
            (std::vector<tags::ItemRef>{{"instance", item_id('b', 1)}, {"dataset", item_id('c', 1)}}));
  // Unlike the instance list, the page list comes back empty when it cannot be read, without even
  // the node ids it was given.
  EXPECT_EQ(purge_page_index(*active, std::vector<std::string>{page}, {}), std::vector<tags::ItemRef>{});
  purge_items(*active, std::vector<tags::ItemRef>{{"node", page}});
  // Of all the calls above, only the carrier report and the purge emit an event. The others show
  // the failure in their return value alone.
  EXPECT_EQ(tag_events(),
            (Lines{
                kTagFailed + "tag_renamed tag_id=" + red + " reason=carrier_reindex_failed remaining=1",
                kTagFailed + "tag_items_purged items=1 reason=purge_conn_failed",
            }));
}

// Reindexing rebuilds an item's index row from the stored tags or metadata. When nothing is
// stored, the old row is removed and the call still succeeds.
TEST_F(TagPurge, ReindexingFollowsWhatIsStoredNow) {
  open_tags();
  const std::string page = item_id('a', 1);
  node(page, "page", root, "P");
  set_text("node", page, "Place", "Oslo");
  set_text("node", page, "Camera", "Leica");
  // Rows left behind by an item that is gone, or of the kind no item has any more.
  exec(
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES "
      "('tag', 'node:gone', 'x', 'tag', 'Old'), ('tag', 'canvas:c1', 'x', 'tag', 'Old'), "
      "('meta', 'canvas:c1#place', 'x', 'meta', 'Old');");
  // Makes both metadata rows wrong, so that a rewritten row can be told from an untouched one.
  exec("UPDATE search_index SET text = 'stale' WHERE source_kind = 'meta';");
  auto active = handle->lock_active();
  const NotebookConnection& store = *active->database();
  EXPECT_TRUE(reindex_tag_scope(store, "node", "gone"));
  EXPECT_TRUE(reindex_tag_scope(store, "canvas", "c1"));
  EXPECT_TRUE(reindex_meta_scope(store, "canvas", "c1", "place"));
  // Only the named key is rewritten.
  EXPECT_TRUE(reindex_meta_scope(store, "node", page, "place"));
  // No tag rows remain, and the "canvas" metadata row is gone. "place" has its stored value "Oslo"
  // back, while "camera" stays stale because its key was not named.
  EXPECT_EQ(cli("SELECT source_kind || '|' || source_id || '|' || text FROM search_index "
                "WHERE source_kind IN ('tag', 'meta') ORDER BY source_id;"),
            "meta|node:" + page + "#camera|stale\nmeta|node:" + page + "#place|Oslo\n");
  EXPECT_EQ(failure_word(ReindexFailure::ExtractFailed), "extract_failed");
}

}  // namespace
}  // namespace quillstow::tag_dispatch
