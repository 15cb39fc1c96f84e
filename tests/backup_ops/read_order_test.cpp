// Verify and restore read a generation's objects on several workers: with faults planted in
// several files and in the snapshot, each answers the fault it would meet going through the
// manifest one file after another, on every run, and mending that fault moves the answer to the
// next one. A restore that fails leaves nothing behind, whichever worker failed.
#include "backup/engine/generations.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/layout.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

struct ReadOrder : test::RestoreFixture, ::testing::WithParamInterface<bool> {
  std::string generation;
  BackupManifest manifest;

  void SetUp() override {
    test::RestoreFixture::SetUp();
    make_notebook();
    for (int i = 0; i < 60; ++i) nb->blob("blob number " + std::to_string(i));
    open_destination(GetParam());
    generation = back_up();
    auto read = backup::engine::require_generation_manifest(*transport,
                                                            *destination::parse_generation_id(generation));
    ASSERT_TRUE(read);
    manifest = *read;
    ASSERT_GT(manifest.entries.size(), 60u);
  }
  // Where the object of entry `i` (or the snapshot, for -1) lies at the destination.
  fs::path object_of(int i) const {
    const GenerationId id = *destination::parse_generation_id(generation);
    const NamingContext naming = backup::engine::naming_of(*transport);
    auto key = i < 0 ? destination::snapshot_key(id, manifest.snapshot.sha256, naming)
                     : destination::generation_file_key(id, manifest.entries[i].path,
                                                        manifest.entries[i].sha256, naming);
    EXPECT_TRUE(key);
    return dest / *key;
  }
  std::string key_of(int i) const { return object_of(i).lexically_relative(dest).string(); }

  std::string verify() {
    auto r = backup_dispatch::verify_backup(
        *s.session, command_dto::BackupRequest{command_dto::DestinationRef{test::ref::Path{dest.string()}}});
    return r ? "(succeeded)" : std::string(backup_step_word(r.error().step)) + ": " + r.error().message;
  }
};

TEST_P(ReadOrder, TheFirstFaultInManifestOrderIsTheOneAnswered) {
  const int first = 7, second = static_cast<int>(manifest.entries.size()) - 3;
  const fs::path first_object = object_of(first), second_object = object_of(second), snapshot = object_of(-1);
  const std::string first_bytes = test::read_file(first_object);
  const std::string second_bytes = test::read_file(second_object);
  const std::string snapshot_bytes = test::read_file(snapshot);
  std::string damaged = snapshot_bytes;
  damaged[damaged.size() / 2] ^= 0x20;
  test::write_file(snapshot, damaged);
  fs::remove(second_object);
  fs::remove(first_object);

  const auto missing_entry = [&](int i) {
    return "gate: backup could not be verified after writing (entries): '" + manifest.entries[i].path +
           "' is missing from the destination";
  };
  const auto missing_object = [&](int i) {
    return "write: backup object '" + key_of(i) + "' is missing from the destination";
  };
  // A sealed snapshot with a flipped byte fails its opening before any checksum is compared.
  const std::string sealed_snapshot_fault =
      "backup_damaged: backup object '" + key_of(-1) + "' is damaged and failed its authentication check";
  const std::string restore_snapshot_fault =
      GetParam()
          ? sealed_snapshot_fault
          : "gate: backup could not be verified after writing (restore): 'notebook.db' does not match its "
            "recorded checksum";
  const std::string verify_snapshot_fault =
      GetParam()
          ? sealed_snapshot_fault
          : "gate: backup could not be verified after writing (snapshot): the snapshot at the destination "
            "does not match its recorded checksum";

  const struct {
    std::function<void()> mend;
    std::string verified, restored;
  } rounds[] = {
      {[] {}, missing_entry(first), missing_object(first)},
      {[&] { test::write_file(first_object, first_bytes); }, missing_entry(second), missing_object(second)},
      {[&] { test::write_file(second_object, second_bytes); }, verify_snapshot_fault, restore_snapshot_fault},
      {[&] { test::write_file(snapshot, snapshot_bytes); }, "(succeeded)", "(succeeded)"},
  };
  for (const auto& round : rounds) {
    round.mend();
    for (int again = 0; again < 3; ++again) {
      EXPECT_EQ(verify(), round.verified);
      if (round.restored != "(succeeded)") {
        EXPECT_EQ(test::outcome_of(restore(request(generation))), round.restored);
        EXPECT_EQ(test::tree_of(out), "") << "a failed restore left something behind";
      }
    }
  }
  auto restored = restore(request(generation));
  ASSERT_TRUE(restored) << test::outcome_of(restored);
  EXPECT_EQ(restored->entries_restored, static_cast<double>(manifest.entries.size()));
  EXPECT_EQ(test::run("sqlite3 " + test::shell_quote((out / "Back.quillstow/notebook.db").string()) +
                      " 'PRAGMA integrity_check'")
                .out,
            "ok\n");
  // Every file is in place with the digest its entry records.
  for (const records::ManifestEntry& entry : manifest.entries)
    EXPECT_EQ(sha256_hex(test::read_file(out / "Back.quillstow" / entry.path)), entry.sha256) << entry.path;
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, ReadOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace quillstow
