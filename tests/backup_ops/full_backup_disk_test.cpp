// A folder destination on a disk full to its last byte: a restore and a delete give the lease
// the room of the reservation file and run, and the file comes back once there is room for it;
// a backup there does not, and fails for want of room, leaving the file for the restore;
// where there is no such file, the refusal says that the backup disk is full and what to free.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "backup/transport/filesystem_transport.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/restore.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

std::string q(const fs::path& p) { return shell_quote(p.string()); }

// The SHA-256 of every file below `root` (the notebook's own lock aside), by relative path.
std::string digests(const fs::path& root) {
  return run("cd " + q(root) +
             " && find . -type f ! -name .quillstow.lock ! -name 'notebook.db*' -print0 | LC_ALL=C sort -z |"
             " xargs -0 -r sha256sum")
      .out;
}

// "ok", or the step and message of the refusal.
template <class Result>
std::string ran_or_refused(const Result& r) {
  if (r) return "ok";
  return std::string(backup_step_word(r.error().step)) + ": " + r.error().message;
}

TEST(FullBackupDisk, ARestoreAndADeleteRunOnAFullDisk) {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  const std::string kFull =
      "the backup disk is full: free space on it (delete older backups there, or other files on that disk) "
      "and try again";
  struct Case {
    const char* name;
    bool reserve;         // the reservation file stands at the destination
    bool backup_first;    // a backup is tried on the full disk first: it fails and leaves the file
    std::string refused;  // empty: both run
  };
  const Case cases[] = {
      {"with-reserve", true, false, ""},
      {"without-reserve", false, false, "destination_space: " + kFull},
      {"backup-first", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path disk = dir / (std::string(c.name) + "-disk");
    test::SmallTmpfs mount(disk, "96m");
    if (!mount.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const fs::path dest = disk / "backups";
    test::Notebook nb(dir / (std::string(c.name) + ".quillstow"));
    std::deque<std::string> generations;
    {
      auto t = backup::filesystem::open_destination(dest);
      ASSERT_TRUE(t) << t.error().message();
      ASSERT_TRUE(t->reserve_present());
      for (int i = 0; i < 2; ++i) {
        nb.rows(2);
        nb.blob("picture " + std::to_string(i));
        auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
        ASSERT_TRUE(r) << r.error().message();
        generations.push_back(r->generation_id);
      }
    }
    if (!c.reserve) fs::remove(dest / ".quillstow-backup-reserve");
    // Other files take the rest, to the last byte the file system gives.
    run("cat /dev/zero > " + q(disk / "filler") + " 2>/dev/null");
    ASSERT_EQ(run("stat -f -c %a " + q(disk)).out, "0\n");
    const std::string before = run("cd " + q(dest) + " && find . -printf '%s %p\\n' | LC_ALL=C sort").out;
    const auto reserve_whole = [&] {
      return run("cmp -n 67108864 /dev/zero " + q(dest / ".quillstow-backup-reserve") + " && stat -c %s " +
                 q(dest / ".quillstow-backup-reserve"))
          .out;
    };
    if (c.backup_first) {
      // The backup's lease may not take the reservation file's room: the run fails for want of
      // room, and what stands at the destination is as it was.
      auto t = backup::filesystem::open_destination(dest);
      ASSERT_TRUE(t) << t.error().message();
      auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
      ASSERT_FALSE(r) << "backed up as " << r->generation_id;
      EXPECT_EQ(std::string(backup_dispatch::run_failure_step(r.error())) + ": " + r.error().message(),
                "destination_space: " + kFull);
      EXPECT_EQ(reserve_whole(), "67108864\n");
      EXPECT_EQ(run("cd " + q(dest) + " && find . -printf '%s %p\\n' | LC_ALL=C sort").out, before);
    }

    const fs::path out = dir / (std::string(c.name) + "-out");
    fs::create_directories(out);
    const auto restore = [&](const std::string& generation, const std::string& name) {
      auto t = backup::filesystem::open_destination_read_only(dest);
      EXPECT_TRUE(t) << t.error().message();
      const command_dto::RestoreRequest request{
          command_dto::DestinationRef{command_dto::destination_ref::Path{dest.string()}}, generation,
          out.string(), name};
      return ran_or_refused(backup_dispatch::restore_opened(
          *t, request, *destination::parse_generation_id(generation), out, name));
    };
    const auto erase = [&](const std::string& generation) {
      auto t = backup::filesystem::open_destination(dest);
      EXPECT_TRUE(t) << t.error().message();
      return ran_or_refused(
          backup_dispatch::delete_opened_generation(*t, *destination::parse_generation_id(generation)));
    };

    if (!c.refused.empty()) {
      EXPECT_EQ(restore(generations.back(), "R"), c.refused);
      EXPECT_EQ(erase(generations.front()), c.refused);
      EXPECT_EQ(run("cd " + q(dest) + " && find . -printf '%s %p\\n' | LC_ALL=C sort").out, before);
      continue;
    }
    ASSERT_EQ(restore(generations.back(), "R"), "ok");
    ASSERT_EQ(erase(generations.front()), "ok");
    // The deleted generation's objects made room: the reservation file is back, whole.
    EXPECT_EQ(reserve_whole(), "67108864\n");
    // What the restore made is the notebook as it was backed up last.
    const fs::path restored = out / "R.quillstow";
    EXPECT_EQ(run("sqlite3 " + q(restored / "notebook.db") +
                  " 'PRAGMA integrity_check; SELECT count(*) FROM nodes;'")
                  .out,
              run("sqlite3 " + q(nb.root() / "notebook.db") +
                  " 'PRAGMA integrity_check; SELECT count(*) FROM nodes;'")
                  .out);
    EXPECT_EQ(digests(restored / "blobs"), digests(nb.root() / "blobs"));
    EXPECT_NE(digests(restored / "blobs"), "");
    // The generation left restores too.
    EXPECT_EQ(restore(generations.back(), "R2"), "ok");
  }
}

// A folder without its reservation file on a disk with a mebibyte left: a delete runs there (its
// lease fits), and the room its deleted generation gave back takes the file again as the
// delete ends, not only at the next opening.
TEST(FullBackupDisk, TheReserveComesBackOnceADeleteMadeRoomForIt) {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  const fs::path disk = dir / "disk";
  test::SmallTmpfs mount(disk, "200m");
  if (!mount.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  const fs::path dest = disk / "backups";
  test::Notebook nb(dir / "Big.quillstow");
  std::vector<std::string> generations;
  {
    auto t = backup::filesystem::open_destination(dest);
    ASSERT_TRUE(t) << t.error().message();
    // The first generation alone holds a 70 MiB file: the notebook lets it go before the second.
    nb.blob(std::string(std::size_t{70} << 20, 'b'));
    auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
    ASSERT_TRUE(first) << first.error().message();
    generations.push_back(first->generation_id);
    const std::string big = run("find " + q(nb.root() / "blobs") + " -type f -size +60M").out;
    ASSERT_FALSE(big.empty());
    fs::remove(big.substr(0, big.size() - 1));
    nb.rows(1);
    auto second = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
    ASSERT_TRUE(second) << second.error().message();
    generations.push_back(second->generation_id);
  }
  fs::remove(dest / ".quillstow-backup-reserve");
  run("cat /dev/zero > " + q(disk / "filler") + " 2>/dev/null; truncate -s -1M " + q(disk / "filler"));
  ASSERT_LT(std::stoull(run("stat -f -c '%a*%S' " + q(disk) + " | bc").out), std::uint64_t{2} << 20);

  auto t = backup::filesystem::open_destination(dest);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_FALSE(t->reserve_present());  // no room for it at the opening
  auto deleted =
      backup_dispatch::delete_opened_generation(*t, *destination::parse_generation_id(generations.front()));
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(run("cmp -n 67108864 /dev/zero " + q(dest / ".quillstow-backup-reserve") + " && stat -c %s " +
                q(dest / ".quillstow-backup-reserve"))
                .out,
            "67108864\n");
}

}  // namespace
}  // namespace quillstow
