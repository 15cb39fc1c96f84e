// What this computer remembers of a destination is kept by the place the person chose (a
// folder's canonical path, a saved destination's entry), not by the identity marker, which
// whoever can write the destination can change or remove: an older manifest put over a newer one
// is refused however the marker changed, two copies of one destination (a mirrored disk) back up
// without judging each other, and a folder without a marker on a read-only medium keeps one
// identity from its unlock to its restore.
#include <gmock/gmock.h>

#include <functional>

#include "backup/engine/generations.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "base/uuid.hpp"
#include "opening_judges.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using command_dto::DestinationRef;
using test::ref::Path;
using ::testing::HasSubstr;

constexpr std::string_view kPassphrase = "restore passphrase";

struct DestinationPlace : test::RestoreFixture {
  test::ComputerRecords records{app};
  // Less room than the 64 MiB space reserve, so that no destination holds one and copies of
  // them stay small.
  void SetUp() override {
    RestoreFixture::SetUp();
    probe.reset();
    probe = test::report_available(48ull << 20);
  }
  void populate(const std::string& name, bool sealed) {
    dest = dir / ("dest-" + name);
    transport.reset();
    make_notebook();
    open_destination(sealed);
  }
  fs::path manifest_of(const std::string& generation) const {
    return dest / "generations" / generation / "manifest.json";
  }
  command_dto::DestinationRef at(const fs::path& where) const {
    return command_dto::DestinationRef{Path{where.string()}};
  }
  // The person types the passphrase again (a destination whose identity changed is another one
  // to the passphrases this computer remembers).
  void unlock(const fs::path& where) {
    auto r = encryption_dispatch::unlock_backup_destination(*s.session, at(where), kPassphrase);
    ASSERT_TRUE(r) << r.error().message;
  }
  std::string verify(const std::string& generation) {
    auto r = backup_dispatch::verify_backup_generation(*s.session,
                                                       command_dto::GenerationRequest{at(dest), generation});
    return test::outcome_of(r);
  }
  std::string restore_from(const fs::path& where, const std::string& generation, const std::string& name) {
    return test::outcome_of(restore(command_dto::RestoreRequest{at(where), generation, out.string(), name}));
  }
};

struct MarkerChange {
  std::string name;
  bool sealed;
  std::function<void(const fs::path& marker)> change;
};

TEST_F(DestinationPlace, AnOlderManifestOverANewerIsRefusedWhateverTheMarkerSays) {
  const auto replaced_marker = [](const fs::path& marker) {
    test::write_file(marker, DestinationMarker::write(uuid::new_v7()));
  };
  const auto removed_marker = [](const fs::path& marker) { fs::remove(marker); };
  const std::vector<MarkerChange> rows = {
      {"plain, marker id changed", false, replaced_marker},
      {"plain, marker removed", false, removed_marker},
      {"sealed, marker id changed", true, replaced_marker},
      {"sealed, marker removed", true, removed_marker},
  };
  const std::string replaced = "it was replaced at the destination";
  const std::string changed =
      "the destination's identity marker has also changed since this computer last saw it";
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    populate(std::to_string(++n), row.sealed);
    const std::string older = back_up();
    const std::string newer = back_up();
    transport.reset();
    fs::copy_file(manifest_of(older), manifest_of(newer), fs::copy_options::overwrite_existing);
    row.change(dest / DestinationMarker::kKey);
    if (row.sealed) unlock(dest);

    const std::string verified = verify(newer);
    EXPECT_THAT(verified, HasSubstr(replaced));
    EXPECT_THAT(verified, HasSubstr(changed));
    const std::string restored = restore_from(dest, newer, "Newer-" + std::to_string(n));
    EXPECT_THAT(restored, HasSubstr("generation_unreadable"));
    EXPECT_THAT(restored, HasSubstr(replaced));
    EXPECT_FALSE(fs::exists(out / ("Newer-" + std::to_string(n) + ".quillstow")));
    // The generation nobody touched is still the one this computer saw.
    EXPECT_EQ(verify(older), "(succeeded)");
    EXPECT_EQ(restore_from(dest, older, "Older-" + std::to_string(n)), "(succeeded)");
  }
}

// A backup disk and its mirror (a copy with the same marker and the same generations) get the
// same unchanged notebook within one second: the mirror's generation then holds the very text of
// the disk's under another id. It is written here as such a run writes it (two runs of a loaded
// machine seldom fall in one second), and the mirror verifies, lists and backs up as its own.
TEST_F(DestinationPlace, TwoCopiesOfOneDestinationBackUpIndependently) {
  populate("disk", false);
  (void)back_up();
  const fs::path mirror = dir / "mirror";
  ASSERT_EQ(test::run("cp -a " + test::shell_quote(dest.string()) + " " + test::shell_quote(mirror.string()))
                .exit_code,
            0);
  const std::string on_disk = back_up();  // verified, so remembered at the disk's place
  const std::string on_mirror = uuid::new_v7();
  fs::create_directories(mirror / "generations" / on_mirror);
  fs::copy_file(manifest_of(on_disk), mirror / "generations" / on_mirror / "manifest.json");
  for (const auto& entry : fs::recursive_directory_iterator(dest / "blobs"))
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), mirror / fs::relative(entry.path(), dest), fs::copy_options::skip_existing);
  for (const auto& entry : fs::directory_iterator(dest / "generations" / on_disk))
    if (entry.path().filename() != "manifest.json")
      fs::copy(entry.path(), mirror / "generations" / on_mirror / entry.path().filename(),
               fs::copy_options::recursive);

  auto verified = backup_dispatch::verify_backup_generation(
      *s.session, command_dto::GenerationRequest{at(mirror), on_mirror});
  EXPECT_TRUE(verified) << verified.error().message;
  auto listed = backup_dispatch::list_backup_generations(*s.session, handle, at(mirror));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->unreadable.empty());
  EXPECT_EQ(listed->other_notebooks.generations.size(), 2u);
  OpenedDestination copy = destination_dispatch::open_destination_for(*s.session, at(mirror), "backup");
  ASSERT_FALSE(copy.failure());
  ASSERT_EQ(copy.transport()->destination_id(), transport->destination_id());
  auto again = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *copy.transport());
  EXPECT_TRUE(again) << again.error().message();
  // The disk's own generation is still the one it saw.
  EXPECT_EQ(verify(on_disk), "(succeeded)");
}

// A sealed folder without its marker on a read-only medium: the unlock keeps the key under the
// identity of the folder's place, and the listing, verify and restore that follow find it.
TEST_F(DestinationPlace, AMarkerlessSealedFolderOnAReadOnlyMediumUnlocksAndRestores) {
  populate("source", true);
  const std::string generation = back_up();
  transport.reset();
  s.keys->items.clear();  // nothing remembered: the person types the passphrase
  const fs::path medium = dir / "medium";
  test::SmallTmpfs small(medium, "16m");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  ASSERT_EQ(
      test::run("cp -a " + test::shell_quote(dest.string() + "/.") + " " + test::shell_quote(medium.string()))
          .exit_code,
      0);
  fs::remove(medium / DestinationMarker::kKey);
  ASSERT_EQ(test::run("mount -o remount,ro " + test::shell_quote(medium.string())).exit_code, 0);
  ASSERT_NE(test::run("touch " + test::shell_quote((medium / "probe").string()) + " 2>/dev/null").exit_code,
            0);

  unlock(medium);
  auto listed = backup_dispatch::list_backup_generations(*s.session, handle, at(medium));
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->other_notebooks.generations.size(), 1u);
  EXPECT_EQ(listed->other_notebooks.generations[0].id, generation);
  auto verified = backup_dispatch::verify_backup(*s.session, command_dto::BackupRequest{at(medium)});
  EXPECT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(restore_from(medium, generation, "From-Medium"), "(succeeded)");
  EXPECT_TRUE(fs::exists(out / "From-Medium.quillstow" / "format.json"));
  // Nothing was written to the medium, and the next operation still finds the key.
  EXPECT_FALSE(fs::exists(medium / DestinationMarker::kKey));
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(*s.session, at(medium), "restore")),
            "Encrypted");
}

}  // namespace
}  // namespace quillstow
