// What this computer keeps about a destination: the damage memory at its bound keeps the name a
// restore has just learned and lets the oldest go; files planted in the memory's place (garbage,
// a huge file, a link, a FIFO) are read as nothing and never written through; jq is the judge of
// what is stored.
#include "backup/memory/destination_memory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "backup/registry/damaged_objects.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
namespace memory = backup::destination_memory;

// The memory's path is worked out from this id. Planted files that should look like this
// destination's own must therefore carry it inside as well.
constexpr std::string_view kDestination = "0190a5a0-aaaa-7000-8000-000000000001";

// Six padded digits make the names sort in the order they are numbered: 7 gives objects/m000007.
// The m puts them all between objects/aaaa and objects/zzzz.
std::string known_name(std::size_t n) {
  char name[40];
  std::snprintf(name, sizeof name, "objects/m%06zu", n);
  return name;
}

// Reads the stored file without the code under test, one name per line in stored order. jq's
// errors are folded into the output, so a failed read shows up in the comparison.
std::string jq_damaged(const fs::path& app) {
  return test::run("jq -r '.payload.kept.damaged_objects[]' '" + memory::file_of(app, kDestination).string() +
                   "' 2>&1")
      .out;
}

TEST(DamageMemory, PastItsBoundTheNameJustLearnedStaysAndTheOldestGo) {
  const struct {
    std::string what, learned;
  } cases[] = {
      {"a name sorting after every known one", "objects/zzzz"},
      {"a name sorting before every known one", "objects/aaaa"},
  };
  // If names were dropped by sort order instead of age, one of the two rows would lose the name
  // just learned: the first if the greatest went, the second if the least went.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path app = dir / "data";
    std::vector<std::string> full;
    // Fills the memory exactly to its bound, with known_name(0) first in the list and so the
    // oldest.
    for (std::size_t i = 0; i < backup::damaged_objects::kMaxNames; ++i) full.push_back(known_name(i));
    ASSERT_TRUE(backup::damaged_objects::remember(app, kDestination, full));
    ASSERT_EQ(backup::damaged_objects::remembered(app, kDestination).size(), full.size());

    // One name over the bound, so exactly one has to go. That known_name(1) is still there shows
    // that no more than that was dropped.
    ASSERT_TRUE(backup::damaged_objects::remember(app, kDestination, std::vector<std::string>{c.learned}));
    const auto kept = backup::damaged_objects::remembered(app, kDestination);
    EXPECT_EQ(kept.size(), backup::damaged_objects::kMaxNames);
    EXPECT_TRUE(kept.contains(c.learned));
    EXPECT_FALSE(kept.contains(known_name(0))) << "the oldest name goes first";
    EXPECT_TRUE(kept.contains(known_name(1)));
    EXPECT_TRUE(kept.contains(known_name(full.size() - 1)));
    // As stored: the name just learned is the newest, the last of the list.
    const std::string listed = jq_damaged(app);
    EXPECT_TRUE(listed.ends_with(c.learned + "\n")) << listed.substr(listed.size() - 64);
  }
}

TEST(DamageMemory, PlantedFilesAreReadAsNothingAndNeverWrittenThrough) {
  const struct {
    std::string what;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> plant;
  } cases[] = {
      {"garbage", [](const fs::path& f, const fs::path&) { test::write_file(f, "\x01{not json"); }},
      {"another version's envelope",
       [](const fs::path& f, const fs::path&) {
         // Well-formed JSON, but the payload is an array where the memory's own is an object
         // holding kept.
         test::write_file(f, R"({"schema_version":1,"payload":[1]})");
       }},
      {"another destination's file",
       [](const fs::path& f, const fs::path&) {
         // The shape is right and only the id inside is wrong, so lying at this destination's path
         // is not enough for a file to be believed.
         test::write_file(f, R"({"schema_version":1,"payload":{"destination_id":"other","kept":{)"
                             R"("damaged_objects":["objects/planted"]}}})");
       }},
      {"a huge file",
       [](const fs::path& f, const fs::path&) {
         // Ten bytes past the limit on the file's size.
         test::write_file(f, std::string(memory::kMaxFileBytes + 10, ' '));
       }},
      {"a link to a file elsewhere",
       [](const fs::path& f, const fs::path& elsewhere) {
         // The target would be a valid memory of this very destination, so the link itself is the
         // one reason left to ignore it.
         test::write_file(elsewhere, R"({"schema_version":1,"payload":{"destination_id":")" +
                                         std::string(kDestination) +
                                         R"(","kept":{"damaged_objects":["objects/planted"]}}})");
         fs::create_symlink(elsewhere, f);
       }},
      {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path app = dir / "data";
    const fs::path file = memory::file_of(app, kDestination);
    const fs::path elsewhere = dir / "elsewhere.json";
    // No memory has been written yet, so its folder has to be made before anything can be planted
    // there.
    fs::create_directories(file.parent_path());
    c.plant(file, elsewhere);
    const std::string elsewhere_before = fs::exists(elsewhere) ? test::read_file(elsewhere) : "";

    // For the FIFO, an ordinary blocking open would wait here for a writer that never comes.
    EXPECT_TRUE(backup::damaged_objects::remembered(app, kDestination).empty());
    ASSERT_TRUE(
        backup::damaged_objects::remember(app, kDestination, std::vector<std::string>{"objects/seen"}));
    // Equality, not just containment: no planted name may be merged into what is stored next.
    EXPECT_EQ(backup::damaged_objects::remembered(app, kDestination),
              backup::damaged_objects::ObjectNames{"objects/seen"});
    // symlink_status looks at the entry itself; status would follow a link left in place and
    // report its regular target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(jq_damaged(app), "objects/seen\n");
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(test::read_file(elsewhere), elsewhere_before);
    }
  }
}

// What an earlier version kept elsewhere in the data folder is moved into the memory on first use:
// the damaged objects of every destination, the run records and the manifest digests.
TEST(DestinationMemoryUpgrade, TheOldHomesAreMovedIn) {
  test::TempDir dir;
  const fs::path app = dir / "data";
  fs::create_directories(app / "quillstow");
  fs::create_directories(app / "backup-runs");
  fs::create_directories(app / "backup-manifests");
  // The objects are listed b before a, so that the check through jq can tell the stored order from
  // a sorted one.
  test::write_file(app / "quillstow/backup-damaged-objects.json",
                   R"({"schema_version":1,"payload":{"destinations":[{"destination_id":")" +
                       std::string(kDestination) + R"(","objects":["objects/b","objects/a"]}]}})");
  test::write_file(app / "backup-runs/run.json", "{\"run_id\":\"r\"}");
  test::write_file(app / "backup-manifests/place.txt", "generation digest\n");

  // Nothing else runs between planting the old files and checking them, so these calls do the
  // moving. The checks below pass the folder explicitly and do not need it to stay set.
  memory::set_app_data(app);
  memory::set_app_data({});
  EXPECT_FALSE(fs::exists(app / "quillstow/backup-damaged-objects.json"));
  EXPECT_EQ(jq_damaged(app), "objects/b\nobjects/a\n");
  EXPECT_FALSE(fs::exists(app / "backup-runs"));
  EXPECT_FALSE(fs::exists(app / "backup-manifests"));
  EXPECT_EQ(test::read_file(memory::kRuns.in(app) / "run.json"), "{\"run_id\":\"r\"}");
  EXPECT_EQ(test::read_file(memory::kManifests.in(app) / "place.txt"), "generation digest\n");
}

}  // namespace
}  // namespace quillstow
