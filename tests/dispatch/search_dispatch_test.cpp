/*
 * Checks a full rebuild of the search index on real notebook files, from the call's answer to what
 * stays on disk. Typically a test opens a prepared copy, clears the captured events, calls
 * `rebuild_search_index`, and then checks its row count or error, the events, the maintenance gate
 * and the backfill marker. Index contents are read back through the sqlite3 shell, so the verdict
 * does not rest on the code under test.
 */
#include "dispatch/search_dispatch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "dispatch/backfill_marker.hpp"
#include "dispatch/open_maintenance.hpp"
#include "dispatch_fixture.hpp"
#include "seams/dispatch_seams.hpp"

namespace quillstow::search_dispatch {
namespace {

using test::bundle_cli;
using test::Lines;
namespace fs = std::filesystem;

// A missing notebook, a read-only one, a dropped database and a failed refill all record this same
// line; only the returned error tells them apart.
constexpr const char* kFailed =
    "quillstow.search_mutation_failed search_index_failed source_kind=<maintenance> source_id=<rebuild> "
    "reason=rebuild_failed";

class Rebuild : public test::OpenNotebookTest {
 protected:
  // A closed copy of the template with every kind of content (tests/dispatch/fixtures/content.sql).
  fs::path content_notebook(std::string_view name) {
    const fs::path p = copy_notebook(name);
    bundle_cli(p, test::read_file(test::source_dir() / "tests/dispatch/fixtures/content.sql"));
    return p;
  }
  // Runs `sql` on the open notebook's own connection.
  bool exec_open(const std::string& sql) {
    // Needs an open notebook, since the active slot is dereferenced at once. Both locks end with
    // this function, so a rebuild called next does not find them held.
    auto active = handle->lock_active();
    auto guard = db::lock_connection(*active->database());
    if (!guard) return false;
    auto r = (*guard)->exec(sql);
    EXPECT_TRUE(r) << r.error().message;
    return r.has_value();
  }
  // What the sqlite3 shell finds when it sets the independently derived rows against the index.
  static std::string judge(const fs::path& p) {
    // EXCEPT runs in both directions, so an empty answer means the two sets of rows are equal. It
    // compares distinct rows, so a row indexed twice is not reported.
    const std::string view = test::read_file(test::source_dir() / "tests/search/backfill/expected_rows.sql");
    return bundle_cli(
        p, view +
               "SELECT 'missing', * FROM (SELECT * FROM expected_rows EXCEPT "
               "  SELECT source_kind, source_id, scope, field, text FROM search_index);"
               "SELECT 'extra', * FROM (SELECT source_kind, source_id, scope, field, text FROM search_index "
               "  EXCEPT SELECT * FROM expected_rows);");
  }
  static std::string expected_count(const fs::path& p) {
    const std::string view = test::read_file(test::source_dir() / "tests/search/backfill/expected_rows.sql");
    return bundle_cli(p, view + "SELECT count(*) FROM expected_rows;");
  }
};

TEST_F(Rebuild, RefillsExactlyTheRowsTheSourcesGiveAndCountsOrphanedTags) {
  const fs::path p = content_notebook("Content.quillstow");
  ASSERT_TRUE(open(p));
  // Damage the index in ways only a rebuild mends: a stale row, a missing row.
  ASSERT_TRUE(
      exec_open("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                "VALUES ('node', 'stale', 'stale', 'name', 'stale');"
                "DELETE FROM search_index WHERE source_kind = 'calendar_event';"));
  captured.clear();

  auto r = rebuild_search_index(*handle);
  ASSERT_TRUE(r) << r.error();
  // The shell ends its answer with a newline, hence the one added to the count.
  EXPECT_EQ(std::to_string(*r) + "\n", expected_count(p));
  // Keeps the comparison above from passing on a fixture that yields almost nothing.
  EXPECT_GT(*r, 10u);
  EXPECT_EQ(judge(p), "");
  EXPECT_EQ(search_events(), (Lines{"quillstow.search_mutation search_rebuilt rows=" + std::to_string(*r) +
                                    " skipped_orphans=3"}));
  EXPECT_FALSE(gate_taken());
  EXPECT_FALSE(fs::exists(backfill_marker::path(p)));
  // With rank 1, FTS5 also compares its index with an external content table where there is one,
  // not just its own structures.
  EXPECT_EQ(bundle_cli(p,
                       "INSERT INTO search_index_fts(search_index_fts, rank) VALUES('integrity-check', 1);"
                       "INSERT INTO search_index_trgm(search_index_trgm, rank) VALUES('integrity-check', 1);"
                       "SELECT 'ok';"),
            "ok\n");
}

TEST_F(Rebuild, RefusalsAnswerTheirTextsAndLeaveTheGateFree) {
  EXPECT_EQ(rebuild_search_index(*handle).error(), "no active notebook");
  EXPECT_EQ(search_events(), (Lines{kFailed}));
  EXPECT_FALSE(gate_taken());

  const fs::path newer = copy_notebook("Newer.quillstow");
  // Set before the open: a schema version newer than the program knows still opens, but read-only.
  bundle_cli(newer, "PRAGMA user_version = 19;");
  ASSERT_TRUE(open(newer));
  captured.clear();
  EXPECT_EQ(rebuild_search_index(*handle).error(),
            "notebook bundle is open in read-only mode (forward-compat drift)");
  EXPECT_EQ(search_events(), (Lines{kFailed}));
  // The one row the copy came with is still there, so the refusal came before any clearing.
  EXPECT_EQ(bundle_cli(newer, "SELECT count(*) FROM search_index;"), "1\n");
  EXPECT_FALSE(gate_taken());

  make_open("Unavailable.quillstow");
  // The notebook stays active and only its database goes. The temporary lock ends with this
  // statement, before the rebuild needs the slot.
  test::drop_database(handle->lock_active().slot());
  captured.clear();
  EXPECT_EQ(rebuild_search_index(*handle).error(), "internal: notebook db unavailable");
  EXPECT_EQ(search_events(), (Lines{kFailed}));
  EXPECT_FALSE(gate_taken());
}

TEST_F(Rebuild, AFailingRefillAnswersTheStoreMessageAndTheNextOpenFillsAgain) {
  const fs::path p = content_notebook("Broken.quillstow");
  ASSERT_TRUE(open(p));
  // The refill cannot read this table, after the index was already cleared.
  ASSERT_TRUE(exec_open("ALTER TABLE calendar_events RENAME TO calendar_events_gone;"));
  captured.clear();
  auto r = rebuild_search_index(*handle);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("sqlite error: ")) << r.error();
  EXPECT_NE(r.error().find("calendar_events"), std::string::npos) << r.error();
  EXPECT_EQ(search_events(), (Lines{kFailed}));
  EXPECT_FALSE(gate_taken());
  // The index is incomplete now; the marker says so, and a later open finishes it.
  EXPECT_TRUE(fs::exists(backfill_marker::path(p)));
  // The table must have its old name back before the reopen, or the next fill would fail in the
  // same way.
  ASSERT_TRUE(exec_open("ALTER TABLE calendar_events_gone RENAME TO calendar_events;"));
  ASSERT_TRUE(shutdown());
  ASSERT_TRUE(open(p));
  EXPECT_EQ(judge(p), "");
  EXPECT_FALSE(fs::exists(backfill_marker::path(p)));
}

TEST_F(Rebuild, ASecondRebuildWhileOneRunsIsRefusedWithoutAnEvent) {
  const fs::path p = copy_with_pages("Large.quillstow", 6000);
  ASSERT_TRUE(open(p));
  // Otherwise the loop below could take the open's fill for the rebuild, and that fill's events
  // could land among the captured ones.
  open_maintenance::stop_maintenance(handle->maintenance());  // let the open's own fill finish
  captured.clear();
  std::expected<std::uint64_t, std::string> first;
  // `first` is written on this thread and read only after the join.
  std::thread t([&] { first = rebuild_search_index(*handle); });
  while (!gate_taken()) std::this_thread::yield();
  EXPECT_EQ(rebuild_search_index(*handle).error(), "search maintenance in progress");
  t.join();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 6001u);
  EXPECT_EQ(search_events(), (Lines{"quillstow.search_mutation search_rebuilt rows=6001 skipped_orphans=0"}));
}

TEST_F(Rebuild, ARebuildDuringABackgroundFillStopsItAndFillsTheWholeIndex) {
  const fs::path p = copy_with_pages("Filling.quillstow", 6000);
  ASSERT_TRUE(open(p));
  // Proves the open's fill is still running; without that the test would only repeat a plain
  // rebuild.
  ASSERT_TRUE(gate_taken());
  auto r = rebuild_search_index(*handle);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 6001u);
  // The events were not cleared after the open, so its start line comes first. The stopped fill
  // adds no line of its own, and the rebuild still counts all 6001 rows.
  EXPECT_EQ(search_events(),
            (Lines{"quillstow.search_mutation search_backfill_started volume=6001 mode=background",
                   "quillstow.search_mutation search_rebuilt rows=6001 skipped_orphans=0"}));
  EXPECT_EQ(bundle_cli(p, "SELECT count(*) FROM search_index;"), "6001\n");
  EXPECT_FALSE(fs::exists(backfill_marker::path(p)));
}

}  // namespace
}  // namespace quillstow::search_dispatch
