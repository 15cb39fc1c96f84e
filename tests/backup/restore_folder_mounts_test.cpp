// The clean-up of a killed restore's folder stays on the disk the folder is on: a file system
// mounted below it (a tmpfs, or a bind mount of another folder of the same disk) keeps every
// file, and the folder keeps its marker until nothing is mounted there any more. Needs root to
// mount; skips where mounting is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "backup/engine/restore_folder.hpp"
#include "base/unique_fd.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// Every path below `root`, sorted.
std::string paths_below(const fs::path& root) {
  return test::run("cd " + shell_quote(root.string()) + " && find . -mindepth 1 | LC_ALL=C sort").out;
}

TEST(RestoreFolderMounts, TheCleanUpNeverDescendsIntoAnotherMount) {
  enum class Mount { Tmpfs, BindOfTheSameDisk };
  const struct {
    const char* name;
    Mount mount;
  } rows[] = {{"a tmpfs below the folder", Mount::Tmpfs},
              {"a bind mount of the same disk", Mount::BindOfTheSameDisk}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const fs::path out = dir / "out";
    const fs::path folder = out / ".quillstow-restore-Mounted00000";
    const fs::path at = folder / "blobs" / "mounted";
    fs::create_directories(at);
    test::write_file(folder / "blobs" / "half", "half a restored file");
    // A marker that names no run, left two hours ago: a folder this clean-up removes.
    const fs::path marker = folder / std::string(backup::engine::kRestoreMarkerName);
    test::write_file(marker, backup::engine::restore_marker_text(std::nullopt));
    const timespec when{static_cast<time_t>(::time(nullptr) - 7200), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);

    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere / "deep");
    std::string mount = "mount -t tmpfs -o size=1m tmpfs " + shell_quote(at.string());
    if (row.mount == Mount::BindOfTheSameDisk)
      mount = "mount --bind " + shell_quote(elsewhere.string()) + " " + shell_quote(at.string());
    if (test::run(mount + " 2>/dev/null").exit_code != 0)
      GTEST_SKIP() << "mounting is refused here (needs root)";
    struct Unmount {
      fs::path at;
      bool done = false;
      void now() {
        if (!done) test::run("umount " + shell_quote(at.string()));
        done = true;
      }
      ~Unmount() { now(); }
    } unmount{at};
    test::write_file(at / "precious.txt", "a file of the mounted disk");
    fs::create_directories(at / "deep");
    test::write_file(at / "deep" / "more.txt", "another");

    UniqueFd parent(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent);
    backup::engine::remove_abandoned_restore_folders(parent.get());
    // What is on the folder's own disk went; the mounted disk and the folders holding it stay,
    // with the marker.
    EXPECT_EQ(paths_below(out),
              "./.quillstow-restore-Mounted00000\n"
              "./.quillstow-restore-Mounted00000/.quillstow-restore-run\n"
              "./.quillstow-restore-Mounted00000/blobs\n"
              "./.quillstow-restore-Mounted00000/blobs/mounted\n"
              "./.quillstow-restore-Mounted00000/blobs/mounted/deep\n"
              "./.quillstow-restore-Mounted00000/blobs/mounted/deep/more.txt\n"
              "./.quillstow-restore-Mounted00000/blobs/mounted/precious.txt\n");
    EXPECT_EQ(test::read_file(at / "precious.txt"), "a file of the mounted disk");
    // The same removal a failed restore makes of its own folder.
    EXPECT_FALSE(backup::engine::remove_tree_at(parent.get(), folder.filename().string()));
    EXPECT_EQ(test::read_file(at / "deep" / "more.txt"), "another");

    // Once nothing is mounted there, the next clean-up removes the folder.
    unmount.now();
    backup::engine::remove_abandoned_restore_folders(parent.get());
    EXPECT_EQ(paths_below(out), "");
    if (row.mount == Mount::BindOfTheSameDisk) {
      EXPECT_EQ(paths_below(elsewhere), "./deep\n./deep/more.txt\n./precious.txt\n");
    }
  }
}

}  // namespace
}  // namespace quillstow
