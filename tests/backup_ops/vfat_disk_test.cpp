// A folder destination on a disk without hard links (exFAT, the usual format of USB sticks,
// through Debian's FUSE driver; FAT through fusefat where no loop device can be had): backup,
// list, verify, restore and delete each work, and a backup made on this computer's own disk and
// copied onto the stick restores. The restored notebook is judged by sha256sum and the sqlite3
// shell. Skipped, saying why, only where /dev/fuse cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// A small file image (room for the destination's 64 MiB space reservation) of a FAT-family file system
// mounted below the test's folder for the fixture's life: exFAT on a loop device where one can be had, else
// FAT16 from the image itself.
class FuseFatDisk {
 public:
  explicit FuseFatDisk(const fs::path& dir) : image_(dir / "stick.img"), mount_(dir / "stick") {
    fs::create_directories(mount_);
    const std::string image = shell_quote(image_.string()), at = shell_quote(mount_.string());
    test::run("truncate -s 100M " + image);
    auto loop = test::run("losetup -f --show " + image + " 2>/dev/null");
    if (loop.exit_code == 0 && !loop.out.empty()) {
      loop_ = loop.out.substr(0, loop.out.find('\n'));
      auto made = test::run("mkfs.exfat " + shell_quote(loop_) + " 2>&1 && mount.exfat-fuse " +
                            shell_quote(loop_) + " " + at + " 2>&1");
      if (made.exit_code == 0) {
        kind_ = "exfat";
        return;
      }
      log_ += made.out;
      test::run("losetup -d " + shell_quote(loop_));
      loop_.clear();
    }
    auto made = test::run("mkfs.vfat " + image + " 2>&1 && fusefat -o rw+ " + image + " " + at + " 2>&1");
    log_ += made.out;
    if (made.exit_code == 0) kind_ = "vfat";
  }
  ~FuseFatDisk() {
    if (!kind_.empty()) test::run("fusermount -u -z " + shell_quote(mount_.string()) + " 2>&1");
    if (!loop_.empty()) test::run("losetup -d " + shell_quote(loop_) + " 2>&1");
  }
  FuseFatDisk(const FuseFatDisk&) = delete;
  FuseFatDisk& operator=(const FuseFatDisk&) = delete;

  // "exfat" or "vfat" once mounted, else empty (with `log` saying why).
  const std::string& kind() const { return kind_; }
  const std::string& log() const { return log_; }
  const fs::path& root() const { return mount_; }
  // The file system type the kernel reports for the mount.
  std::string type() const { return test::run("stat -f -c %T " + shell_quote(mount_.string())).out; }

 private:
  fs::path image_, mount_;
  std::string loop_, kind_, log_;
};

bool fuse_usable() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

struct FatDestination : test::RestoreFixture {
  std::optional<FuseFatDisk> disk;

  void SetUp() override {
    test::RestoreFixture::SetUp();
    if (!fuse_usable())
      GTEST_SKIP() << "/dev/fuse cannot be opened here: no FAT or exFAT disk can be mounted";
    disk.emplace(dir.path());
    ASSERT_FALSE(disk->kind().empty()) << disk->log();
    // The test is only worth its name on a file system that refuses hard links.
    const fs::path probe = disk->root() / "probe";
    test::write_file(probe, "x");
    ASSERT_NE(::link(probe.c_str(), (disk->root() / "probe-link").c_str()), 0) << disk->type();
    fs::remove(probe);
    dest = disk->root() / "Backups";
  }
  void TearDown() override {
    transport.reset();
    disk.reset();
  }
  command_dto::DestinationRef at(const fs::path& p) const {
    return command_dto::DestinationRef{command_dto::destination_ref::Path{p.string()}};
  }
  // Restores `generation` from the folder `from` and compares it with what the notebook held.
  void expect_restores(const fs::path& from, const std::string& generation, const std::string& files,
                       const std::string& dump, const std::string& name) {
    command_dto::RestoreRequest r{at(from), generation, out.string(), name};
    auto restored = restore(r);
    ASSERT_TRUE(restored) << test::outcome_of(restored);
    EXPECT_EQ(test::bundle_files(out / (name + ".quillstow")), files);
    EXPECT_EQ(test::sorted_dump(out / (name + ".quillstow/notebook.db")), dump);
  }
};

TEST_F(FatDestination, BackupListVerifyRestoreAndDeleteWork) {
  make_notebook();
  open_destination();
  const std::string first = back_up();
  const std::string first_files = test::bundle_files(nb->root()),
                    first_dump = test::sorted_dump(nb->root() / "notebook.db");
  nb->file("attachments/json/form-1.json", R"({"a":2})");
  nb->blob("a second blob");
  const std::string second = back_up();
  transport.reset();

  auto listed = backup_dispatch::list_backup_generations(*s.session, handle, at(dest));
  ASSERT_TRUE(listed) << test::outcome_of(listed);
  EXPECT_EQ(listed->generations.size() + listed->other_notebooks.generations.size(), 2u);

  auto verified =
      backup_dispatch::verify_backup_generation(*s.session, command_dto::GenerationRequest{at(dest), second});
  EXPECT_TRUE(verified) << test::outcome_of(verified);

  expect_restores(dest, first, first_files, first_dump, "First");

  auto deleted =
      backup_dispatch::delete_backup_generation(*s.session, command_dto::GenerationRequest{at(dest), first});
  ASSERT_TRUE(deleted) << test::outcome_of(deleted);
  auto after = backup_dispatch::list_backup_generations(*s.session, handle, at(dest));
  ASSERT_TRUE(after) << test::outcome_of(after);
  EXPECT_EQ(after->generations.size() + after->other_notebooks.generations.size(), 1u);
  // Nothing of a run is left on the disk: no lease, no temporary.
  EXPECT_FALSE(fs::exists(dest / ".lease"));
  EXPECT_EQ(test::run("find " + shell_quote(dest.string()) + " -name '.tmp*'").out, "");
  EXPECT_AUDIT_PASSES(dest);
}

TEST_F(FatDestination, ABackupMadeOnThisDiskAndCopiedOntoTheStickRestores) {
  make_notebook();
  const fs::path stick = dest;
  dest = dir / "home-backups";
  open_destination();
  const std::string generation = back_up();
  transport.reset();
  const std::string files = test::bundle_files(nb->root()),
                    dump = test::sorted_dump(nb->root() / "notebook.db");
  // A plain copy, as a file manager makes it: no owners, modes or links carried over.
  auto copied =
      test::run("cp -r " + shell_quote(dest.string()) + " " + shell_quote(stick.string()) + " 2>&1");
  ASSERT_EQ(copied.exit_code, 0) << copied.out;
  expect_restores(stick, generation, files, dump, "Copied");
}

}  // namespace
}  // namespace quillstow
