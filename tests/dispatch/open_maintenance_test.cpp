/*
 * These tests check the search index fill that opening a notebook may start, and how it ends. An
 * empty index is filled inside the open up to 5000 rows and on a background thread above that,
 * with a gate marking a run in progress and a marker file remembering an unfinished one. Shutting
 * down, switching notebooks or destroying the handle must stop the thread before the notebook is
 * released. The evidence is the captured event lines, the row count read from outside, the lock,
 * the gate and the marker.
 */
#include "dispatch/open_maintenance.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>

#include "dispatch/backfill_marker.hpp"
#include "dispatch_fixture.hpp"
#include "seams/dispatch_seams.hpp"

namespace quillstow::open_maintenance {
namespace {

using test::bundle_cli;
using test::Lines;
using test::lock_is_free;
namespace fs = std::filesystem;

// The volume is one more than the number of pages asked for, because the notebook already holds
// its root node: 4999 pages give volume=5000.
std::string started(std::uint64_t volume, std::string_view mode) {
  return "quillstow.search_mutation search_backfill_started volume=" + std::to_string(volume) +
         " mode=" + std::string(mode);
}
std::string completed(std::uint64_t rows, std::string_view mode) {
  return "quillstow.search_mutation search_backfill_completed rows=" + std::to_string(rows) +
         " skipped_orphans=0 mode=" + std::string(mode);
}

class OpenMaintenance : public test::OpenNotebookTest {
 public:
  static std::string index_count(const fs::path& p) {
    return bundle_cli(p, "SELECT count(*) FROM search_index;");
  }
  // A missing WAL file counts as size 0, so a notebook without one can still be compared before
  // and after.
  static std::uintmax_t wal_size(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p / "notebook.db-wal", ec);
    return ec ? 0 : n;
  }

 protected:
  fs::path make_notebook(std::string_view name, unsigned pages, std::string_view extra_sql = "") {
    const fs::path p = copy_with_pages(name, pages, extra_sql);
    // Drops whatever was logged while the copy was prepared, so the tests compare only events from
    // their own opens.
    captured.clear();
    return p;
  }
  // Waits for the background fill to end by itself (no cancel).
  void wait_for_fill() { stop_maintenance(handle->maintenance()); }
};

TEST_F(OpenMaintenance, AFillOfExactlyTheLimitRunsInsideTheOpen) {
  // 4999 pages and the root make 5000 rows, the last volume that is still filled inline. No
  // waiting is needed: the rows are there and the gate is free when open returns.
  const fs::path p = make_notebook("Small.quillstow", 4999);
  ASSERT_TRUE(open(p));
  EXPECT_EQ(search_events(), (Lines{started(5000, "inline"), completed(5000, "inline")}));
  EXPECT_EQ(index_count(p), "5000\n");
  EXPECT_FALSE(gate_taken());
  EXPECT_FALSE(fs::exists(backfill_marker::path(p)));
}

TEST_F(OpenMaintenance, AFillOverTheLimitRunsInTheBackgroundAfterTheOpen) {
  const fs::path p = make_notebook("Large.quillstow", 5000);
  ASSERT_TRUE(open(p));
  const Lines events =
      test::event_lines(captured, {"quillstow.bundle_lifecycle", "quillstow.search_mutation"});
  // Stops the test before the fixed positions 1 and 2 are read from a list that is too short.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1], "quillstow.bundle_lifecycle notebook_opened created=false seeded=false");
  // Comes after notebook_opened, so the notebook is reported open before its fill is announced.
  EXPECT_EQ(events[2], started(5001, "background"));
  wait_for_fill();
  EXPECT_EQ(search_events(), (Lines{started(5001, "background"), completed(5001, "background")}));
  // Read only after the wait, since the background thread could still be adding rows before it.
  EXPECT_EQ(index_count(p), "5001\n");
  EXPECT_FALSE(gate_taken());
  EXPECT_FALSE(fs::exists(backfill_marker::path(p)));
}

TEST_F(OpenMaintenance, AnIndexWithAnyRowIsNotFilled) {
  // A single made-up row is enough to make the index non-empty. The count staying at 1 with 10
  // pages present shows that the test is for emptiness, not for completeness.
  const std::string keep_one =
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) "
      "VALUES ('node', 'x', 'x', 'name', 'x');";
  const fs::path small = make_notebook("OneRow.quillstow", 10, keep_one);
  ASSERT_TRUE(open(small));
  EXPECT_EQ(search_events(), Lines{});
  EXPECT_EQ(index_count(small), "1\n");

  // The same rule above the background limit: 6000 pages would need a thread, yet no event appears
  // and the gate stays free. Making this copy also clears the events of the first open.
  const fs::path large = make_notebook("LargeOneRow.quillstow", 6000, keep_one);
  ASSERT_TRUE(open(large));
  EXPECT_EQ(search_events(), Lines{});
  EXPECT_FALSE(gate_taken());
}

TEST_F(OpenMaintenance, AReadOnlyNotebookStartsAndFailsAtTheFirstStage) {
  // The raised user_version makes the notebook open read-only. The open itself still succeeds; the
  // fill is announced, fails on its first write, and leaves no rows, no marker and a free gate
  // behind.
  const fs::path p = make_notebook("Newer.quillstow", 3, "PRAGMA user_version = 19;");
  ASSERT_TRUE(open(p));
  EXPECT_EQ(
      search_events(),
      (Lines{started(4, "inline"),
             "quillstow.search_mutation_failed search_index_failed source_kind=node source_id=<backfill> "
             "reason=backfill_step_failed"}));
  EXPECT_EQ(index_count(p), "0\n");
  EXPECT_FALSE(fs::exists(backfill_marker::path(p)));
  EXPECT_FALSE(gate_taken());
}

TEST_F(OpenMaintenance, ADamagedTrigramTableIsRebuilt) {
  const fs::path p = copy_notebook("Damaged.quillstow");
  // The FTS5 'delete' command removes one row's entries from the trigram index while the row stays
  // in search_index, so the two no longer agree.
  bundle_cli(p,
             "INSERT INTO search_index_trgm(search_index_trgm, rowid, text) "
             "SELECT 'delete', id, text FROM search_index LIMIT 1;");
  // Proves that the damage is real before the repair is tested. Rank 1 makes FTS5 compare the
  // index with its content table, and stderr is merged in so the message can be searched.
  const auto damaged =
      test::run("sqlite3 -batch " + test::shell_quote((p / "notebook.db").string()) + " 2>&1",
                "INSERT INTO search_index_trgm(search_index_trgm, rank) VALUES('integrity-check', 1);");
  ASSERT_NE(damaged.exit_code, 0);
  EXPECT_NE(damaged.out.find("malformed"), std::string::npos) << damaged.out;
  captured.clear();
  ASSERT_TRUE(open(p));
  EXPECT_EQ(search_events(),
            (Lines{"quillstow.search_mutation search_integrity_repaired table=search_index_trgm"}));
  // Closes the notebook first, so that the outside checks look at what the repair left on disk.
  ASSERT_TRUE(shutdown());
  EXPECT_EQ(bundle_cli(p,
                       "INSERT INTO search_index_fts(search_index_fts, rank) VALUES('integrity-check', 1);"
                       "INSERT INTO search_index_trgm(search_index_trgm, rank) VALUES('integrity-check', 1);"
                       "SELECT 'ok';"),
            "ok\n");
}

// Everything a closed notebook must show: nobody writes to it any more.
void expect_left_alone(const fs::path& p) {
  EXPECT_TRUE(lock_is_free(p));
  // Samples taken once the lock is free. The row count shows added rows, and the WAL size also
  // shows writes that leave the count alone.
  const std::string rows = OpenMaintenance::index_count(p);
  const std::uintmax_t wal = OpenMaintenance::wal_size(p);
  // An absence has no event to wait for: a second is far longer than a fill batch takes.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(OpenMaintenance::index_count(p), rows);
  EXPECT_EQ(OpenMaintenance::wal_size(p), wal);
}

TEST_F(OpenMaintenance, ShutdownMidFillEndsTheThreadAndTheNextOpenFinishesTheFill) {
  const fs::path p = make_notebook("Busy.quillstow", 7000);
  ASSERT_TRUE(open(p));
  // With 7001 rows the fill must still be running here; if it had already ended, the rest of the
  // test would prove nothing about cancelling.
  ASSERT_TRUE(gate_taken());
  EXPECT_TRUE(notebook_state::record_shutdown(*handle, {true, 0, false}));
  // Checked straight after the shutdown with no wait, because record_shutdown must not return
  // while the fill still holds the gate.
  EXPECT_FALSE(gate_taken());
  expect_left_alone(p);
  // There is a start and no completion, since a cancelled fill is not reported as completed.
  EXPECT_EQ(search_events(), (Lines{started(7001, "background")}));
  const std::string partial = index_count(p);
  EXPECT_LT(std::stoul(partial), 7001u);

  // The cancelled fill left its place behind; the next open takes it up from there.
  auto marker = backfill_marker::read(p);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->stage, 0u);
  captured.clear();
  ASSERT_TRUE(open(p));
  wait_for_fill();
  const Lines events = search_events();
  ASSERT_EQ(events.size(), 2u);
  // The second run announces the full volume of 7001 again, even though part of the rows are
  // already in the index.
  EXPECT_EQ(events[0], started(7001, "background"));
  // Only the start of the line is compared, because the number after rows= depends on where the
  // first run was stopped.
  EXPECT_TRUE(events[1].starts_with("quillstow.search_mutation search_backfill_completed rows="))
      << events[1];
  // Exactly 7001 rows shows that resuming neither skipped a row nor added one twice.
  EXPECT_EQ(index_count(p), "7001\n");
  EXPECT_FALSE(fs::exists(backfill_marker::path(p)));
}

TEST_F(OpenMaintenance, SwitchingMidFillStopsTheFillBeforeTheOtherNotebookOpens) {
  const fs::path busy = make_notebook("Busy.quillstow", 7000);
  const fs::path other = make_notebook("Other.quillstow", 2);
  ASSERT_TRUE(open(busy));
  ASSERT_TRUE(open(other));
  expect_left_alone(busy);
  // The order matters: the first fill has no completion line, and the small notebook's 3 rows are
  // filled inline after it, so the gate was free again by then.
  EXPECT_EQ(search_events(),
            (Lines{started(7001, "background"), started(3, "inline"), completed(3, "inline")}));
  EXPECT_EQ(open_root(), fs::canonical(other));
}

TEST_F(OpenMaintenance, DestroyingTheHandleMidFillJoinsTheThread) {
  const fs::path p = make_notebook("Busy.quillstow", 7000);
  ASSERT_TRUE(open(p));
  // No shutdown is called, so the destructor alone has to cancel and join the fill; a std::thread
  // destroyed while joinable would end the process.
  handle.reset();
  expect_left_alone(p);
  EXPECT_EQ(search_events(), (Lines{started(7001, "background")}));
}

TEST_F(OpenMaintenance, TwoLargeOpensTogetherLeaveNoThreadOnTheLoser) {
  const fs::path a = make_notebook("A.quillstow", 6000);
  const fs::path b = make_notebook("B.quillstow", 6000);
  // Releases both threads together so that the opens overlap. Either may win, so the test finds
  // out afterwards which notebook stayed open.
  std::barrier start(2);
  std::thread ta([&] {
    start.arrive_and_wait();
    EXPECT_TRUE(open(a));
  });
  std::thread tb([&] {
    start.arrive_and_wait();
    EXPECT_TRUE(open(b));
  });
  ta.join();
  tb.join();
  const fs::path winner = open_root();
  // open_root gives a canonical path, so the comparison needs the canonical form of a.
  const fs::path loser = winner == fs::canonical(a) ? b : a;
  expect_left_alone(loser);
  EXPECT_FALSE(lock_is_free(winner));
}

TEST_F(OpenMaintenance, AGateTakenByAnotherRunSkipsMaintenance) {
  const fs::path p = make_notebook("Gated.quillstow", 3);
  // The test takes the gate itself to stand in for another run. The open must still succeed, but
  // without filling the index or waiting for the gate.
  ASSERT_TRUE(try_begin_maintenance(handle->maintenance()));
  ASSERT_TRUE(open(p));
  EXPECT_EQ(search_events(), Lines{});
  EXPECT_EQ(index_count(p), "0\n");
  // The skipped run must not release a gate it did not take, so the test gives it back here.
  end_maintenance(handle->maintenance());
}

TEST_F(OpenMaintenance, AThreadThatCannotStartReleasesTheGate) {
  const fs::path p = make_notebook("NoThread.quillstow", 5000);
  handle.reset();
  // The starter is fixed when the handle is built, hence the new handle. It throws the error that
  // std::thread itself raises when the system has no thread to give.
  handle.emplace(registry, NotebookHandleOptions{.thread_starter = [](std::function<void()>) -> std::thread {
                   throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                 }});
  auto opened = open(p);
  // A fill that cannot start is reported as an event and does not fail the open.
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(
      search_events(),
      (Lines{started(5001, "background"),
             "quillstow.search_mutation_failed search_index_failed source_kind=node source_id=<backfill> "
             "reason=backfill_step_failed"}));
  EXPECT_FALSE(gate_taken());
  // No half-made thread may be left in the handle, where a later stop would try to join it.
  EXPECT_FALSE(handle->maintenance().thread.joinable());
  // The marker stays: the next open tries again.
  EXPECT_TRUE(fs::exists(backfill_marker::path(p)));
  ASSERT_TRUE(shutdown());
  // The next open, by a handle whose threads start, tries again.
  handle.reset();
  handle.emplace(registry);
  captured.clear();
  ASSERT_TRUE(open(p));
  wait_for_fill();
  EXPECT_EQ(search_events(), (Lines{started(5001, "background"), completed(5001, "background")}));
}

}  // namespace
}  // namespace quillstow::open_maintenance
