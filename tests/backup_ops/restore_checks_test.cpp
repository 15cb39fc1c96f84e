// The restore spool's checks, the restore body's refusals (each with its exact message and
// nothing touched), the restore space check, and the verify bodies judged with the auditor.
#include <sys/stat.h>

#include "backup/engine/generations.hpp"
#include "backup/engine/restore_spool.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "dispatch/active_notebook.hpp"
#include "file_errors/backup_errors.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// Takes its own copy, so the caller's string keeps its case. The cast to unsigned char is needed
// because std::toupper is undefined for a negative char value.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each row stores an object through a plain filesystem transport, then has restore_to_spool place
// it under a size and digest given by hand, so either can be made to disagree with the stored
// bytes. No notebook or manifest is involved.
TEST(RestoreSpool, PlacesOnlyCheckedFlushedOwnerOnlyFiles) {
  test::TempDir dir;
  auto folder = backup::filesystem::open_destination(dir / "dest");
  ASSERT_TRUE(folder);
  backup::filesystem::FilesystemTransport t(*folder);
  const fs::path target = dir / "target";
  fs::create_directories(target);
  // `size` and `sha256` are what the caller claims, and an empty `error` means the file must be
  // placed. "abcd" is stored against size 3 and the digest of "abc", so both claims are false and
  // the size is the one answered. The upper-case row has the right bytes and length and still
  // fails: digests are compared by exact text.
  const struct {
    std::string name, bytes, path;
    std::uint64_t size;
    std::string sha256, error;
  } rows[] = {
      {"empty", "", "empty.bin", 0, sha256_hex(""), ""},
      {"one byte longer", "abcd", "p", 3, sha256_hex("abc"),
       "backup could not be verified after writing (restore): 'p' is 4 bytes, the manifest records 3"},
      {"upper-case digest", "abc", "u", 3, upper(sha256_hex("abc")),
       "backup could not be verified after writing (restore): 'u' does not match its recorded checksum"},
      {"sub-folders", "deep", "a/b/c.txt", 4, sha256_hex("deep"), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(t.put_object("objects/" + row.name, row.bytes));
    auto r =
        backup::engine::restore_to_spool(t, "objects/" + row.name, target, row.path, row.size, row.sha256);
    EXPECT_EQ(r ? "" : r.error().message(), row.error);
    // The file exists exactly when no error is expected. For "a/b/c.txt" this also shows that the
    // sub-folders are created on the way, since only `target` itself was made beforehand.
    EXPECT_EQ(fs::exists(target / row.path), row.error.empty());
    if (row.error.empty()) {
      EXPECT_EQ(test::read_file(target / row.path), row.bytes);
    }
    // Checked after refused rows too: a failed check must remove its half-made file as well as not
    // place it.
    EXPECT_EQ(test::leftover_temporaries(target), "");
  }
  // A missing object answers the transport's own error and leaves no spool.
  auto missing = backup::engine::restore_to_spool(t, "objects/none", target, "none", 0, sha256_hex(""));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<fse::DestinationObjectMissing>()) << missing.error().message();
  EXPECT_EQ(test::leftover_temporaries(target), "");

  // An existing file is replaced; the placed file is owner-only whatever the creation mask.
  test::write_file(target / "r", "old");
  ASSERT_TRUE(t.put_object("objects/r", "new"));
  // Mask 0 would let a file created with wide permissions keep them, so 0600 has to come from the
  // restore itself, not from the mask. The first pass replaces "old", the second replaces the file
  // the first one placed.
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    // The mask belongs to the whole process. It is put back right after the call and before the
    // assertions, because a failing ASSERT returns from the test and would leave the changed mask
    // to later tests.
    const mode_t previous = ::umask(mask);
    auto r = backup::engine::restore_to_spool(t, "objects/r", target, "r", 3, sha256_hex("new"));
    ::umask(previous);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(test::read_file(target / "r"), "new");
    EXPECT_EQ(test::mode_of(target / "r"), 0600u);
  }
  EXPECT_EQ(test::leftover_temporaries(target), "");
}

// The need is the snapshot plus the entries, here 1000 + 24 = 1024 bytes, and the free space is
// set by a probe instead of a real disk.
TEST(RestoreSpaceCheck, ExactRoomPassesAndUnreadableStatisticsDoNotStopIt) {
  BackupManifest m;
  m.snapshot.size = 1000;
  m.entries.push_back({});
  m.entries.back().size = 24;
  // The probe is local to the lambda, so each call judges one reading and leaves none installed.
  // Passing nullopt makes the reading itself fail with EIO.
  auto with = [&](std::optional<std::uint64_t> available) {
    ScopedFreeSpaceProbe probe([available](const fs::path&) -> std::expected<FreeSpace, IoError> {
      if (!available) return std::unexpected(IoError::from_errno(EIO));
      return FreeSpace{*available, *available, *available, 4096};
    });
    auto r = backup_dispatch::check_restore_space("/", m);
    return r ? std::string("(succeeded)")
             : std::string(backup_step_word(r.error().step)) + ": " + r.error().message;
  };
  // The limit is inclusive: 1024 free for 1024 needed passes, and 1023 is refused.
  EXPECT_EQ(with(1024), "(succeeded)");
  EXPECT_EQ(with(1023),
            "restore_target_space: the restored copy needs about 1024 bytes and the folder you chose has "
            "1023 free");
  // A free-space reading that fails is no reason to refuse; the check stops a restore only on a
  // figure it could read.
  EXPECT_EQ(with(std::nullopt), "(succeeded)");
  m.entries.back().size = UINT64_MAX;  // the sum saturates
  EXPECT_EQ(with(UINT64_MAX), "(succeeded)");
}

struct RestoreChecks : test::RestoreFixture {};

// Most rows name a well-formed id that the destination does not hold. An answer about the name or
// the parent folder therefore shows that this check comes before the lookup of the generation,
// while "not present" shows that name and folder were both accepted.
TEST_F(RestoreChecks, RefusalsComeInOrderAndTouchNothing) {
  make_notebook();
  open_destination();
  const std::string generation = back_up();
  // The open notebook sits in the working folder; the destination beside it.
  test::Notebook open_nb(dir / "Open.quillstow");
  // Copied out before the bundle moves into the handle on the next line, since the rows below
  // still need the path.
  const fs::path open_root = open_nb.root();
  handle.lock_active().slot().emplace(std::move(open_nb.bundle));
  test::write_file(dir / "a-file", "x");
  fs::create_directory_symlink(out, dir / "link-to-out");
  fs::create_directories(open_root / "inside");
  fs::create_directories(dest / "inside");

  const std::string absent_id = "0190a000-0000-7000-8000-000000000000";
  // The two id answers separate parsing from lookup. An upper-case UUID, 32 digits without hyphens
  // and the exact word "legacy" all parse and are then not found; "Legacy" and "LEGACY" are not
  // that word and fail as UUIDs.
  const std::string not_present =
      "generation_not_found: no generation with that id is present in the destination's manifests";
  const std::string invalid_id =
      "generation_not_found: backup generation identifier is invalid: generation id is not a UUID";
  const std::string unusable = "destination_unavailable: the folder you chose could not be used: ";
  // A name of 120 characters passes and 121 is too long. ".a/b" breaks two rules, the leading dot
  // and the slash, and the slash is answered. A link to a folder is an accepted parent, and so is
  // the folder that merely contains the open notebook.
  const struct {
    std::string name, id, parent, folder, want;
  } rows[] = {
      {"legacy where there is none", "legacy", out.string(), "Back", not_present},
      {"Legacy", "Legacy", out.string(), "Back", invalid_id},
      {"LEGACY", "LEGACY", out.string(), "Back", invalid_id},
      {"upper case", upper(absent_id), out.string(), "Back", not_present},
      {"32 digits", std::string(32, 'a'), out.string(), "Back", not_present},
      {"120 characters", absent_id, out.string(), std::string(120, 'n'), not_present},
      {"121 characters", absent_id, out.string(), std::string(121, 'n'),
       "restore_name_rejected: that name is too long for a folder"},
      {"spaces only", absent_id, out.string(), "   ",
       "restore_name_rejected: enter a name for the restored folder"},
      {"leading dot", absent_id, out.string(), ".back",
       "restore_name_rejected: a folder name cannot start with a dot"},
      {"slash", absent_id, out.string(), ".a/b",
       "restore_name_rejected: a folder name cannot contain / or \\"},
      {"a missing parent", absent_id, (dir / "missing").string(), "Back",
       unusable + "No such file or directory"},
      {"a file", absent_id, (dir / "a-file").string(), "Back", unusable + "it is not a folder"},
      {"a link to a folder", absent_id, (dir / "link-to-out").string(), "Back", not_present},
      {"the open bundle", absent_id, open_root.string(), "Back",
       "restore_target_forbidden: a backup cannot be restored inside the notebook that is currently open"},
      {"inside the open bundle", absent_id, (open_root / "inside").string(), "Back",
       "restore_target_forbidden: a backup cannot be restored inside the notebook that is currently open"},
      {"the destination", absent_id, dest.string(), "Back",
       "restore_target_forbidden: a backup cannot be restored inside the backup destination itself"},
      {"inside the destination", absent_id, (dest / "inside").string(), "Back",
       "restore_target_forbidden: a backup cannot be restored inside the backup destination itself"},
      {"the folder holding the bundle", absent_id, dir.path().string(), "Back", not_present},
  };
  // Both trees are recorded once, before the loop, so every row is compared with the untouched
  // state and not with what the row before it left.
  const std::string dest_before = test::tree_of(dest);
  const std::string out_before = test::tree_of(out);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    audit::CapturingSubscriber events;
    auto req = request(row.id);
    req.into_parent_dir = row.parent;
    req.folder_name = row.folder;
    EXPECT_EQ(test::outcome_of(restore(req)), row.want);
    EXPECT_EQ(test::restore_events(events.events()), "");
    EXPECT_EQ(test::tree_of(dest), dest_before);
    EXPECT_EQ(test::tree_of(out), out_before);
  }
  // The last row aims at the working folder itself, which neither tree comparison covers.
  EXPECT_FALSE(fs::exists(dir / "Back.quillstow"));
  // The trimmed name is the folder's.
  ASSERT_TRUE(restore(request(generation, "  Trimmed  ")));
  EXPECT_TRUE(fs::is_directory(out / "Trimmed.quillstow"));
}

TEST_F(RestoreChecks, VerifyBodiesAnswerAsTheAuditorJudges) {
  using backup_dispatch::verify_backup;
  using backup_dispatch::verify_backup_generation;
  auto at = [&](const fs::path& p) { return command_dto::DestinationRef{test::ref::Path{p.string()}}; };
  // Flattens an answer to one line. The two rehash flags add text only when set, so an expected
  // string without " every entry" also asserts that this flag is false.
  auto verdict = [](const auto& r) {
    if (!r) return test::outcome_of(r);
    return "notebook " + r->notebook_id + " entries " + std::to_string(r->entries_checked) +
           (r->snapshot_rehashed ? " snapshot rehashed" : "") +
           (r->every_entry_rehashed ? " every entry" : "");
  };
  const std::string invalid_id =
      "generation_not_found: backup generation identifier is invalid: generation id is not a UUID";

  // Before anything is opened: a non-UUID, also for a destination that cannot be reached.
  EXPECT_EQ(verdict(verify_backup_generation(*s.session, {at(dir / "nowhere"), "not-a-uuid"})), invalid_id);
  EXPECT_EQ(verdict(verify_backup_generation(
                *s.session, {command_dto::DestinationRef{test::ref::Registered{"no-such-entry"}}, "x"})),
            invalid_id);
  fs::create_directories(dir / "empty");
  EXPECT_EQ(verdict(verify_backup(*s.session, {at(dir / "empty")})),
            "no_backup: no generation at that destination carries a complete manifest");
  // Verifying a folder without backups must not set anything up in it.
  EXPECT_EQ(test::tree_of(dir / "empty"), "");

  // Two notebooks at one destination: the newest generation is verified.
  make_notebook();
  open_destination();
  const std::string first = back_up();
  const std::string first_notebook =
      backup::engine::require_generation_manifest(*transport, first)->notebook_id;
  make_notebook();
  const std::string second = back_up();
  const std::string second_notebook =
      backup::engine::require_generation_manifest(*transport, second)->notebook_id;
  // The verdicts below tell the generations apart by notebook id alone, so equal ids would make
  // them prove nothing.
  ASSERT_NE(first_notebook, second_notebook);
  EXPECT_EQ(verdict(verify_backup(*s.session, {at(dest)})),
            "notebook " + second_notebook + " entries 5 snapshot rehashed");
  // The id is given in upper case and still finds the first generation, although a newer one
  // exists.
  EXPECT_EQ(verdict(verify_backup_generation(*s.session, {at(dest), upper(first)})),
            "notebook " + first_notebook + " entries 5 snapshot rehashed");
  EXPECT_EQ(verdict(verify_backup_generation(*s.session, {at(dest), "legacy"})),
            "generation_not_found: this destination holds no complete backup generation 'legacy'");
  EXPECT_AUDIT_PASSES(dest);

  // One byte of the newest snapshot flipped: the verification and the auditor both fail it.
  const std::string snap_key =
      "snapshots/" + backup::engine::require_generation_manifest(*transport, second)->snapshot.sha256 + ".db";
  std::string bytes = test::read_file(dest / snap_key);
  // Flips a single bit and keeps the length, so the size still agrees and only rehashing the
  // content can show the damage.
  bytes[bytes.size() / 2] ^= 0x20;
  test::write_file(dest / snap_key, bytes);
  EXPECT_EQ(
      verdict(verify_backup(*s.session, {at(dest)})),
      "gate: backup could not be verified after writing (snapshot): the snapshot at the destination does not "
      "match its recorded checksum");
  EXPECT_NE(test::audit(dest).exit_code, 0);
  // Snapshots are stored under their own digest, so the damage to the second notebook's snapshot
  // does not reach the first generation.
  EXPECT_EQ(verdict(verify_backup_generation(*s.session, {at(dest), first})),
            "notebook " + first_notebook + " entries 5 snapshot rehashed");
}

// The backup is made while the key is present and the keys are cleared afterwards, so the
// destination holds a good generation that this session cannot open.
TEST_F(RestoreChecks, ALockedDestinationIsAnsweredBeforeVerifying) {
  make_notebook();
  open_destination(true);
  back_up();
  s.keys->items.clear();
  audit::CapturingSubscriber events;
  auto r = backup_dispatch::verify_backup(*s.session,
                                          {command_dto::DestinationRef{test::ref::Path{dest.string()}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(backup_step_word(r.error().step), "destination_locked");
  EXPECT_TRUE(r.error().locked_reason.has_value());
  // A locked destination is not a failed verification, so no such event may be recorded for it.
  for (const auto& e : events.events()) EXPECT_NE(e.field("op"), "backup_verify_failed");
  // "legacy" names no generation here, yet the answer is the lock and not "not found": the lock is
  // met before the lookup.
  auto restored = restore(request("legacy"));
  ASSERT_FALSE(restored);
  EXPECT_EQ(backup_step_word(restored.error().step), "destination_locked");
  // The reason was shown to be present above, so this cannot pass by comparing two empty values.
  EXPECT_EQ(restored.error().locked_reason, r.error().locked_reason);
}

}  // namespace
}  // namespace quillstow
