// The run records that crashed runs leave in the application data folder are removed a few at a
// time, by the runs that come after: a run never pays for all of them at once, each run removes
// some, the records of the last hour stay, and after enough runs no stale record is left.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>

#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup/transport/run_journal.hpp"
#include "base/sha256.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

// The files in the folder, but for the records of the test's own runs ("run-0" to "run-99"),
// which stay, saying the run is over, for as long as a lease of theirs could stay fresh.
std::size_t records_in(const fs::path& dir) {
  std::set<std::string> own;
  for (int n = 0; n < 100; ++n) own.insert(sha256_hex("run-" + std::to_string(n)) + ".json");
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir)) count += !own.contains(e.path().filename().string());
  return count;
}

// An application data folder with its run records folder, and a destination folder whose runs
// take and let go of the lease (each run sweeps the records on the way).
class RunRecordsSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(records);
    fs::create_directories(dir / "dest");
    auto opened = backup::filesystem::open_destination(dir / "dest");
    ASSERT_TRUE(opened);
    destination.emplace(std::move(*opened));
  }

  // The record a run of an earlier boot left, started at `at`.
  static void left(const std::string& id, std::uint64_t at) {
    auto r = backup::run_journal::this_process(id, at);
    r.boot_id = "an-earlier-boot";
    backup::run_journal::put(r);
  }

  // One run that takes the lease and lets it go.
  void run(int n) {
    const std::string id = "run-" + std::to_string(n);
    ASSERT_TRUE(backup::acquire_lease(*destination, id));
    backup::release_lease(*destination, id);
  }

  test::TempDir dir;
  const fs::path app = dir / "data";
  test::ComputerRecords computer{app};
  const fs::path records = backup::run_journal::folder_in(app);
  const std::uint64_t now = static_cast<std::uint64_t>(Clock::system().unix_seconds());
  std::optional<backup::filesystem::FilesystemTransport> destination;
};

TEST_F(RunRecordsSweep, CrashedRunsRecordsGoAFewAtATime) {
  // Runs of an earlier boot: two days old, and ten minutes old.
  for (int i = 0; i < 400; ++i) left("crashed-" + std::to_string(i), now - 2 * 86400);
  for (int i = 0; i < 10; ++i) left("recent-" + std::to_string(i), now - 600);
  ASSERT_EQ(records_in(records), 410u);

  std::vector<std::size_t> left_after;
  for (int n = 0; n < 40 && records_in(records) > 10; ++n) {
    ASSERT_NO_FATAL_FAILURE(run(n));
    left_after.push_back(records_in(records));
  }
  ASSERT_FALSE(left_after.empty());
  EXPECT_GT(left_after.front(), 200u) << "the first run paid for most of them";
  for (std::size_t i = 1; i < left_after.size(); ++i) EXPECT_LT(left_after[i], left_after[i - 1]);
  EXPECT_EQ(records_in(records), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(fs::exists(records / (sha256_hex("recent-" + std::to_string(i)) + ".json"))) << i;
}

// Files in the folder that cannot be read as records are left as they are, and stop no sweep
// short of the stale records behind them.
TEST_F(RunRecordsSweep, UnreadableFilesAheadHoldNoSweepBack) {
  for (int i = 0; i < 200; ++i) {
    std::ofstream(records / ("unreadable-" + std::to_string(i) + ".json")) << "{not a record";
  }
  for (int i = 0; i < 20; ++i) left("crashed-" + std::to_string(i), now - 2 * 86400);
  ASSERT_EQ(records_in(records), 220u);

  for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(run(n));
  EXPECT_EQ(records_in(records), 200u);
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(fs::exists(records / ("unreadable-" + std::to_string(i) + ".json"))) << i;
}

}  // namespace
}  // namespace quillstow
