// The bundle lock file: exclusion across processes and within one, the file left in place, the
// events of acquire and release.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "audit/capture.hpp"
#include "lock_testing.hpp"
#include "notebook/notebook_lock.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::TempDir;

using test::kLockTarget;
using test::outside_flock;

// Takes and releases the lock on a bundle folder and judges the result from outside: by the
// `flock` tool, by child processes and by the recorded events. The lock lasts as long as the
// object that `lock::acquire` returns, so inner blocks set the moment of release. Presence or
// content of the lock file says nothing about a holder; the lock on it does. Refused attempts must
// leave no trace: the holder keeps its lock, no event is recorded, and no file appears behind a
// link or at a shortened path.
TEST(NotebookLock, ExcludesOtherProcessesUntilReleased) {
  TempDir dir;
  const auto bundle = dir / "n.quillstow";
  std::filesystem::create_directory(bundle);
  {
    auto lock = lock::acquire(bundle);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_EQ(outside_flock(bundle), 1);
    // A forked child shares nothing but the descriptor table; its own open is refused.
    const int child = test::in_child([&] {
      auto second = lock::acquire(bundle);
      // Exit status 1 means that the lock was wrongly granted, 2 that the refusal had another
      // text.
      if (second) return 1;
      return second.error().message() == "notebook bundle is locked by another process" ? 0 : 2;
    });
    EXPECT_EQ(child, 0);
  }
  EXPECT_EQ(outside_flock(bundle), 0);
  EXPECT_EQ(test::in_child([&] { return lock::acquire(bundle) ? 0 : 1; }), 0);
}

TEST(NotebookLock, SecondAcquireInTheSameProcessIsRefused) {
  TempDir dir;
  auto first = lock::acquire(dir.path());
  ASSERT_TRUE(first);
  // A `flock` lock belongs to the open file and not to the process, so a second open conflicts
  // with the first even here. POSIX record locks would let the same process through.
  auto second = lock::acquire(dir.path());
  ASSERT_FALSE(second);
  ASSERT_TRUE(second.error().is<fse::NotebookLocked>());
  // The error has room for the holder's pid, but this refusal leaves it empty.
  EXPECT_FALSE(second.error().get_if<fse::NotebookLocked>()->holder_pid);
  EXPECT_EQ(second.error().message(), "notebook bundle is locked by another process");
  // The refusal left the holder's lock alone.
  EXPECT_EQ(outside_flock(dir.path()), 1);
}

TEST(NotebookLock, LockFileStaysUntouchedAfterRelease) {
  TempDir dir;
  // Text already in the file shows that acquiring neither truncates nor writes it.
  test::write_file(dir / ".quillstow.lock", "left by someone");
  { ASSERT_TRUE(lock::acquire(dir.path())); }
  EXPECT_EQ(test::read_file(dir / ".quillstow.lock"), "left by someone");
  { ASSERT_TRUE(lock::acquire(dir.path())); }

  TempDir fresh;
  // The umask applies to the whole process and comes from whoever started the tests. It is fixed
  // for the one call that creates the file and then put back.
  const mode_t old = ::umask(022);
  { ASSERT_TRUE(lock::acquire(fresh.path())); }
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((fresh / ".quillstow.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // The mask drops the file-type bits, which `st_mode` holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(NotebookLock, OpenFailuresNameTheStep) {
  TempDir dir;
  // Acquiring creates the lock file but not the bundle folder.
  auto missing = lock::acquire(dir / "absent.quillstow");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "notebook io error during open_lock_file: No such file or directory (os error 2)");

  // Root passes permission checks, so the refusal is seen by an unprivileged child.
  const int child = test::as_nobody([&] {
    auto denied = lock::acquire(dir.path());
    return !denied && denied.error().message() ==
                          "notebook io error during open_lock_file: Permission denied (os error 13)"
               ? 0
               : 1;
  });
  EXPECT_EQ(child, 0);

  // A NUL inside the path must not let open() create a file at the cut-off prefix.
  const std::string cut = (dir / "x").string() + std::string("\0/y", 3);
  // Read as a C string the path ends at `x`, before the lock file's own name, so `open` would
  // create a file `x` in the temporary folder.
  auto nul = lock::acquire(cut);
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().is<fse::NotebookIo>());
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(NotebookLock, ALockFileThatIsALinkOrNotAFileIsRefused) {
  TempDir dir;
  const auto elsewhere = dir / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  test::write_file(elsewhere / "kept", "someone's file");
  // This is ELOOP, which `open` gives on Linux when it is told not to follow a link in the last
  // place.
  constexpr const char* kLink =
      "notebook io error during open_lock_file: Too many levels of symbolic links (os error 40)";
  // Unlike the other texts this one has no os error number. A FIFO is a case of its own because a
  // plain open of one can wait for the other end.
  constexpr const char* kNotAFile = "notebook io error during open_lock_file: not a regular file";
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path& lock_file)> plant;
    const char* message;
  };
  // The dangling link matters most for creation: an open that followed it would make the file
  // `made` in the other folder.
  const Case cases[] = {
      {"dangling_link", [&](const auto& f) { std::filesystem::create_symlink(elsewhere / "made", f); },
       kLink},
      {"link_to_a_file", [&](const auto& f) { std::filesystem::create_symlink(elsewhere / "kept", f); },
       kLink},
      {"link_to_a_folder", [&](const auto& f) { std::filesystem::create_directory_symlink(elsewhere, f); },
       kLink},
      {"fifo", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, kNotAFile},
      {"folder", [](const auto& f) { std::filesystem::create_directory(f); },
       "notebook io error during open_lock_file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto bundle = dir / c.label;
    std::filesystem::create_directory(bundle);
    c.plant(bundle / ".quillstow.lock");
    // Made anew for each case, so the empty list below speaks for this refusal alone.
    audit::CapturingSubscriber cap;
    auto lock = lock::acquire(bundle);
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().is<fse::NotebookIo>());
    EXPECT_EQ(lock.error().message(), c.message);
    EXPECT_TRUE(cap.events_for(kLockTarget).empty());
  }
  // Nothing was made or taken where the links point.
  EXPECT_EQ(test::run("cd " + test::shell_quote(elsewhere.string()) + " && ls -A").out, "kept\n");
  // Complements the listing: the linked file is not just still there but unchanged.
  EXPECT_EQ(test::read_file(elsewhere / "kept"), "someone's file");
}

TEST(NotebookLock, RecordsAcquireAndOneReleaseWithTheNotebookId) {
  TempDir dir;
  const auto bundle = dir / "Work.quillstow";
  std::filesystem::create_directory(bundle);
  audit::CapturingSubscriber cap;
  {
    auto lock = lock::acquire(bundle);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->basename(), "Work.quillstow");
    EXPECT_FALSE(lock::acquire(bundle));  // refused: records nothing
    // Set before the move, so the release event also shows that the id travels with the lock.
    lock->set_notebook_id("0190a0b0-0000-7000-8000-000000000001");
    NotebookLock moved = std::move(*lock);  // the moved-from guard releases nothing
  }
  { ASSERT_TRUE(lock::acquire(bundle)); }

  const auto events = cap.events_for(kLockTarget);
  // Two acquires and two releases. The refused attempt and the moved-from object would show up
  // here as extra events.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].field("event"), "notebook_lock_acquired");
  EXPECT_EQ(events[0].field("basename"), "Work.quillstow");
  EXPECT_EQ(events[0].level, audit::Level::Info);
  EXPECT_EQ(events[1].field("event"), "notebook_lock_released");
  EXPECT_EQ(events[1].field("notebook_id"), "Some(\"0190a0b0-0000-7000-8000-000000000001\")");
  // The duration varies from run to run, so its presence is all that can be checked.
  EXPECT_TRUE(events[1].field("held_ms"));
  EXPECT_EQ(events[2].field("event"), "notebook_lock_acquired");
  EXPECT_EQ(events[3].field("notebook_id"), "None");
  std::vector<std::string> names;
  // Collected in sequence, so the order of the fields is fixed along with their names.
  for (const auto& f : events[1].fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"event", "basename", "notebook_id", "held_ms"}));
}

TEST(NotebookLock, BasenameOfAPathWithoutALastNameIsUnnamed) {
  TempDir dir;
  // The folder must exist for `sub/..` to resolve. The path then leads to the temporary folder,
  // yet its last part is `..`, which names nothing.
  std::filesystem::create_directory(dir / "sub");
  auto lock = lock::acquire(dir / "sub" / "..");
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->basename(), "<unnamed>");
}

}  // namespace
}  // namespace quillstow
