// Rollback copies: names, the pre-migration copy (taken, reused, refused), pruning, listing and
// erasing, the checked copy to a path, and the free-space probe behind all of them. Copies are
// judged by the sqlite3 shell; a full disk is a small tmpfs or the free-space seam.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/bundle/bundle_fixture.hpp"
#include "notebook/free_space.hpp"
#include "notebook/rollback_copy.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Takes rollback copies of real databases in temporary folders and checks three things each time:
// the returned outcome or error, the audit events under these two names, and the files left on
// disk. A test builds a database with make_database, opens it with reopen, then ages, edits or
// damages files to steer the code towards one outcome. File ages decide between reusing and
// replacing a copy, so connections are closed in inner blocks before ages are set. A fake
// free-space probe holds for its own block, after which the real one answers again.
constexpr std::string_view kLifecycle = "quillstow.bundle_lifecycle";
constexpr std::string_view kLifecycleFailed = "quillstow.bundle_lifecycle_failed";

// A bundle folder holding a closed database at `version` (its WAL checkpointed away), as a
// notebook left by an older build looks on disk; `filler_kib` pads it.
void make_database(const fs::path& root, std::uint32_t version, int filler_kib = 0) {
  // The connection is a local so that it closes on return; SQLite folds the WAL into the main file
  // when the last connection to a database closes.
  const auto conn = test::database_at(root / "notebook.db", version);
  test::seed_page(conn);
  // Each row holds 1024 random bytes, so 64 adds 64 rows and somewhat more than 64 KiB of file.
  // The recursive query yields its first row before testing the limit, so without this guard a
  // filler of 0 would still insert one row.
  if (filler_kib > 0)
    test::exec(
        conn,
        "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(filler_kib) + ") INSERT INTO filler SELECT randomblob(1024) FROM n;");
}

// Throws on failure, which GoogleTest reports as a failed test, so callers get a plain connection.
// A folder without a database works too: the version 0 test opens one that way.
NotebookConnection reopen(const fs::path& root) {
  auto conn = db::open_connection((root / "notebook.db").string());
  if (!conn) throw std::runtime_error(conn.error().message());
  return *conn;
}

// The result refers into `e`, so the error must outlive it. On another kind of error the test is
// marked failed and the static empty value is returned, which lets the caller go on reading fields
// without a null pointer. ASSERT_TRUE is not possible here because it needs a void function.
const fse::PreMigrationBackupFailed& backup_failure(const FileServiceError& e) {
  static const fse::PreMigrationBackupFailed none{};
  const auto* f = e.get_if<fse::PreMigrationBackupFailed>();
  EXPECT_TRUE(f) << e.debug();
  return f ? *f : none;
}

TEST(FreeSpace, AgreesWithStatAndRefusesNul) {
  TempDir dir;
  const auto space = free_space(dir.path());
  ASSERT_TRUE(space) << space.error().to_string();
  // `%S` is the fundamental block size and `%b` the number of blocks in that unit, so their
  // product is the total in bytes.
  const auto out = test::run("stat -f -c '%S %b' " + test::shell_quote(dir.path().string())).out;
  std::uint64_t block = 0, blocks = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%lu %lu", &block, &blocks), 2);
  EXPECT_EQ(space->block_size, block);
  EXPECT_EQ(space->total, blocks * block);
  // File systems may hold back blocks for the superuser; those count as free but not as available,
  // hence less-or-equal.
  EXPECT_LE(space->available, space->free);

  // The explicit length of 7 keeps the NUL and the two characters after it. Without it the string
  // would end at "/tmp", which is an ordinary valid path.
  auto nul = free_space(std::string("/tmp\0/x", 7));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), "InvalidInput");
  EXPECT_FALSE(free_space(dir / "missing"));

  {
    test::SmallTmpfs small(dir / "mnt", "1m");
    // Mounting needs privileges, so where it is refused this part is passed over and the rest of
    // the test still runs.
    if (small.mounted()) {
      const auto t = free_space(dir / "mnt");
      ASSERT_TRUE(t);
      EXPECT_EQ(t->total, 1024u * 1024u);
      // An empty tmpfs holds nothing back, so the whole 1,048,576 bytes are available.
      EXPECT_EQ(t->available, t->total);
    }
  }

  // More available than free contradicts the check made above on the real result, so a match can
  // come from the probe alone.
  const FreeSpace fake{.free = 1, .available = 2, .total = 3, .block_size = 4};
  {
    ScopedFreeSpaceProbe probe([&](const fs::path&) { return fake; });
    EXPECT_EQ(free_space(dir.path()), fake);
  }
  EXPECT_NE(free_space(dir.path()), fake);
}

TEST(RollbackCopy, NamesAndRequiredBytes) {
  // Leading zeros are accepted, so `v17` and `v017` both read as 17. 4294967295 is the largest
  // 32-bit value; one more gives no version instead of wrapping round to 0. Anything but digits
  // after `-v`, even a trailing space or a temporary's suffix, also gives none.
  const std::pair<std::string, std::optional<std::uint32_t>> names[] = {
      {"notebook.db.bak-v17", 17},
      {"notebook.db.bak-v017", 17},
      {"notebook.db.bak-v0", 0},
      {"notebook.db.bak-v4294967295", 4294967295u},
      {"notebook.db.bak-v4294967296", std::nullopt},
      {"notebook.db.bak-v", std::nullopt},
      {"notebook.db.bak-vx17", std::nullopt},
      {"notebook.db.bak-v17 ", std::nullopt},
      {"notebook.db.bak-v17.tmp-1-2-3", std::nullopt},
      {"notebook.db.bak-repair", std::nullopt},
  };
  for (const auto& [name, version] : names) EXPECT_EQ(rollback_copy::copy_version(name), version) << name;

  TempDir dir;
  // resize_file needs an existing file, so the comma expression creates an empty one first and
  // then yields its path.
  fs::resize_file((test::write_file(dir / "notebook.db", ""), dir / "notebook.db"), 20'000'000);
  // The margin expected here is a tenth: 20,000,000 + 2,000,000.
  EXPECT_EQ(rollback_copy::required_bytes(dir.path()), 22'000'000u);
  fs::resize_file(dir / "notebook.db", 5'000'000);
  // A tenth would be 500,000, so the smallest margin of 1 MiB applies instead.
  EXPECT_EQ(rollback_copy::required_bytes(dir.path()), 5'000'000u + 1'048'576u);
  test::write_file(dir / "notebook.db-wal", std::string(1'000'000, 'w'));
  // The WAL counts as part of the database: 5,000,000 + 1,000,000, and a tenth of that is still
  // below 1 MiB.
  EXPECT_EQ(rollback_copy::required_bytes(dir.path()), 6'000'000u + 1'048'576u);
}

TEST(RollbackCopy, VersionZeroNeedsNoCopy) {
  TempDir dir;
  const auto conn = reopen(dir.path());
  audit::CapturingSubscriber cap;
  // A database at version 0 has no schema applied yet, so there is nothing to go back to. Neither
  // a file nor an event is expected.
  EXPECT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb", 0), PreMigrationCopyOutcome::NotNeeded);
  EXPECT_TRUE(rollback_copy::scan_copies(dir.path()).empty());
  EXPECT_EQ(cap.size(), 0u);
}

TEST(RollbackCopy, TakenCopyIsACompleteDatabaseAtItsVersion) {
  TempDir dir;
  make_database(dir.path(), 17);
  const auto conn = reopen(dir.path());
  // Created just before the call, so that the exact event count below covers the copy and not the
  // setup.
  audit::CapturingSubscriber cap;
  ASSERT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb-1", 17), PreMigrationCopyOutcome::Taken);

  const auto copy = dir / "notebook.db.bak-v17";
  struct stat st;
  // Must stop the test on failure, because `st` would otherwise be read uninitialised here and
  // again for the size in the event.
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // Readable and writable by the owner alone, since the copy holds the whole notebook.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::cli_trimmed(
                copy, "PRAGMA user_version; PRAGMA integrity_check; SELECT name FROM nodes ORDER BY name;"),
            "17\nok\nPage\nRoot");
  const auto events = cap.events_for(kLifecycle);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("op"), "pre_migration_backup_taken");
  EXPECT_EQ(events[0].field("fields"),
            "notebook_id=nb-1 from_version=17 basename=notebook.db.bak-v17 "
            "validated_user_version=17 size_bytes=" +
                std::to_string(st.st_size));
  // No temporary copy is left behind.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(RollbackCopy, RecentCopyIsReusedOnlyWhileTheDatabaseIsUnchanged) {
  TempDir dir;
  make_database(dir.path(), 17);
  const auto copy = dir / "notebook.db.bak-v17";
  {
    // Closed at the end of this block, before the ages are set; a checkpoint on a later close
    // could write to the main file and make it look new.
    const auto conn = reopen(dir.path());
    ASSERT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17), PreMigrationCopyOutcome::Taken);
  }
  // A later open a while after: the database was last written before the copy was taken.
  test::set_age(dir / "notebook.db", 20min);
  test::set_age(copy, 10min);
  {
    const auto conn = reopen(dir.path());
    audit::CapturingSubscriber cap;
    ASSERT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17), PreMigrationCopyOutcome::Skipped);
    EXPECT_EQ(test::ops(cap, kLifecycle), std::vector<std::string>{"pre_migration_backup_skipped"});

    // Someone writes to the database (an older build, the sqlite3 shell): the copy no longer
    // holds what a rollback would need, young as it is.
    test::exec(conn, "UPDATE nodes SET name = 'Renamed' WHERE kind = 'page';");
    // While `conn` is open the update can sit in the WAL, leaving the main file looking twenty
    // minutes old and the copy ten. Taking a new copy therefore depends on noticing the WAL as
    // well.
    ASSERT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17), PreMigrationCopyOutcome::Taken);
    EXPECT_EQ(test::cli_trimmed(copy, "SELECT name FROM nodes WHERE kind = 'page';"), "Renamed");
  }
  // Written straight into the main file, with no WAL left: still a change.
  test::set_age(copy, 10min);
  // Leaving WAL mode folds the log in and removes it, so the update lands in the main file, which
  // is now newer than the copy aged to ten minutes.
  test::cli_trimmed(dir / "notebook.db",
                    "PRAGMA journal_mode=DELETE; UPDATE nodes SET name = 'Again' WHERE kind = 'page';");
  {
    const auto conn = reopen(dir.path());
    ASSERT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17), PreMigrationCopyOutcome::Taken);
  }
  // Unchanged but two days old: replaced.
  test::set_age(dir / "notebook.db", 72h);
  // The database at 72 hours is still older than the copy at 48, so the copy's own age is the one
  // reason left to replace it.
  test::set_age(copy, 48h);
  {
    const auto conn = reopen(dir.path());
    ASSERT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17), PreMigrationCopyOutcome::Taken);
  }
}

TEST(RollbackCopy, KeepsTheTwoHighestAndSweepsStaleTemporaries) {
  TempDir dir;
  make_database(dir.path(), 17);
  // With 17 about to be added, the versions are 15, 16 and 17, so 15 is the one to go. `v016`
  // counts as 16 despite its zero. The two names containing `.tmp-` are leftovers to sweep,
  // whatever stands before that marker.
  for (const char* name : {"notebook.db.bak-v15", "notebook.db.bak-v016", "notebook.db.bak-v17.tmp-1-2-3",
                           "notebook.db.bak-vtmp-.tmp-x", "notebook.db.bak-vx"})
    test::write_file(dir / name, "old");
  const auto conn = reopen(dir.path());
  ASSERT_EQ(bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17), PreMigrationCopyOutcome::Taken);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_FALSE(left.contains("notebook.db.bak-v15"));
  EXPECT_TRUE(left.contains("notebook.db.bak-v016"));
  EXPECT_TRUE(left.contains("notebook.db.bak-v17"));
  EXPECT_FALSE(left.contains("notebook.db.bak-v17.tmp-1-2-3"));
  EXPECT_FALSE(left.contains("notebook.db.bak-vtmp-.tmp-x"));
  // This name has neither a readable version nor the temporary marker, so it is not treated as a
  // copy and stays.
  EXPECT_TRUE(left.contains("notebook.db.bak-vx"));
}

TEST(RollbackCopy, RefusalsNameTheirStageAndLeaveCopiesAlone) {
  TempDir dir;
  make_database(dir.path(), 17, 64);
  test::write_file(dir / "notebook.db.bak-v16", "an older copy");
  const auto conn = reopen(dir.path());
  // The exact threshold: the first probe offers one byte less, the largest amount that must still
  // be refused.
  const std::uint64_t required = rollback_copy::required_bytes(dir.path());

  {
    ScopedFreeSpaceProbe probe([&](const fs::path&) { return FreeSpace{.available = required - 1}; });
    audit::CapturingSubscriber cap;
    auto r = bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17);
    ASSERT_FALSE(r);
    const auto& f = backup_failure(r.error());
    EXPECT_EQ(
        r.error().message(),
        "pre-migration rollback copy failed (disk_preflight): not enough free space for the pre-migration "
        "rollback copy: " +
            std::to_string(required) + " bytes required, " + std::to_string(required - 1) +
            " bytes available. Free up space and open the notebook again.");
    EXPECT_EQ(f.required_bytes, required);
    EXPECT_EQ(f.available_bytes, required - 1);
    const auto failed = cap.events_for(kLifecycleFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("op"), "pre_migration_backup_failed");
    // The event names the stage but carries no byte counts; those are in the returned error.
    EXPECT_EQ(failed[0].field("fields"), "notebook_id=nb from_version=17 stage=disk_preflight");
  }
  {
    ScopedFreeSpaceProbe probe([](const fs::path&) -> std::expected<FreeSpace, IoError> {
      return std::unexpected(IoError::from_errno(EIO));
    });
    auto r = bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17);
    ASSERT_FALSE(r);
    EXPECT_EQ(backup_failure(r.error()).reason, "could not read free space: Input/output error (os error 5)");
    // The probe itself failed, so there is no shortfall to report and the byte count stays unset.
    EXPECT_FALSE(backup_failure(r.error()).required_bytes);
  }
  {
    NotebookConnection read_only = conn;
    // `conn` is const, so the flag is set on a copy of the handle.
    read_only.set_read_only(true);
    audit::CapturingSubscriber cap;
    auto r = bundle::take_pre_migration_copy(read_only, dir.path(), "nb", 17);
    ASSERT_FALSE(r);
    // This refusal is an error type of its own, not PreMigrationBackupFailed, so backup_failure
    // would not fit, and the event records its stage as unknown.
    EXPECT_TRUE(r.error().is<fse::ReadOnlyBundle>());
    ASSERT_EQ(cap.events_for(kLifecycleFailed).size(), 1u);
    EXPECT_EQ(cap.events_for(kLifecycleFailed)[0].field("fields"),
              "notebook_id=nb from_version=17 stage=unknown");
  }
  // A refusal must not prune: the older copy may be the last one there is.
  EXPECT_EQ(test::read_file(dir / "notebook.db.bak-v16"), "an older copy");
  EXPECT_FALSE(fs::exists(dir / "notebook.db.bak-v17"));
}

TEST(RollbackCopy, CorruptSourceIsNotCopied) {
  TempDir dir;
  make_database(dir.path(), 17, 64);
  test::write_file(dir / "notebook.db.bak-v17", "the copy from before");
  // Old enough that it cannot be reused as recent, which forces the call on to the integrity check
  // of the source.
  test::set_age(dir / "notebook.db.bak-v17", 72h);
  test::corrupt_page(dir / "notebook.db", 40);
  // Opening succeeds in spite of the damaged page; it takes the integrity check to find it.
  const auto conn = reopen(dir.path());
  auto r = bundle::take_pre_migration_copy(conn, dir.path(), "nb", 17);
  ASSERT_FALSE(r);
  const auto& f = backup_failure(r.error());
  EXPECT_EQ(f.stage, "source_integrity");
  // Just the fixed start and end are compared, because SQLite's own finding stands between them.
  EXPECT_TRUE(f.reason.starts_with("the database failed its integrity check (")) << f.reason;
  EXPECT_TRUE(
      f.reason.ends_with(", so no rollback copy was made and the existing rollback copy was left untouched"));
  EXPECT_EQ(test::read_file(dir / "notebook.db.bak-v17"), "the copy from before");
}

TEST(RollbackCopy, FullDiskOnASmallTmpfs) {
  TempDir dir;
  test::SmallTmpfs small(dir / "mnt", "3m");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  fs::create_directories(dir / "src");
  // Built outside the mount and copied in, so that the WAL and other working files use none of its
  // 3 MiB. The filler makes the database fit there once but not twice.
  make_database(dir / "src", 17, 1200);
  const auto root = dir / "mnt";
  fs::copy_file(dir / "src/notebook.db", root / "notebook.db");
  const auto conn = reopen(root);

  // The real probe sees too little room: refused before a byte is written.
  auto r = bundle::take_pre_migration_copy(conn, root, "nb", 17);
  ASSERT_FALSE(r);
  const auto& pre = backup_failure(r.error());
  EXPECT_EQ(pre.stage, "disk_preflight");
  EXPECT_EQ(pre.required_bytes, rollback_copy::required_bytes(root));
  // Measured again after the refusal; the two agree only if the attempt used up no space.
  EXPECT_EQ(pre.available_bytes, free_space(root)->available);

  // A probe that claims room: SQLite meets the full disk itself.
  {
    // Claims 1 TiB, which gets past the preflight so that the write itself fails.
    ScopedFreeSpaceProbe probe([](const fs::path&) { return FreeSpace{.available = 1ull << 40}; });
    auto full = bundle::take_pre_migration_copy(conn, root, "nb", 17);
    ASSERT_FALSE(full);
    const auto& f = backup_failure(full.error());
    EXPECT_EQ(f.stage, "snapshot");
    EXPECT_TRUE(f.reason.starts_with("not enough free space for the pre-migration rollback copy: "))
        << f.reason;
    // The error repeats what the probe claimed, not what the mount really had.
    EXPECT_EQ(f.available_bytes, 1ull << 40);
  }
  // The prefix also matches names ending in a `.tmp-` suffix, so this covers a half-written
  // temporary as well as a finished copy.
  for (const auto& e : fs::directory_iterator(root))
    EXPECT_FALSE(e.path().filename().string().starts_with("notebook.db.bak-v")) << e.path();
  EXPECT_EQ(test::cli_trimmed(root / "notebook.db", "PRAGMA integrity_check;"), "ok");
}

TEST(RollbackCopy, ListAndErase) {
  TempDir dir;
  test::write_file(dir / "notebook.db.bak-v3", "333");
  // Listing goes by number, highest first: 12 comes before 3, where descending text order would
  // put `v3` first. `bak-repair` has no version and is left out.
  test::write_file(dir / "notebook.db.bak-v12", "12121212");
  test::write_file(dir / "notebook.db.bak-repair", "r");
  test::set_age(dir / "notebook.db.bak-v12", 3600s);
  const auto listed = rollback_copy::list_copies(dir.path());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].version, 12u);
  EXPECT_EQ(listed[0].size_bytes, 8u);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(listed[0].modified_unix_secs);
  // Five seconds of slack cover the time between ageing the file and reading the clock.
  EXPECT_NEAR(static_cast<double>(*listed[0].modified_unix_secs), static_cast<double>(now - 3600), 5.0);
  EXPECT_EQ(listed[1].version, 3u);
  EXPECT_TRUE(rollback_copy::list_copies(dir / "missing").empty());

  // The result is the size of the erased file, here the eight bytes written above.
  EXPECT_EQ(rollback_copy::erase_copy(dir.path(), 12), 8u);
  EXPECT_FALSE(fs::exists(dir / "notebook.db.bak-v12"));
  // A second erase is an error, not a success with 0 bytes, so that a caller learns its list is
  // stale.
  auto gone = rollback_copy::erase_copy(dir.path(), 12);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "the rollback copy for schema v12 could not be erased: it is no longer there; the list was out "
            "of date");
}

TEST(RollbackCopy, VerifiedCopyToAPath) {
  TempDir dir;
  make_database(dir.path(), 18);
  const auto conn = reopen(dir.path());
  const auto target = dir / "snapshot.db";
  // The target already exists, so the copy has to replace these bytes and not fail on them or
  // build on them.
  test::write_file(target, "stale bytes from an earlier run");
  // make_verified_copy takes the locked connection itself, so the guard is held across both calls.
  auto guard = db::lock_connection(conn);
  ASSERT_TRUE(guard);
  auto size = rollback_copy::make_verified_copy(**guard, target, 18);
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, fs::file_size(target));
  EXPECT_EQ(test::cli_trimmed(target, "PRAGMA integrity_check; PRAGMA user_version;"), "ok\n18");

  // The source is sound but at 18; the mismatch with 17 is reported at the validate stage.
  auto wrong = rollback_copy::make_verified_copy(**guard, target, 17);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "pre-migration rollback copy failed (validate): the rollback copy is not usable: "
            "the database is at schema version 18, expected 17");
  // 4096 bytes without SQLite's file header, so SQLite rejects the file before it can check any
  // page.
  test::write_file(dir / "garbage.db", std::string(4096, 'g'));
  auto garbage = rollback_copy::validate_copy(dir / "garbage.db", 18);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(backup_failure(garbage.error()).reason,
            "the rollback copy is not usable: the integrity check could not be run: file is not a database");
}

}  // namespace
}  // namespace quillstow
