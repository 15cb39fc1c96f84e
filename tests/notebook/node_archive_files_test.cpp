/*
 * Checks the file system half of node archiving against real temporary folders: which sidecar
 * names are accepted, how the archive folder is created and resolved, and how a sidecar is
 * written. Most tests first obtain the folder from ensure_archive_dir and hand the path it returns
 * to write_sidecar_file. Refusals are compared as short reason strings through io_reason, and the
 * folder's listing afterwards shows whether anything was left behind. Failures that need fewer
 * rights or a process limit run in a helper that reports its verdict as a number, 0 meaning the
 * expected reason.
 */
#include "notebook/node_archive_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "test_support.hpp"

namespace quillstow::node_archive {
namespace {

using test::TempDir;

// An error of another kind comes back as its name in angle brackets, so it cannot pass for an
// expected reason.
std::string io_reason(const FileServiceError& e) {
  if (auto* a = e.get_if<fse::ArchiveIo>()) return a->reason;
  return "<" + std::string(e.name()) + ">";
}

template <class T>
std::string io_reason(const std::expected<T, FileServiceError>& r) {
  return r ? "<ok>" : io_reason(r.error());
}

// lstat looks at a link itself, not at its target. The mask keeps the setuid, setgid and sticky
// bits, so comparing with 0700 also shows that none of them is set.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Hidden files are listed too, so a leftover temporary file shows up whatever its name.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(SidecarNames, RefuseSeparatorsAndDotDotAnywhere) {
  const fs::path dir = "/b/x.quillstow/.archive";
  // Two dots are refused anywhere, not just as a whole path component, hence "x..tar.gz". "/abs"
  // matters because joining an absolute path to dir would discard dir.
  for (std::string_view bad :
       {"a/b.tar.gz", "a\\b.tar.gz", "..", "../x.tar.gz", "x..tar.gz", "...", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(io_reason(nodes::check_sidecar_name(dir, bad)), "unsafe_sidecar_name");
  }
  auto ok = nodes::check_sidecar_name(dir, "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.tar.gz");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, dir / "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.tar.gz");
  EXPECT_EQ(sidecar_file_name("n1"), "n1.tar.gz");
  EXPECT_EQ(export_file_name("n1", 1700000000), "migrate-n1-1700000000.tar.gz");
}

TEST(ArchiveDir, IsCreatedPrivateAndResolved) {
  TempDir tmp;
  fs::create_directories(tmp / "real" / "nb.quillstow");
  fs::create_directory_symlink(tmp / "real", tmp / "via");
  // Under umask 022 a plainly created folder would get 0755, so the 0700 below has to come from
  // the function itself. The old mask returns before the first ASSERT can leave the test.
  const mode_t old = ::umask(022);
  auto dir = ensure_archive_dir(tmp / "via" / "nb.quillstow" / ".archive");
  ::umask(old);
  ASSERT_TRUE(dir) << dir.error().message();
  // A link higher up the path is resolved, unlike a link in place of .archive itself, which is
  // refused.
  EXPECT_EQ(*dir, fs::canonical(tmp.path()) / "real" / "nb.quillstow" / ".archive");
  EXPECT_EQ(mode_of(*dir), 0700u);

  // An existing folder is narrowed again on every use.
  ::chmod(dir->c_str(), 0755);
  ASSERT_TRUE(ensure_archive_dir(tmp / "real" / "nb.quillstow" / ".archive/"));
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(resolve_archive_dir(tmp / "via" / "nb.quillstow" / ".archive"), *dir);
}

TEST(ArchiveDir, RefusesALinkWithoutTouchingItsTarget) {
  TempDir tmp;
  fs::create_directories(tmp / "nb.quillstow");
  fs::create_directories(tmp / "elsewhere");
  ::chmod((tmp / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "nb.quillstow" / ".archive");
  EXPECT_EQ(io_reason(ensure_archive_dir(tmp / "nb.quillstow" / ".archive")), "archive_dir_is_symlink");
  EXPECT_EQ(io_reason(resolve_archive_dir(tmp / "nb.quillstow" / ".archive")), "archive_dir_is_symlink");
  EXPECT_EQ(mode_of(tmp / "elsewhere"), 0755u);

  // A dangling link must not make a folder appear where it points.
  fs::create_directories(tmp / "nb2.quillstow");
  fs::create_directory_symlink(tmp / "missing", tmp / "nb2.quillstow" / ".archive");
  EXPECT_EQ(io_reason(ensure_archive_dir(tmp / "nb2.quillstow" / ".archive")), "archive_dir_is_symlink");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(ArchiveDir, ReportsTheCategoryOfSystemErrors) {
  TempDir tmp;
  test::write_file(tmp / "file", "x");
  EXPECT_EQ(io_reason(ensure_archive_dir(tmp / "file" / ".archive")), "create_dir: NotADirectory");
  EXPECT_EQ(io_reason(resolve_archive_dir(tmp / "nb" / ".archive")), "canonicalize: NotFound");

  // With 0755 only the owner may create entries here, and root would pass regardless, so the call
  // runs as another user.
  fs::create_directories(tmp / "locked");
  ::chmod((tmp / "locked").c_str(), 0755);
  const int rc = test::as_nobody([&] {
    return io_reason(ensure_archive_dir(tmp / "locked" / ".archive")) == "create_dir: PermissionDenied" ? 0
                                                                                                        : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(SidecarFile, IsWrittenWholeWithMode0600AndReplacesTheOldOne) {
  TempDir tmp;
  auto dir = ensure_archive_dir(tmp / ".archive");
  ASSERT_TRUE(dir);
  auto first = write_sidecar_file(*dir, "n.tar.gz", "old bytes");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, *dir / "n.tar.gz");
  // Shorter than the first content, so remains of the old bytes would show in the comparison.
  auto second = write_sidecar_file(*dir, "n.tar.gz", "new");
  ASSERT_TRUE(second);
  EXPECT_EQ(test::read_file(*second), "new");
  EXPECT_EQ(mode_of(*second), 0600u);
  EXPECT_EQ(listing(*dir), std::set<std::string>{"n.tar.gz"});
}

TEST(SidecarFile, RefusedNamesCreateNothing) {
  TempDir tmp;
  auto dir = ensure_archive_dir(tmp / ".archive");
  ASSERT_TRUE(dir);
  EXPECT_EQ(io_reason(write_sidecar_file(*dir, "../escape.tar.gz", "x")), "unsafe_sidecar_name");
  EXPECT_EQ(io_reason(write_sidecar_file(*dir, "a..b", "x")), "unsafe_sidecar_name");
  EXPECT_TRUE(listing(*dir).empty());
  EXPECT_FALSE(fs::exists(tmp / "escape.tar.gz"));
}

TEST(SidecarFile, FailedStepsNameTheStepAndLeaveNoTemporaryFile) {
  TempDir tmp;
  auto dir = ensure_archive_dir(tmp / ".archive");
  ASSERT_TRUE(dir);

  // rename(2) cannot replace a non-empty folder.
  fs::create_directories(*dir / "n.tar.gz" / "inside");
  EXPECT_EQ(io_reason(write_sidecar_file(*dir, "n.tar.gz", "x")), "persist: IsADirectory");
  EXPECT_EQ(listing(*dir), std::set<std::string>{"n.tar.gz"});

  // A file size limit makes the write itself fail.
  const int rc = test::in_child([&] {
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error that can
    // be reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // 10000 bytes exceed the 4096 allowed. An ordinary process cannot raise a lowered hard limit
    // again, so the limit must not be set in the test process.
    rlimit lim{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    return io_reason(write_sidecar_file(*dir, "big.tar.gz", std::string(10000, 'x'))) == "write: FileTooLarge"
               ? 0
               : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(listing(*dir), std::set<std::string>{"n.tar.gz"});

  const int denied = test::as_nobody([&] {
    return io_reason(write_sidecar_file(*dir, "x.tar.gz", "x")) == "tempfile: PermissionDenied" ? 0 : 1;
  });
  EXPECT_EQ(denied, 0);
}

}  // namespace
}  // namespace quillstow::node_archive
