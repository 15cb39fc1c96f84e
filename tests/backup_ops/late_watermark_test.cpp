// A copy of an older reclaim watermark this computer wrote, landing after its later writes (a
// request answered with a failure and delivered later), never takes the counts back: the next
// run reserves a fresh ordinal and counts its generation on top of everything committed since.
// jq reads the stored watermark and every manifest's ordinal.
#include <gtest/gtest.h>

#include <set>

#include "backup/format/reclaim_watermark.hpp"
#include "backup_fixture.hpp"
#include "op_helpers.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

TEST(LateWatermark, ALateCopyOfAnOlderWriteDoesNotTakeTheCountBack) {
  const struct {
    std::string what;
    int copy_of_run;  // the late copy is of the watermark this run left (0: its reservation alone)
  } cases[] = {
      {"the first run's reservation", 0},
      {"the first run's count", 1},
      {"the second run's count", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::ScratchTmpdir tmp;
    auto probe = test::report_available(1ull << 40);
    test::ComputerRecords computer(dir / "data");
    const fs::path root = dir / "dest";
    fs::create_directories(root);
    auto folder = backup::filesystem::open_destination(root);
    ASSERT_TRUE(folder) << folder.error().message();
    backup::filesystem::FilesystemTransport t(std::move(*folder));
    test::Notebook nb(dir / "Field.quillstow");
    const fs::path mark = root / std::string(ReclaimWatermark::kKey);

    std::vector<std::string> left{
        R"({"format_version":1,"highest_reserved":1,"highest_committed":0,"live_committed":0})"};
    for (int run = 1; run <= 3; ++run) {
      nb.rows(run);
      auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
      ASSERT_TRUE(r) << r.error().message();
      left.push_back(test::read_file(mark));
      // The late copy lands after the third run's write.
      if (run == 3) test::write_file(mark, left[c.copy_of_run]);
    }
    auto fourth = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    ASSERT_TRUE(fourth) << fourth.error().message();

    EXPECT_EQ(
        test::run("jq -c '[.highest_reserved, .highest_committed, .live_committed]' '" + mark.string() + "'")
            .out,
        "[4,4,4]\n");
    // Four generations, four distinct ordinals.
    EXPECT_EQ(
        test::run("cat '" + root.string() + "'/generations/*/manifest.json | jq -s -c 'map(.ordinal) | sort'")
            .out,
        "[1,2,3,4]\n");
  }
}

}  // namespace
}  // namespace quillstow
