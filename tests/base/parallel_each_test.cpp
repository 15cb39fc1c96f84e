#include "base/parallel_each.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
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

}  // namespace
}  // namespace quillstow
