/*
 * Checks that generated ids have the right layout and, for version 7, that they sort as plain
 * strings in creation order, even when the clock stands still or steps back. A ManualClock drives
 * the generator where time matters; the process-wide functions are tested as they are.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quillstow {
namespace {

TEST(Uuid, V7LayoutMatchesTheRfcExample) {
  // RFC 9562, appendix A.6: 2022-02-22 19:22:22 UTC, rand_a 0xCC3, rand_b 0x18C4DC0C0C07398F.
  EXPECT_EQ(uuid::to_string(uuid::v7_bytes(0x017F22E279B0, 0xCC3, 0x18C4DC0C0C07398FULL)),
            "017f22e2-79b0-7cc3-98c4-dc0c0c07398f");
}

TEST(Uuid, IdsFromOneMillisecondSortInCreationOrder) {
  ManualClock clock(TimePoint(std::chrono::milliseconds(1'700'000'000'123)));
  uuid::V7Generator gen(clock);
  std::string prev;
  // Kept apart from prev, which moves on, so the first and last ids can be compared. Their first
  // 13 characters are the 12 hex digits of the 48-bit millisecond and a dash.
  const std::string first = gen.next();
  prev = first;
  for (int i = 0; i < 100'000; ++i) {
    std::string id = gen.next();
    ASSERT_TRUE(uuid::is_canonical(id)) << id;
    ASSERT_EQ(id[14], '7');
    // The variant's top bits are binary 10, which leaves 8, 9, a or b for this digit.
    ASSERT_TRUE(id[19] >= '8' && id[19] <= 'b') << id;
    ASSERT_LT(prev, id) << "at " << i;
    prev = std::move(id);
  }
  // The counter has plenty of room: every id carries the same millisecond.
  EXPECT_EQ(prev.substr(0, 13), first.substr(0, 13));
}

TEST(Uuid, ClockSteppingBackKeepsOrder) {
  ManualClock clock(TimePoint(std::chrono::milliseconds(2'000'000)));
  uuid::V7Generator gen(clock);
  const std::string a = gen.next();
  // The clock goes back 1000 seconds, so an id built from the bare reading would sort before a.
  clock.set(TimePoint(std::chrono::milliseconds(1'000'000)));
  const std::string b = gen.next();
  EXPECT_LT(a, b);
}

TEST(Uuid, ProcessWideIdsAreUniqueAcrossThreads) {
  // Sized before the threads start, so the references they hold stay valid and each thread fills
  // only its own vector.
  std::vector<std::vector<std::string>> per(8);
  std::vector<std::thread> threads;
  for (auto& v : per)
    threads.emplace_back([&v] {
      for (int i = 0; i < 2000; ++i) v.push_back(uuid::new_v7());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& v : per) {
    // Order is required only within one thread. Equal neighbours would pass here, but the set
    // would then hold fewer than 8 * 2000 ids.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), 16000u);
}

TEST(Uuid, V4HasVersionAndVariantBits) {
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid::new_v4();
    ASSERT_TRUE(uuid::is_canonical(id));
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(id[19] >= '8' && id[19] <= 'b');
  }
}

TEST(Uuid, CanonicalForm) {
  EXPECT_TRUE(uuid::is_canonical("017f22e2-79b0-7cc3-98c4-dc0c0c07398f"));
  EXPECT_FALSE(uuid::is_canonical("017F22E2-79B0-7CC3-98C4-DC0C0C07398F"));
  // A 0 replaces the first dash, so the length is still 36 and only the dash position is wrong.
  EXPECT_FALSE(uuid::is_canonical("017f22e2079b0-7cc3-98c4-dc0c0c07398f"));
  EXPECT_FALSE(uuid::is_canonical("017f22e2-79b0-7cc3-98c4-dc0c0c07398"));
}

}  // namespace
}  // namespace quillstow
