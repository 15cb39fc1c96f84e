// The drop allow-list: what a drop records, that one hand-over allows one import, expiry at exactly
// 30 seconds measured against the entry's own clock reading, and the lock taken over after a holder
// left it by an exception.
#include "dispatch/drop_allow_list.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "audit/capture.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory with two regular files and link.png, a symlink to a.png. The
// expected paths go through fs::canonical because the list records resolved paths, and the
// temporary directory may itself be reached through a link.
class DropAllowList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. remove_all then
    // clears what an earlier run with the same id may have left, since create_symlink fails on an
    // existing name.
    root_ = fs::temp_directory_path() / ("qs-drop-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(root_ / "a.png") << "a";
    std::ofstream(root_ / "b.ics") << "b";
    fs::create_symlink(root_ / "a.png", root_ / "link.png");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The kind defaults to a real drop, so only the test of the other kinds has to name one. No test
  // here reads 10 and 20 back.
  WindowEvent drop(std::vector<std::string> paths, WindowEvent::Kind kind = WindowEvent::Kind::drag_drop) {
    return WindowEvent{kind, std::move(paths), 10, 20};
  }
  fs::path root_;
  DropEventAllowList list_;
};

// The same list on a clock the test moves.
class DropAllowListClock : public DropAllowList {
 protected:
  DropAllowListClock() : clocked_(clock_) {}
  fs::path a() const { return fs::canonical(root_ / "a.png"); }
  // Must stay declared before clocked_: members are built in declaration order, and clocked_ is
  // constructed from this clock.
  ManualMonotonicClock clock_{MonotonicClock::time_point(std::chrono::hours(1))};
  DropEventAllowList clocked_;
};

TEST_F(DropAllowList, OneDropAllowsOneImportOfEachPath) {
  // Four paths go in and two entries come out. The NUL path is given its length, 3, because a
  // plain literal would end at the NUL and become the ordinary relative path "x".
  drop_allow_list::on_drag_drop(list_, drop({(root_ / "a.png").string(), (root_ / "missing").string(),
                                             (root_ / "link.png").string(), std::string("x\0y", 3)}));
  // The missing path and the NUL path are skipped; the link is recorded as its target.
  ASSERT_EQ(list_.entries().size(), 2u);
  EXPECT_EQ(list_.entries()[1].path, fs::canonical(root_ / "a.png"));
  // list_ has no test clock, so equal stamps show that the drop shares one reading among its
  // entries.
  EXPECT_EQ(list_.entries()[0].recorded_at, list_.entries()[1].recorded_at);
  const fs::path a = fs::canonical(root_ / "a.png");
  EXPECT_TRUE(list_.take(a.string() + "/"));  // trailing separator: same path
  EXPECT_TRUE(list_.take(a));                 // dropped twice (once through the link)
  EXPECT_FALSE(list_.take(a));
  // b.ics exists, but nothing handed it over, so existence alone does not admit a path.
  EXPECT_FALSE(list_.take(fs::canonical(root_ / "b.ics")));
}

TEST_F(DropAllowList, OnlyTheDropItselfRecords) {
  for (auto kind : {WindowEvent::Kind::drag_enter, WindowEvent::Kind::drag_over,
                    WindowEvent::Kind::drag_leave, WindowEvent::Kind::other}) {
    drop_allow_list::on_drag_drop(list_, drop({(root_ / "a.png").string()}, kind));
  }
  EXPECT_TRUE(list_.entries().empty());
  // A picked path enters the same list without any window event and is taken in the same way.
  drop_allow_list::allow_picked_paths(list_, root_ / "b.ics");
  EXPECT_TRUE(list_.take(fs::canonical(root_ / "b.ics")));
}

TEST_F(DropAllowList, EntriesExpireAfterThirtySecondsNotAt) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  list_.entries().push_back({root_ / "old", t0});
  list_.entries().push_back({root_ / "young", t0 + seconds(1)});
  // The ages are 30 s for "old" and 29 s for "young". The limit is inclusive, so both stay.
  drop_allow_list::prune_expired(list_.entries(), t0 + seconds(30));
  EXPECT_EQ(list_.entries().size(), 2u);
  // The ages are now -5 s and -6 s. A negative age must not wrap into a huge one and drop the
  // entries.
  drop_allow_list::prune_expired(list_.entries(), t0 - seconds(5));  // a reading before the entry
  EXPECT_EQ(list_.entries().size(), 2u);
  // One nanosecond more makes "old" 30 s and 1 ns, which is past the limit, while "young" is 29 s
  // and 1 ns.
  drop_allow_list::prune_expired(list_.entries(), t0 + seconds(30) + nanoseconds(1));
  ASSERT_EQ(list_.entries().size(), 1u);
  EXPECT_EQ(list_.entries().front().path, root_ / "young");
}

TEST_F(DropAllowListClock, TakenAtExactlyThirtySecondsAndRefusedOneMicrosecondLater) {
  using namespace std::chrono;
  const auto t0 = clock_.now();
  drop_allow_list::on_drag_drop(clocked_, drop({a().string()}));
  clock_.set(t0 + seconds(30));
  // This take also consumes the entry, so the second half starts from an empty list.
  EXPECT_TRUE(clocked_.take(a()));

  // Turned back so that the second drop is stamped t0 as well and its age below is exactly 30 s
  // and 1 µs.
  clock_.set(t0);
  drop_allow_list::on_drag_drop(clocked_, drop({a().string()}));
  clock_.set(t0 + seconds(30) + microseconds(1));
  EXPECT_FALSE(clocked_.take(a()));
  EXPECT_TRUE(clocked_.entries().empty());  // the expired entry went with the take

  // A reading earlier than the recorded one does not count as an age.
  clock_.set(t0 + seconds(100));
  // Recorded at t0 + 100 s and taken at t0, so the age is -100 s and the entry still counts.
  drop_allow_list::allow_picked_paths(clocked_, root_ / "a.png");
  clock_.set(t0);
  EXPECT_TRUE(clocked_.take(a()));
}

TEST_F(DropAllowListClock, EachDropAdmitsOneImport) {
  drop_allow_list::on_drag_drop(clocked_, drop({(root_ / "a.png").string()}));
  EXPECT_TRUE(clocked_.take(a()));
  EXPECT_FALSE(clocked_.take(a()));
  // Two drops five seconds apart, the second through the link, leave two entries for the same
  // target. Each take removes one of them, so the third is refused.
  drop_allow_list::on_drag_drop(clocked_, drop({(root_ / "a.png").string()}));
  clock_.advance(std::chrono::seconds(5));
  drop_allow_list::on_drag_drop(clocked_, drop({(root_ / "link.png").string()}));
  EXPECT_TRUE(clocked_.take(a()));
  EXPECT_TRUE(clocked_.take(a()));
  EXPECT_FALSE(clocked_.take(a()));
}

TEST_F(DropAllowListClock, AVanishedFileOfADropIsSkippedWithOneEvent) {
  audit::CapturingSubscriber captured;
  // The file is removed after SetUp made it, so its path is well formed but cannot be resolved.
  // The paths before and after it in the same drop must still be recorded.
  fs::remove(root_ / "b.ics");
  drop_allow_list::on_drag_drop(clocked_, drop({(root_ / "a.png").string(), (root_ / "b.ics").string(),
                                                (root_ / "link.png").string()}));
  ASSERT_EQ(clocked_.entries().size(), 2u);
  EXPECT_EQ(clocked_.entries()[0].recorded_at, clock_.now());
  EXPECT_EQ(clocked_.entries()[1].recorded_at, clock_.now());
  const auto events = captured.events_for("quillstow.attachment_mutation_failed");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].field("op"), "drop_allow_list_canonicalize_failed");
  EXPECT_EQ(events[0].field("error_kind"), "NotFound");
  EXPECT_EQ(events[0].level, audit::Level::Warn);
}

TEST_F(DropAllowListClock, ALockLeftByAnExceptionIsTakenOverAndLoggedOnce) {
  audit::CapturingSubscriber captured;
  drop_allow_list::on_drag_drop(clocked_, drop({(root_ / "a.png").string()}));
  // The guard is destroyed while the exception unwinds, after the push. Nothing is logged at that
  // moment; the report comes from whoever locks next, here the first take below.
  EXPECT_THROW(
      {
        auto guard = clocked_.lock();
        guard.queue().push_back({root_ / "half-done", guard.now()});
        throw std::runtime_error("holder ends abnormally");
      },
      std::runtime_error);
  EXPECT_TRUE(captured.events_for(DropEventAllowList::log_target).empty());
  // The queue is used as the holder left it.
  EXPECT_TRUE(clocked_.take(a()));
  // No such file was ever created: take compares the path with the entries and does not need it on
  // disk.
  EXPECT_TRUE(clocked_.take(root_ / "half-done"));
  EXPECT_FALSE(clocked_.take(a()));
  const auto events = captured.events_for(DropEventAllowList::log_target);
  // Three takes have locked the list since the exception, yet there is one event, so the first of
  // them cleared the mark.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].field("event"), "drop_allow_list_mutex_poison_recovered");
  // A holder that leaves normally poisons nothing.
  { auto guard = clocked_.lock(); }
  // This take is the first lock after the normal holder. The count staying at 1 shows that no
  // second recovery was reported.
  EXPECT_FALSE(clocked_.take(a()));
  EXPECT_EQ(captured.events_for(DropEventAllowList::log_target).size(), 1u);
}

}  // namespace
}  // namespace quillstow
