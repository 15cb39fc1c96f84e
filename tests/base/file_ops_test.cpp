/*
 * Checks file operations in a real temporary folder against outside judges: the sha256sum program
 * for digests, stat for modes and a killed child process for atomicity. Writes are followed
 * through success, refusal and failure, where the error carries the failing step beside the system
 * error. Opening is then tried on a plain file and on things that are not one. Each test makes its
 * own TempDir, so no state passes between them.
 */
#include "base/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "base/sha256.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::TempDir;

TEST(Sha256, AgreesWithSha256sum) {
  TempDir dir;
  std::string bytes;
  // Without the shifted term the bytes would repeat every 256. With it, i = 0 gives 0 but i = 512
  // gives 3585, which is 1 as a byte.
  for (int i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>(i * 7 + (i >> 9)));
  for (std::string_view sample : {std::string_view(), std::string_view("abc"), std::string_view(bytes)}) {
    test::write_file(dir / "f", sample);
    auto out = test::run("sha256sum " + (dir / "f").string());
    ASSERT_EQ(out.exit_code, 0);
    EXPECT_EQ(sha256_hex(sample), out.out.substr(0, 64));
  }
  Sha256 h;
  // 1000 is 15 blocks of 64 plus 40 bytes, so the second update has to continue a partly filled
  // block.
  h.update(std::string_view(bytes).substr(0, 1000));
  h.update(std::string_view(bytes).substr(1000));
  EXPECT_EQ(h.hex_digest(), sha256_hex(bytes));
}

TEST(AtomicWrite, CreatesFoldersAndReplacesWholeFiles) {
  TempDir dir;
  const auto target = dir / "a" / "b" / "settings.json";
  ASSERT_TRUE(file_ops::write_atomic(target, "first"));
  ASSERT_TRUE(file_ops::write_atomic(target, "second"));
  EXPECT_EQ(test::read_file(target), "second");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0700u);
  // Nothing but the target is left in its folder.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, NoReplaceRefusesAnExistingTarget) {
  TempDir dir;
  const auto target = dir / "format.json";
  file_ops::AtomicWriteOptions once;
  once.replace = false;
  ASSERT_TRUE(file_ops::write_atomic(target, "one", once));
  auto second = file_ops::write_atomic(target, "two", once);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().step, "persist");
  EXPECT_EQ(second.error().error.kind(), "AlreadyExists");
  EXPECT_EQ(test::read_file(target), "one");
}

TEST(AtomicWrite, NamesTheFailingStep) {
  TempDir dir;
  test::write_file(dir / "plain", "x");
  // The parent path runs through a regular file, so the folder cannot be made and no temporary
  // file is attempted.
  auto r = file_ops::write_atomic(dir / "plain" / "sub" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, "create_dir");
  EXPECT_EQ(r.error().error.to_string(), "Not a directory (os error 20)");

  // An unwritable folder fails at the temporary file, seen by a process without root.
  std::filesystem::create_directory(dir / "ro");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "ro").c_str(), 0555);
  // The outer folder's 0755 lets the other user reach "ro", so the refusal comes from its 0555.
  // The callback returns 0 only if all three conditions hold.
  const int rc = test::as_nobody([&] {
    auto w = file_ops::write_atomic(dir / "ro" / "f", "x");
    return !w && w.error().step == "tempfile" && w.error().error.kind() == "PermissionDenied" ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(AtomicWrite, KilledWritersLeaveOldOrNewContent) {
  TempDir dir;
  const auto target = dir / "state.json";
  const std::string old_content(100'000, 'o'), new_content(100'000, 'n');
  ASSERT_TRUE(file_ops::write_atomic(target, old_content));
  // The pause before the kill steps through 200, 500 and so on to 2000 microseconds, then starts
  // over, so that kills land at different points of a write.
  for (int round = 0; round < 200; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child must never leave this loop, or it would go on running the parent's test code.
      for (;;) {
        (void)file_ops::write_atomic(target, new_content);
        (void)file_ops::write_atomic(target, old_content);
      }
    }
    ::usleep(200 + (round % 7) * 300);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Read only after waitpid, when no writer is left. Both contents have the same length, so
    // another size in the message means a partial file.
    const std::string now = test::read_file(target);
    ASSERT_TRUE(now == old_content || now == new_content) << "round " << round << " size " << now.size();
    // A killed writer may leave its temporary file; it never replaces the target with it.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path() != target) std::filesystem::remove(e.path());
  }
}

TEST(OpenRegularNoFollow, RefusesWhatIsNotAPlainFile) {
  TempDir dir;
  test::write_file(dir / "file", "data");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(file_ops::open_regular_nofollow(dir / "file"));
  EXPECT_EQ(file_ops::open_regular_nofollow(dir / "link").error().kind(), "FilesystemLoop");
  EXPECT_FALSE(file_ops::open_regular_nofollow(dir / "folder"));
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
  EXPECT_FALSE(file_ops::open_regular_nofollow(dir / "fifo"));  // must not hang
  EXPECT_FALSE(file_ops::open_regular_nofollow("/dev/null"));
  auto fd = file_ops::open_regular_nofollow(dir / "file");
  // The file holds four bytes, one more than the limit of 3.
  EXPECT_EQ(file_ops::read_to_end(fd->get(), 3).error().kind(), "FileTooLarge");
}

}  // namespace
}  // namespace quillstow
