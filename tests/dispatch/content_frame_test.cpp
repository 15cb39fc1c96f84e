/*
 * Tests the frame that content commands run in: with_open_notebook checks that a notebook and its
 * database are there, then runs the given body with both. The fixture's call() counts the bodies
 * that ran, which shows whether a refusal came before the body. Two tests use threads, one to look
 * in during an open and one to show that bodies do not overlap. The last test covers the way back:
 * store errors turned into an area's reply and the audit event of a rejection.
 */
#include "dispatch/content_frame.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "dispatch_fixture.hpp"
#include "seams/dispatch_seams.hpp"

namespace quillstow::dispatch {
namespace {

using test::Lines;

class ContentFrame : public test::OpenNotebookTest {
 protected:
  // A body that counts its calls and answers the notebook's id.
  std::expected<std::string, std::string> call() {
    return with_open_notebook(*handle, [&](const ActiveNotebook& nb, const NotebookConnection& store) {
      ++calls;
      // Compares addresses: the body must get the notebook's own connection, not a copy of it.
      EXPECT_EQ(&store, nb.database());
      return std::expected<std::string, std::string>(nb.notebook_id());
    });
  }
  int calls = 0;
};

TEST_F(ContentFrame, NoNotebookAnswersBeforeTheBodyAndWritesNothing) {
  auto r = call();
  EXPECT_EQ(r.error(), "no active notebook");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(captured.size(), 0u);
}

TEST_F(ContentFrame, UnavailableDatabaseAnswersBeforeTheBody) {
  make_open("Frame.quillstow");
  // A first call that works shows the frame was fine before the database is dropped, so the count
  // staying at 1 afterwards means the second body was not run.
  ASSERT_TRUE(call());
  EXPECT_EQ(calls, 1);
  test::drop_database(handle->lock_active().slot());
  captured.clear();
  EXPECT_EQ(call().error(), "internal: notebook db unavailable");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(captured.size(), 0u);
}

TEST_F(ContentFrame, BodyRunningWhileAnOpenSitsBetweenCloseAndInstallFindsNoNotebook) {
  std::vector<std::string> seen;
  bool watching = false;  // only the second open's steps
  handle.reset();
  handle.emplace(registry, NotebookHandleOptions{.open_step_hook = [&](std::string_view step) {
                   if (!watching) return;
                   // The body runs on its own thread and is joined inside the hook, so the open
                   // cannot go on until it has answered. If the opening thread held the notebook's
                   // lock across this step, the join would wait for good.
                   std::thread body([&] {
                     auto r = call();
                     seen.push_back(std::string(step) + ": " + (r ? "open" : r.error()));
                   });
                   body.join();
                 }});
  make_open("Old.quillstow");
  watching = true;
  ASSERT_TRUE(create(dir / "New.quillstow"));
  // Between the two steps a body sees no notebook at all, neither the old one nor a half installed
  // new one.
  EXPECT_EQ(seen, (std::vector<std::string>{"closed: no active notebook", "installed: open"}));
}

TEST_F(ContentFrame, BodiesRunOneAtATime) {
  make_open("Serial.quillstow");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto r = with_open_notebook(*handle, [&](const ActiveNotebook&, const NotebookConnection&) {
          const int now = ++inside;
          int seen = most.load();
          // Keeps the highest count seen. A failed exchange loads the current value into seen, so
          // the loop ends once this thread has stored its count or another has stored one at least
          // as high.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          // Gives the other threads a chance to enter while this body is still counted; without it
          // an overlap could easily go unnoticed.
          std::this_thread::yield();
          --inside;
          return std::expected<int, std::string>(now);
        });
        EXPECT_TRUE(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST(AreaErrors, StoreErrorsMapToTheAreaRecordAndTheRejectionCarriesTheKind) {
  const Area groups{"quillstow.group_mutation_failed", "group_rejected", "internal: group operation failed",
                    "internal"};
  const Area instances{"quillstow.instance_mutation_failed", "instance_rejected",
                       "internal: instance operation failed", "read_only"};
  struct Row {
    const Area* area;
    FileServiceError error;
    AreaError expected;
  };
  // The same read-only error gives internal for groups and read_only for instances, as the last
  // field of the area says. The SQLite text does not reach the reply, which gets the area's
  // general message.
  const Row rows[] = {
      {&groups, fse::NodeNotFound{"p1"}, {"page_missing", "node not found: p1"}},
      {&groups, fse::ReadOnlyBundle{}, {"internal", "notebook is open read-only"}},
      {&instances, fse::ReadOnlyBundle{}, {"read_only", "notebook is open read-only"}},
      {&groups, fse::Sqlite{"disk I/O error"}, {"internal", "internal: group operation failed"}},
      {&instances, fse::GroupCycle{}, {"internal", "internal: instance operation failed"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(from_store_error(*row.area, row.error), row.expected) << row.error.message();

  // Set up after the mapping checks, so the one event counted below comes from reject.
  audit::CapturingSubscriber captured;
  EXPECT_EQ(reject(groups, {"page_missing", "node not found: p1"}), "node not found: p1");
  const auto events = captured.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, audit::Level::Warn);
  EXPECT_EQ(events[0].field("op"), "group_rejected");
  EXPECT_EQ(events[0].field("fields"), "reason=page_missing");
}

}  // namespace
}  // namespace quillstow::dispatch
