// The drop allow-list: what a drop records, that one hand-over allows one import, and expiry at
// exactly 30 seconds measured against the entry's own clock reading.
#include "dispatch/drop_allow_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

class DropAllowList : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qs-drop-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(root_ / "a.png") << "a";
    std::ofstream(root_ / "b.ics") << "b";
    fs::create_symlink(root_ / "a.png", root_ / "link.png");
  }
  void TearDown() override { fs::remove_all(root_); }
  WindowEvent drop(std::vector<std::string> paths, WindowEvent::Kind kind = WindowEvent::Kind::drag_drop) {
    return WindowEvent{kind, std::move(paths), 10, 20};
  }
  fs::path root_;
  DropEventAllowList list_;
};

TEST_F(DropAllowList, OneDropAllowsOneImportOfEachPath) {
  drop_allow_list::on_drag_drop(list_, drop({(root_ / "a.png").string(), (root_ / "missing").string(),
                                             (root_ / "link.png").string(), std::string("x\0y", 3)}));
  // The missing path and the NUL path are skipped; the link is recorded as its target.
  ASSERT_EQ(list_.entries().size(), 2u);
  EXPECT_EQ(list_.entries()[1].path, fs::canonical(root_ / "a.png"));
  EXPECT_EQ(list_.entries()[0].recorded_at, list_.entries()[1].recorded_at);
  const fs::path a = fs::canonical(root_ / "a.png");
  EXPECT_TRUE(list_.take(a.string() + "/"));  // trailing separator: same path
  EXPECT_TRUE(list_.take(a));                  // dropped twice (once through the link)
  EXPECT_FALSE(list_.take(a));
  EXPECT_FALSE(list_.take(fs::canonical(root_ / "b.ics")));
}

TEST_F(DropAllowList, OnlyTheDropItselfRecords) {
  for (auto kind : {WindowEvent::Kind::drag_enter, WindowEvent::Kind::drag_over, WindowEvent::Kind::drag_leave,
                    WindowEvent::Kind::other}) {
    drop_allow_list::on_drag_drop(list_, drop({(root_ / "a.png").string()}, kind));
  }
  EXPECT_TRUE(list_.entries().empty());
  drop_allow_list::allow_picked_paths(list_, root_ / "b.ics");
  EXPECT_TRUE(list_.take(fs::canonical(root_ / "b.ics")));
}

TEST_F(DropAllowList, EntriesExpireAfterThirtySecondsNotAt) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  list_.entries().push_back({root_ / "old", t0});
  list_.entries().push_back({root_ / "young", t0 + seconds(1)});
  drop_allow_list::prune_expired(list_.entries(), t0 + seconds(30));
  EXPECT_EQ(list_.entries().size(), 2u);
  drop_allow_list::prune_expired(list_.entries(), t0 - seconds(5));  // a reading before the entry
  EXPECT_EQ(list_.entries().size(), 2u);
  drop_allow_list::prune_expired(list_.entries(), t0 + seconds(30) + nanoseconds(1));
  ASSERT_EQ(list_.entries().size(), 1u);
  EXPECT_EQ(list_.entries().front().path, root_ / "young");
}

}  // namespace
}  // namespace quillstow
