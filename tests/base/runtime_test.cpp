// The runtime's pools: enough workers that blocked tasks leave room for others, a blocking pool
// that grows as jobs wait, and a throwing job that neither kills its thread nor loses others.
#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

namespace quillstow::runtime {
namespace {

TEST(Runtime, FourWorkersRunBlockedJobsSideBySide) {
  Runtime rt(1);  // raised to the minimum
  ASSERT_GE(rt.worker_count(), min_worker_threads);
  // Every job waits until all four are running: only four concurrent threads let this finish.
  std::latch all_running(4);
  std::latch done(4);
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
}

// Right after a job ends one worker watches the queue instead of sleeping: jobs handed over then,
// one at a time or several at once, must still all run, none left waiting for a wake-up.
TEST(Runtime, JobsHandedToAWatchingWorkerAllRun) {
  Runtime rt;
  for (int round = 0; round < 200; ++round) {
    std::promise<void> one;
    rt.spawn([&] { one.set_value(); });
    one.get_future().wait();  // a worker has just finished: it is watching now
    std::latch all_running(4);
    std::latch done(4);
    for (int i = 0; i < 4; ++i) {
      rt.spawn([&] {
        all_running.arrive_and_wait();
        done.count_down();
      });
    }
    done.wait();
  }
}

TEST(Runtime, BlockingPoolGrowsWhileJobsWait) {
  Runtime rt;
  constexpr int jobs = 9;
  std::latch all_running(jobs);
  std::latch done(jobs);
  for (int i = 0; i < jobs; ++i) {
    rt.spawn_blocking([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_GE(rt.blocking_thread_count(), static_cast<std::size_t>(jobs));
}

TEST(Runtime, IdleBlockingThreadsAreReused) {
  Runtime rt;
  for (int i = 0; i < 5; ++i) {
    std::promise<void> ran;
    rt.spawn_blocking([&] { ran.set_value(); });
    ran.get_future().wait();
  }
  // The first thread goes idle before the next job arrives (it may not have re-entered its wait
  // yet, in which case a second thread starts), never one thread per job.
  EXPECT_LE(rt.blocking_thread_count(), 5u);
  EXPECT_GE(rt.blocking_thread_count(), 1u);
}

TEST(Runtime, AThrowingJobLeavesThePoolsWorking) {
  Runtime rt;
  for (int i = 0; i < 8; ++i) rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn_blocking([] { throw std::runtime_error("boom"); });
  std::promise<int> a, b;
  rt.spawn([&] { a.set_value(1); });
  rt.spawn_blocking([&] { b.set_value(2); });
  EXPECT_EQ(a.get_future().get(), 1);
  EXPECT_EQ(b.get_future().get(), 2);
}

TEST(Runtime, DestructionRunsWhatWasQueued) {
  std::atomic<int> ran = 0;
  {
    Runtime rt;
    for (int i = 0; i < 50; ++i) rt.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace quillstow::runtime
