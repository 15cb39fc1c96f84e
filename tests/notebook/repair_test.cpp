// Repair of the blob fixture and its refusals: integrity first, a protective copy before any
// change, nothing written for a read-only notebook, a failed recount leaving every count.
#include "notebook/repair.hpp"

#include <gtest/gtest.h>

#include "fixtures/bundle/bundle_fixture.hpp"
#include "notebook/free_space.hpp"
#include "notebook/health.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using health::RepairOutcome;
using health::RepairPlan;
using health::repair_outcome::Completed;
using test::hash_of;
using test::TempDir;

constexpr RepairPlan kAll{.recompute_refcounts = true, .remove_orphan_files = true, .vacuum = true};

// Members are initialised in the order declared, and both conn and paths are built from dir, so
// dir has to stay first. It is also destroyed last, after the connection.
struct Notebook {
  TempDir dir;
  NotebookConnection conn = test::database_at(dir / "notebook.db", 18);
  health::RepairPaths paths{dir / "notebook.db", dir / "blobs", dir / "notebook.db.bak-repair"};

  // Gives one word per blob, the first character of its hash followed by its count, as in "a0 b3".
  // The inner query sorts by hash so that the words come out in a fixed order for comparison.
  std::string counts() const {
    auto guard = db::lock_connection(conn);
    auto stmt = (*guard)->prepare(
        "SELECT group_concat(substr(hash, 1, 1) || refcount, ' ') FROM "
        "(SELECT hash, refcount FROM blobs ORDER BY hash)");
    // The step inside the check is what fetches the row read below, so it cannot be dropped as a
    // mere assertion. It runs only if the statement was prepared.
    EXPECT_TRUE(stmt && *stmt->step());
    return stmt->column<std::string>(0);
  }
};

TEST(Repair, MendsTheBlobFixtureBehindAVerifiedCopy) {
  Notebook nb;
  test::BlobFixture fixture(nb.conn, nb.paths.blobs);
  test::put_file(nb.paths.blobs / "sha256/ff/ff/notes.txt");
  ASSERT_EQ(nb.counts(), "a0 b3 c2 d0");

  auto r = health::repair(nb.conn, nb.paths, 18, kAll);
  ASSERT_TRUE(r) << r.error().message();
  const auto* done = std::get_if<Completed>(&*r);
  ASSERT_TRUE(done);
  // The counts go from a0 b3 c2 d0 to a2 b1 c0 d0. Three of them change, and d, already right, is
  // not counted.
  EXPECT_EQ(done->refcounts_corrected, 3u);
  EXPECT_EQ(done->orphan_files_removed, 1u);
  EXPECT_TRUE(done->vacuumed);
  EXPECT_EQ(done->backup_bytes, fs::file_size(nb.paths.backup));
  EXPECT_EQ(nb.counts(), "a2 b1 c0 d0");

  // The protective copy holds the notebook as it was before the repair.
  EXPECT_EQ(test::cli_trimmed(nb.paths.backup, "PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(test::cli_trimmed(nb.paths.backup, "SELECT refcount FROM blobs ORDER BY hash;"), "0\n3\n2\n0");

  // Left: what the store cannot mend (the dangling reference, the lost file); kept: other files.
  EXPECT_FALSE(fs::exists(test::blob_file(nb.paths.blobs, hash_of('f'))));
  EXPECT_TRUE(fs::exists(nb.paths.blobs / "sha256/ff/ff/notes.txt"));
  // The recount took c down to 0, yet its file stays: orphan removal deletes files without a blob
  // row, not blobs with a zero count.
  for (char c : {'a', 'b', 'c'}) EXPECT_TRUE(fs::exists(test::blob_file(nb.paths.blobs, hash_of(c))));
  std::vector<std::string> left;
  for (const auto& f : health::run_checks(nb.conn, nb.paths.blobs, 18)) left.push_back(f.check);
  // The comparison covers the order of the findings as well as their names.
  EXPECT_EQ(left, (std::vector<std::string>{"foreign_key", "blob_dangling_ref", "blob_missing_file"}));
}

TEST(Repair, EmptyPlanWritesNothing) {
  Notebook nb;
  test::BlobFixture fixture(nb.conn, nb.paths.blobs);
  // The fixture's counts are wrong at this point, so leaving them alone shows that repair does
  // nothing it was not asked for.
  auto r = health::repair(nb.conn, nb.paths, 18, RepairPlan{});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<Completed>(*r), Completed{});
  EXPECT_FALSE(fs::exists(nb.paths.backup));
  EXPECT_EQ(nb.counts(), "a0 b3 c2 d0");
}

TEST(Repair, IntegrityFailureComesFirstAndWritesNothing) {
  TempDir dir;
  {
    const auto conn = test::database_at(dir / "notebook.db", 18);
    // Forty rows of 3000 random bytes add about 120,000 bytes, so that the file has a fifth page
    // to damage. The enclosing block closes this connection before the file is changed underneath
    // it.
    test::exec(conn,
               "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
               "WHERE i < 40) INSERT INTO filler SELECT randomblob(3000) FROM n;");
  }
  test::corrupt_page(dir / "notebook.db", 5);
  auto conn = db::open_connection((dir / "notebook.db").string());
  ASSERT_TRUE(conn);
  const health::RepairPaths paths{dir / "notebook.db", dir / "blobs", dir / "notebook.db.bak-repair"};
  // The empty plan is tried too: the integrity check runs even when no repair step is requested.
  for (const RepairPlan& plan : {RepairPlan{}, kAll}) {
    auto r = health::repair(*conn, paths, 18, plan);
    ASSERT_TRUE(r);
    // A failed integrity check is reported as an outcome inside a successful result, not as an
    // error, so callers have to look at which alternative they got.
    const auto* failure = std::get_if<health::repair_outcome::IntegrityFailure>(&*r);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->detail.starts_with("the database failed its integrity check (")) << failure->detail;
  }
  EXPECT_FALSE(fs::exists(paths.backup));
}

TEST(Repair, ReadOnlyNotebookIsRefusedBeforeAnyWrite) {
  Notebook nb;
  test::BlobFixture fixture(nb.conn, nb.paths.blobs);
  NotebookConnection read_only = nb.conn;
  read_only.set_read_only(true);
  // Orphan removal and vacuum are each tried alone, so the refusal does not hinge on a recount
  // being planned. Unlike an integrity failure, it arrives as an error.
  for (const RepairPlan& plan : {kAll, RepairPlan{.remove_orphan_files = true}, RepairPlan{.vacuum = true}}) {
    auto r = health::repair(read_only, nb.paths, 18, plan);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<fse::ReadOnlyBundle>());
  }
  EXPECT_FALSE(fs::exists(nb.paths.backup));
  EXPECT_TRUE(fs::exists(test::blob_file(nb.paths.blobs, hash_of('f'))));
  EXPECT_EQ(nb.counts(), "a0 b3 c2 d0");
}

TEST(Repair, TooLittleRoomToVacuum) {
  Notebook nb;
  const auto size = fs::file_size(nb.paths.database);
  // The probe replaces the real free-space lookup until the end of the test. It reports one byte
  // less than the database size, the closest miss possible, and checks that the folder holding the
  // notebook is the one measured.
  ScopedFreeSpaceProbe probe([&](const fs::path& p) {
    EXPECT_EQ(p, nb.dir.path());
    return FreeSpace{.available = size - 1};
  });
  auto r = health::repair(nb.conn, nb.paths, 18, RepairPlan{.vacuum = true});
  ASSERT_TRUE(r);
  const auto* space = std::get_if<health::repair_outcome::InsufficientSpace>(&*r);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->required_bytes, size);
  EXPECT_EQ(space->available_bytes, size - 1);
  // The missing copy shows that room is checked before the backup is made.
  EXPECT_FALSE(fs::exists(nb.paths.backup));
}

TEST(Repair, ForeignKeyViolationDoesNotStopIt) {
  Notebook nb;
  test::seed_page(nb.conn);
  // Enforcement has to be off to insert an instance whose blob row does not exist. Switching it
  // back on does not make SQLite recheck stored rows, so the violation is still there when repair
  // runs.
  test::exec(nb.conn, "PRAGMA foreign_keys=OFF;");
  test::add_instance(nb.conn, hash_of('e'), 1);
  test::exec(nb.conn, "PRAGMA foreign_keys=ON;");
  auto r = health::repair(nb.conn, nb.paths, 18, RepairPlan{.recompute_refcounts = true});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::holds_alternative<Completed>(*r));
  EXPECT_TRUE(fs::exists(nb.paths.backup));
}

TEST(Repair, FailedRecountChangesNoCount) {
  Notebook nb;
  test::BlobFixture fixture(nb.conn, nb.paths.blobs);
  // The second correction fails, after the first was written inside the transaction.
  test::exec(nb.conn, "CREATE TRIGGER refuse_b BEFORE UPDATE OF refcount ON blobs WHEN NEW.hash = '" +
                          hash_of('b') + "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  auto r = health::repair(nb.conn, nb.paths, 18, RepairPlan{.recompute_refcounts = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite error: refused by test");
  // ABORT undoes just the statement that failed, so the earlier change of a from 0 to 2 would
  // survive without a rollback of the whole transaction. Seeing a0 here proves that rollback.
  EXPECT_EQ(nb.counts(), "a0 b3 c2 d0");
  EXPECT_TRUE(fs::exists(nb.paths.backup));  // the copy stays
}

TEST(Repair, OrphanRemovalNeverFollowsLinks) {
  Notebook nb;
  // A folder elsewhere that looks like a blob store and must keep its files.
  TempDir elsewhere;
  const auto outside = elsewhere / "sha256/ab/cd" / (hash_of('1') + ".bin");
  test::put_file(outside);
  fs::create_directories(nb.paths.blobs / "sha256");
  // The link sits below the blob folder, where a walk that followed it would find the outside
  // file, which has no blob row, and delete it as an orphan.
  fs::create_directory_symlink(elsewhere / "sha256/ab", nb.paths.blobs / "sha256/ab");
  auto r = health::repair(nb.conn, nb.paths, 18, RepairPlan{.remove_orphan_files = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<Completed>(*r).orphan_files_removed, 0u);
  EXPECT_TRUE(fs::exists(outside));

  TempDir other;
  // Here the blob folder itself is the link, so a check made only on the entries inside it would
  // not be enough.
  const health::RepairPaths linked{nb.paths.database, other / "blobs", nb.paths.backup};
  fs::create_directory_symlink(elsewhere.path(), other / "blobs");
  ASSERT_TRUE(health::repair(nb.conn, linked, 18, RepairPlan{.remove_orphan_files = true}));
  EXPECT_TRUE(fs::exists(outside));
}

TEST(Repair, ListEntriesSorted) {
  TempDir dir;
  for (const char* name : {"b", "a", "C"}) test::put_file(dir / name);
  auto listed = health::list_entries_sorted(dir.path());
  ASSERT_TRUE(listed);
  // The order is by character code and not alphabetical: 'C' is 0x43 and 'a' is 0x61, so the
  // capital comes first.
  EXPECT_EQ(*listed, (std::vector<fs::path>{dir / "C", dir / "a", dir / "b"}));
  // A missing folder, or a path that is a plain file, gives an empty list rather than an error.
  EXPECT_EQ(health::list_entries_sorted(dir / "missing"), std::vector<fs::path>{});
  EXPECT_EQ(health::list_entries_sorted(dir / "a"), std::vector<fs::path>{});
}

}  // namespace
}  // namespace quillstow
