#include "base/parallel_each.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(ParallelEach, AFailureStopsTheHandOutAndTheLowestFailedIndexIsReported) {
  std::atomic<std::size_t> ran = 0;
  const Job job = [&](std::size_t i) -> std::expected<void, std::string> {
    ran.fetch_add(1);
    if (i == 100 || i == 101) return std::unexpected("object " + std::to_string(i));
    return {};
  };
  const auto done = parallel::for_each_index<std::string>(100'000, 4, job);
  ASSERT_FALSE(done);
  // Indices go out in order, so 101 can only have failed beside 100, never before it alone.
  EXPECT_EQ(done.error(), "object 100");
  EXPECT_LT(ran.load(), 1'000u);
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
    const OrderedJob job = [&](std::size_t i,
                               const parallel::JobState& state) -> std::expected<void, std::string> {
      runs[i].fetch_add(1);
      if (i == kCount - 1) {
        // Waits, as a long job would, until the lower failure has been recorded.
        while (threads > 1 && !state.outrun()) std::this_thread::yield();
        last_outrun = state.outrun();
        return std::unexpected("last");
      }
      if (i == 700 || i == 1'500) return std::unexpected("object " + std::to_string(i));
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
