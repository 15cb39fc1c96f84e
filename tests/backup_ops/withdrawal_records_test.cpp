// A reclaim removes a withdrawal record once nothing else is left in its folder and the record
// is older than a day (no held manifest upload can land that late), together with its folder,
// and keeps every other: a young one, one beside someone's file or beside a manifest that
// landed lately, one dated ahead of the clock, and on a sealed folder one that does not open
// with the destination's key. The clock is the reclaim's own, handed in; the records' times
// are set on the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "backup/engine/encryption.hpp"
#include "backup/engine/reclaim.hpp"
#include "backup/engine/verify.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup_fixture.hpp"
#include "op_helpers.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kHour = 3600, kDay = 86400;

std::string folder_named(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "0190a5a0-0000-7000-8000-%012d", n);
  return std::string("generations/") + id + "/";
}

struct WithdrawalRecords : ::testing::Test {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  fs::path root = dir / "dest";
  ManualClock clock{test::at_seconds(kNow)};
  std::unique_ptr<backup::BackupTransport> t;

  // A destination with one generation and its watermark, plain or sealed.
  void make(bool sealed) {
    fs::remove_all(root);
    fs::create_directories(root);
    auto folder = backup::filesystem::open_destination(root);
    ASSERT_TRUE(folder) << folder.error().message();
    t = std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder));
    if (sealed) {
      envelope::SecretKey key;
      randombytes_buf(key.data(), 32);
      auto view = backup::engine::establish_encryption(
          std::move(t), as_bytes(std::string_view("records pass")), key, {19456, 2, 1});
      ASSERT_TRUE(view) << view.error().message();
      t = std::move(*view);
    }
    test::Notebook nb(dir / (sealed ? "Sealed.quillstow" : "Plain.quillstow"));
    nb.rows(2);
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Puts `bytes` under `key` as they are (or through the sealing view), dated `age` seconds
  // before the clock.
  void plant(const std::string& key, std::int64_t age, bool through_view = false) {
    if (through_view) {
      ASSERT_TRUE(t->put_object(key, "{\"withdrawn\":true}\n"));
    } else {
      fs::create_directories((root / key).parent_path());
      test::write_file(root / key, key.ends_with("withdrawn.json") ? "{\"withdrawn\":true}\n" : "something");
    }
    const std::int64_t then = kNow - age;
    struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / key).c_str(), times, 0), 0);
  }
  backup::engine::OrphanReclaimReport reclaim() {
    auto live = backup::engine::collect_live_keys(*t, std::nullopt, backup::engine::naming_of(*t));
    EXPECT_TRUE(live) << live.error().message();
    auto report = backup::engine::reclaim_orphans(*t, *live, {.young_by = &clock, .records_aged_by = &clock});
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : backup::engine::OrphanReclaimReport{};
  }
};

TEST_F(WithdrawalRecords, AReclaimRemovesARecordOnlyOnceItsFolderHoldsNothingElseAndADayHasPassed) {
  make(false);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> beside;  // other objects of its folder, with age
    std::int64_t age;
    bool removed;
  } rows[] = {
      {"two days old, alone", {}, 2 * kDay, true},
      {"a day and a minute old, alone", {}, kDay + 60, true},
      {"an hour old, alone", {}, kHour, false},
      {"a minute short of a day", {}, kDay - 60, false},
      {"dated ahead of the clock", {}, -kHour, false},
      {"two days old beside someone's note", {{"notes.txt", 2 * kDay}}, 2 * kDay, false},
      {"two days old beside the draft its run left, as old",
       {{"manifest.draft.json", 2 * kDay}},
       2 * kDay,
       true},
      {"two days old beside a manifest that landed a minute ago", {{"manifest.json", 60}}, 2 * kDay, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string folder = folder_named(++n);
    plant(folder + "withdrawn.json", row.age);
    for (const auto& [name, age] : row.beside) plant(folder + name, age);
  }
  const auto report = reclaim();
  n = 0;
  std::uint64_t removed = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = folder_named(++n);
    EXPECT_EQ(fs::exists(root / (folder + "withdrawn.json")), !row.removed);
    // The folder goes with its record, and stays with it.
    EXPECT_EQ(fs::exists(root / folder), !row.removed);
    removed += row.removed;
  }
  EXPECT_EQ(report.withdrawals_removed, removed);
  EXPECT_TRUE(fs::exists(root / (folder_named(6) + "notes.txt")));
  EXPECT_TRUE(fs::exists(root / (folder_named(8) + "manifest.json")));
}

TEST_F(WithdrawalRecords, OnASealedFolderOnlyARecordThatOpensWithTheKeyIsRemoved) {
  make(true);
  plant(folder_named(1) + "withdrawn.json", 2 * kDay, true);
  plant(folder_named(2) + "withdrawn.json", 2 * kDay, false);
  const auto report = reclaim();
  EXPECT_EQ(report.withdrawals_removed, 1u);
  EXPECT_FALSE(fs::exists(root / folder_named(1)));
  EXPECT_TRUE(fs::exists(root / (folder_named(2) + "withdrawn.json")));
}

}  // namespace
}  // namespace quillstow
