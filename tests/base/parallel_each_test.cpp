#include "base/parallel_each.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillstow {
namespace {

using Job = std::function<std::expected<void, std::string>(std::size_t)>;

TEST(ParallelEach, EveryIndexRunsExactlyOnceWhateverTheThreadCount) {
  for (const std::size_t threads : {1u, 2u, 8u, 64u}) {
    for (const std::size_t count : {0u, 1u, 7u, 10'000u}) {
      std::vector<std::atomic<int>> runs(count);
      const Job job = [&](std::size_t i) -> std::expected<void, std::string> {
        runs[i].fetch_add(1);
        return {};
      };
      ASSERT_TRUE(parallel::for_each_index<std::string>(count, threads, job));
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << "/" << i;
    }
  }
}

// Calls its function when the thread that set it ends.
struct AtThreadEnd {
  std::function<void()> call;
  ~AtThreadEnd() {
    if (call) call();
  }
};

TEST(ParallelEach, AFailureStopsTheHandOutAndTheLowestFailedIndexIsReported) {
  {
    // Indices go out in order, so 101 can only have failed beside 100, never before it alone; and
    // what ran is the indices handed out before the failure stopped them: a prefix, each once.
    constexpr std::size_t kCount = 100'000;
    std::vector<std::atomic<int>> runs(kCount);
    const Job job = [&](std::size_t i) -> std::expected<void, std::string> {
      runs[i].fetch_add(1);
      if (i == 100 || i == 101) return std::unexpected("object " + std::to_string(i));
      return {};
    };
    const auto done = parallel::for_each_index<std::string>(kCount, 4, job);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "object 100");
    std::size_t ran = 0;
    while (ran < kCount && runs[ran].load() == 1) ++ran;
    EXPECT_GE(ran, 101u);
    for (std::size_t i = ran; i < kCount; ++i)
      ASSERT_EQ(runs[i].load(), 0) << i << " ran past the prefix of " << ran;
  }
  // Each thread holds one of the first jobs. Those on the helper threads fail, and the caller's
  // own job returns only once every helper thread has ended, so after each recorded its failure:
  // from then on no job may be handed out, and the answer is the lowest index that failed.
  for (const std::size_t threads : {2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::latch all_holding(static_cast<std::ptrdiff_t>(threads));
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t ended = 0;
    std::size_t lowest_failed = SIZE_MAX;
    std::atomic<std::size_t> ran = 0;
    std::atomic<std::size_t> past_the_first = 0;
    const Job job = [&](std::size_t i) -> std::expected<void, std::string> {
      ran.fetch_add(1);
      if (i >= threads) {
        past_the_first.fetch_add(1);
        return {};
      }
      all_holding.arrive_and_wait();
      if (std::this_thread::get_id() != caller) {
        thread_local AtThreadEnd at_end;
        at_end.call = [&] {
          std::lock_guard lock(mutex);
          ++ended;
          changed.notify_all();
        };
        std::lock_guard lock(mutex);
        lowest_failed = std::min(lowest_failed, i);
        return std::unexpected("object " + std::to_string(i));
      }
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ended == threads - 1; });
      return {};
    };
    const auto done = parallel::for_each_index<std::string>(100'000, threads, job);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "object " + std::to_string(lowest_failed));
    EXPECT_EQ(past_the_first.load(), 0u);
    EXPECT_EQ(ran.load(), threads);
  }
}

// Handed out in a chosen order, the answer is still the failure of the lowest index: a long job
// listed first that fails loses to a lower one failing later, every job below the lowest failure
// runs, and a running job learns that it was outrun.
TEST(ParallelEach, InAChosenOrderTheLowestFailedIndexIsStillTheAnswer) {
  using OrderedJob = std::function<std::expected<void, std::string>(std::size_t, const parallel::JobState&)>;
  constexpr std::size_t kCount = 2'000;
  std::vector<std::size_t> order{kCount - 1};  // the last index first, as a long job would go
  for (std::size_t i = 0; i + 1 < kCount; ++i) order.push_back(i);
  for (const std::size_t threads : {1u, 3u, 8u}) {
    std::vector<std::atomic<int>> runs(kCount);
    std::atomic<bool> last_outrun = false;
    std::atomic<bool> last_started = false;
    const OrderedJob job = [&](std::size_t i,
                               const parallel::JobState& state) -> std::expected<void, std::string> {
      runs[i].fetch_add(1);
      if (i == kCount - 1) {
        last_started = true;
        // Waits, as a long job would, until the lower failure has been recorded.
        while (threads > 1 && !state.outrun()) std::this_thread::yield();
        last_outrun = state.outrun();
        return std::unexpected("last");
      }
      if (i == 700 || i == 1'500) {
        // Fails only once the last index has started: handed out first, it may still be on its
        // way to its job (a failure recorded before it starts rightly keeps it from starting).
        while (!last_started) std::this_thread::yield();
        return std::unexpected("object " + std::to_string(i));
      }
      return {};
    };
    const auto done = parallel::for_each_index_ordered<std::string>(order, threads, job);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "object 700") << threads;
    for (std::size_t i = 0; i <= 700; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << "/" << i;
    EXPECT_EQ(runs[kCount - 1].load(), 1);
    EXPECT_EQ(last_outrun.load(), threads > 1) << threads;
    // One by one, nothing past the failure starts once it is known (with more threads, jobs
    // handed out while it ran may have).
    if (threads == 1) {
      for (std::size_t i = 701; i + 1 < kCount; ++i) ASSERT_EQ(runs[i].load(), 0) << i;
    }
  }
}

}  // namespace
}  // namespace quillstow
