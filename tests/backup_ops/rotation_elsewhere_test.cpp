// A passphrase rotated by another process of this computer (a second window, a second copy of
// the program): the process that cached the old passphrase finds the new one in the keyring
// before it judges its own copy stale, and never deletes what the other process just stored.
// Judged on the real Secret Service (gnome-keyring in a private session bus) with secret-tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "folder_fixture.hpp"
#include "keyring_fixture.hpp"
#include "opening_judges.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using command_dto::DestinationRef;
namespace ref = command_dto::destination_ref;

// Runs only as the child the tests below start: rotates the folder's passphrase in a session
// of its own, as another copy of the program on this computer would.
TEST(RotationInAnotherProcess, Child) {
  const char* at = std::getenv("QS_ROTATE_AT");
  if (!at) GTEST_SKIP() << "runs as the child of RotatedElsewhere";
  auto session = backup_session::create(fs::path(std::getenv("QS_ROTATE_APP")));
  auto rotated =
      encryption_dispatch::rotate_backup_passphrase(*session, command_dto::DestinationRef{ref::Path{at}},
                                                    command_dto::SecretText(std::getenv("QS_ROTATE_FROM")),
                                                    command_dto::SecretText(std::getenv("QS_ROTATE_TO")));
  ASSERT_TRUE(rotated) << rotated.error().message;
  ASSERT_TRUE(rotated->remembered);
  std::printf("ROTATED\n");
}

struct RotatedElsewhere : ::testing::Test {
  void SetUp() override { QS_REQUIRE_KEYRING(); }
  test::TempDir dir;
  fs::path app = dir / "data";
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1024 * 1024);

  // The other process: this test program again, running only the child above.
  void rotate_in_another_process(const fs::path& root, std::string_view from, std::string_view to) {
    auto r = test::run("QS_ROTATE_AT=" + test::shell_quote(root.string()) + " QS_ROTATE_APP=" +
                       test::shell_quote(app.string()) + " QS_ROTATE_FROM=" + test::shell_quote(from) +
                       " QS_ROTATE_TO=" + test::shell_quote(to) + " " +
                       test::shell_quote(fs::read_symlink("/proc/self/exe").string()) +
                       " --gtest_filter=RotationInAnotherProcess.Child 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_NE(r.out.find("ROTATED"), std::string::npos) << r.out;
  }
};

struct AfterRotation {
  std::string name;
  // What this process does next with the destination; answers what it found.
  std::function<std::string(BackupSession&, const command_dto::DestinationRef&)> next;
  std::string found;
};

TEST_F(RotatedElsewhere, TheNewPassphraseIsFoundAndKeptNotDeleted) {
  const std::vector<AfterRotation> rows = {
      {"the next opening of a backup",
       [](BackupSession& s, const command_dto::DestinationRef& at) {
         return test::describe(destination_dispatch::open_destination_for(s, at, "backup"));
       },
       "Encrypted"},
      {"an unlock with the new passphrase typed",
       [](BackupSession& s, const command_dto::DestinationRef& at) -> std::string {
         auto r = encryption_dispatch::unlock_backup_destination(s, at, "second passphrase");
         return r ? "unlocked" : r.error().message;
       },
       "unlocked"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = dir / ("dest-" + std::to_string(++n));
    const std::string id = test::encrypted_folder(root, "first passphrase");
    const command_dto::DestinationRef at{ref::Path{root.string()}};
    auto session = backup_session::create(app);
    ASSERT_TRUE(encryption_dispatch::remember_passphrase(*session, id, "first passphrase"));
    // This process opens the destination once: its cache now holds the first passphrase.
    ASSERT_EQ(test::describe(destination_dispatch::open_destination_for(*session, at, "backup")),
              "Encrypted");

    rotate_in_another_process(root, "first passphrase", "second passphrase");
    ASSERT_EQ(test::secret_tool_lookup(id), "second passphrase");

    EXPECT_EQ(row.next(*session, at), row.found);
    EXPECT_EQ(test::secret_tool_lookup(id), "second passphrase");
    EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(*session, at, "backup")),
              "Encrypted");
  }
}

// A remembered passphrase that is wrong and that nobody replaced is still judged stale and goes.
TEST_F(RotatedElsewhere, AStalePassphraseNobodyReplacedStillGoes) {
  const fs::path root = dir / "stale";
  const std::string id = test::encrypted_folder(root, "right");
  auto session = backup_session::create(app);
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*session, id, "wrong"));
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(
                *session, command_dto::DestinationRef{ref::Path{root.string()}}, "backup")),
            "Locked evicted");
  EXPECT_EQ(test::secret_tool_lookup(id), std::nullopt);
}

}  // namespace
}  // namespace quillstow
