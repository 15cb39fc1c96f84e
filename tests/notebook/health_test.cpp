// The health checks against real notebook databases and blob folders; damage is made with the
// outside tools (dd, chmod) and every finding's text is checked whole.
#include "notebook/health.hpp"

#include <gtest/gtest.h>

#include "fixtures/bundle/bundle_fixture.hpp"

namespace quillstow {
namespace {

using test::hash_of;
using test::TempDir;

// Runs the health checks on notebook databases with planted damage. Where the damage has a
// predictable result the whole list is compared, which fixes order, severity and wording and rules
// out extra findings. The blob check brings together the recorded reference counts, the foreign
// keys that point at `blobs`, and the file names under the blob folder. Tests that look at just
// one of these therefore keep the other two in order, for example by adding the content file of a
// blob whose count is wrong. Hashes show up in the texts by their first eight characters.
constexpr auto kC = Severity::Critical;
constexpr auto kW = Severity::Warning;
const std::string kEmDash = "\u2014";

// Runs the blob check alone, so findings of the other checks stay out of the list. It locks the
// connection for the length of the call. EXPECT is used since a gtest ASSERT cannot leave a
// function that returns a value.
HealthFindings blob_check(const NotebookConnection& conn, const std::filesystem::path& blobs) {
  HealthFindings out;
  auto guard = db::lock_connection(conn);
  EXPECT_TRUE(guard);
  health::check_blob_references(**guard, blobs, out);
  return out;
}

TEST(Health, IntactNotebookHasNoFindings) {
  TempDir dir;
  // The test adds neither blobs nor a blob folder, and that must not count as damage.
  const auto conn = test::database_at(dir / "notebook.db", 18);
  EXPECT_EQ(health::run_checks(conn, dir / "blobs", 18), HealthFindings{});
}

TEST(Health, BlobFixtureGivesEveryBlobFinding) {
  TempDir dir;
  const auto conn = test::database_at(dir / "notebook.db", 18);
  test::BlobFixture fixture(conn, dir / "blobs");
  // Compared in order. A reference without a blob record is also a broken foreign key, so both
  // kinds of finding appear. Too low a count is critical because content may be lost; too high a
  // count just wastes space.
  const HealthFindings expected = {
      {"foreign_key", kC, "the database has foreign-key violations"},
      {"blob_refcount", kC,
       "1 blob(s) claim FEWER references than exist, so cleanup could delete content that is still in use "
       "(aaaaaaaa)"},
      {"blob_refcount", kW,
       "2 blob(s) claim MORE references than exist, so their space is never reclaimed (bbbbbbbb, cccccccc)"},
      {"blob_dangling_ref", kC, "1 reference(s) point at content with no blob record (eeeeeeee)"},
      {"blob_missing_file", kC,
       "1 blob record(s) have no content file " + kEmDash +
           " the notebook believes this content exists (dddddddd)"},
      {"blob_orphan_file", kW, "1 content file(s) have no blob record and are taking up space (ffffffff)"},
  };
  EXPECT_EQ(health::run_checks(conn, fixture.blobs, 18), expected);
}

TEST(Health, SamplesNameFiveAndCountTheRest) {
  TempDir dir;
  const auto conn = test::database_at(dir / "notebook.db", 18);
  // Seven blobs are two more than the sample holds, hence "and 2 more" in the text.
  const std::string digits = "0123456";
  for (char c : digits) {
    test::add_blob(conn, hash_of(c));
    // With its file in place a blob gives no missing-file finding, which leaves the count as the
    // single fault.
    test::put_file(test::blob_file(dir / "blobs", hash_of(c)));
  }
  // Nothing refers to these blobs, so a count of 1 is one too many.
  test::exec(conn, "UPDATE blobs SET refcount = 1;");
  EXPECT_EQ(blob_check(conn, dir / "blobs"),
            (HealthFindings{
                {"blob_refcount", kW,
                 "7 blob(s) claim MORE references than exist, so their space is never reclaimed (00000000, "
                 "11111111, 22222222, 33333333, 44444444 and 2 more)"}}));

  // Nine two-byte characters are cut to eight characters. A cut at eight bytes would leave four of
  // them. The shorter `ab` stays whole.
  const std::vector<std::string> none, two = {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "ab"};
  EXPECT_EQ(health::format_sample(none), "");
  EXPECT_EQ(health::format_sample(two), "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9, ab");
}

TEST(Health, BlobFilesAreFoundByNameOnly) {
  TempDir dir;
  const auto conn = test::database_at(dir / "notebook.db", 18);
  const auto blobs = dir / "blobs";
  test::add_blob(conn, hash_of('a'));
  // The file of a known blob under wrongly named folders still counts as present.
  test::put_file(blobs / "sha256/zz/yy" / (hash_of('a') + ".bin"));
  // Not blob files: wrong case, a trailing suffix, a leading-dot name, files on the upper levels.
  test::put_file(blobs / "sha256/11/11" / (hash_of('1') + ".BIN"));
  test::put_file(blobs / "sha256/11/11" / (hash_of('1') + ".bin.tmp"));
  test::put_file(blobs / "sha256/11/11/.bin");
  test::put_file(blobs / "sha256/11/stray.bin");
  test::put_file(blobs / "sha256/stray.bin");
  // Counted with its whole stem; a folder named like a blob file counts too.
  test::put_file(blobs / "sha256/22/22/x.y.bin");
  std::filesystem::create_directories(blobs / "sha256/33/33/dir.bin");
  // The names come out sorted although `x.y.bin` was made before `dir.bin`. Folder iteration
  // promises no order, so a fixed text depends on the sorting.
  EXPECT_EQ(blob_check(conn, blobs),
            (HealthFindings{{"blob_orphan_file", kW,
                             "2 content file(s) have no blob record and are taking up space (dir, x.y)"}}));
}

TEST(Health, UnreadableBlobFolderIsCriticalAndEndsTheWalk) {
  TempDir dir;
  // Lets the unprivileged child into the temporary folder, so that `sha256/00` is what stops it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  {
    const auto conn = test::database_at(dir / "live.db", 18);
    test::add_blob(conn, hash_of('d'));  // no file: would be "missing" if the walk finished
    // The copy is not in WAL mode. Reading a WAL database needs its shared-memory file, which the
    // child could not create in this folder.
    test::exec(conn, "VACUUM INTO '" + (dir / "notebook.db").string() + "';");
  }
  const auto blobs = dir / "blobs";
  test::put_file(test::blob_file(blobs, hash_of('f')));
  std::filesystem::create_directories(blobs / "sha256/00/00");
  std::filesystem::permissions(blobs / "sha256/00", std::filesystem::perms::none);
  // Root reads anything, so the check runs as nobody, on a read-only open of a rollback-journal copy.
  const int status = test::as_nobody([&] {
    // The child reports by exit status, as a gtest failure inside it would not reach the parent: 2
    // for a failed open, 1 for wrong findings, 0 for the expected one.
    auto db = sqlite::Database::open((dir / "notebook.db").string(), 0x00000001);
    if (!db) return 2;
    HealthFindings out;
    health::check_blob_references(*db, blobs, out);
    // A walk that broke off cannot tell which files are absent, so neither the missing `d` nor the
    // orphan `f` may be reported next to the read error.
    return out == HealthFindings{{"blob_missing_file", kC,
                                  "the blob store could not be read: Permission denied (os error 13)"}}
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(Health, SchemaAndIntegrityFindings) {
  TempDir dir;
  const auto path = dir / "notebook.db";
  {
    const auto conn = test::database_at(path, 18);
    test::exec(conn, "PRAGMA user_version=19;");
    EXPECT_EQ(health::run_checks(conn, dir / "blobs", 18),
              (HealthFindings{{"schema_version", kC, "the database is at schema version 19, expected 18"}}));
    // The version goes back to 18 so that no schema finding precedes the integrity one. Forty rows
    // of 3000 random bytes add about 120 000 bytes, which takes the file well past the page
    // damaged next.
    test::exec(conn,
               "PRAGMA user_version=18; CREATE TABLE filler(x); INSERT INTO filler "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
               "SELECT randomblob(3000) FROM n;");
  }
  // Done after the connection above is closed, so its cache cannot hide the damage and its closing
  // checkpoint cannot write over it.
  test::corrupt_page(path, 5);
  const auto conn = db::open_connection(path.string());
  ASSERT_TRUE(conn);
  const auto findings = health::run_checks(*conn, dir / "blobs", 18);
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings[0].check, "integrity");
  EXPECT_EQ(findings[0].severity, kC);
  // Just the start is compared, since the part in brackets depends on how the damage is described.
  EXPECT_TRUE(findings[0].detail.starts_with("the database failed its integrity check ("))
      << findings[0].detail;
}

TEST(Health, DatabaseWithoutTables) {
  TempDir dir;
  const auto conn = db::open_connection((dir / "notebook.db").string());
  ASSERT_TRUE(conn);
  // One finding does not stop the next check: the blob check still runs, and its failed query
  // becomes a finding as well.
  EXPECT_EQ(health::run_checks(*conn, dir / "blobs", 18),
            (HealthFindings{
                {"schema_version", kC, "the database is at schema version 0, expected 18"},
                {"table_presence", kC, "the database contains no tables"},
                {"blob_refcount", kC, "the blob reference counts could not be read: no such table: blobs"}}));
}

TEST(Health, ReferrerNamesFromTheDatabaseAreQuoted) {
  TempDir dir;
  const auto conn = test::database_at(dir / "notebook.db", 18);
  test::seed_page(conn);
  test::add_blob(conn, hash_of('a'));
  test::add_instance(conn, hash_of('a'), 1);
  // A column name that would break (or change) the counting statement if pasted in bare.
  test::exec(conn,
             "CREATE TABLE odd(\"src\"\" hash\" TEXT REFERENCES blobs(hash));"
             "INSERT INTO odd VALUES ('" +
                 hash_of('a') +
                 "');"
                 "CREATE TABLE \"bad name\"(h TEXT REFERENCES blobs(hash));");
  test::put_file(test::blob_file(dir / "blobs", hash_of('a')));
  // The guard lives to the end of the test, so the check is called directly; `blob_check` would
  // lock the same connection again.
  auto guard = db::lock_connection(conn);
  auto referrers = health::discover_blob_referrers(**guard);
  ASSERT_TRUE(referrers);
  // The column name is returned unescaped, with its single quote character, so quoting is left to
  // whoever builds SQL from it. The table with a space in its name is not in the list.
  EXPECT_EQ(*referrers,
            (std::vector<health::BlobReferrer>{{"canvas_instances", "source_hash"}, {"odd", "src\" hash"}}));
  HealthFindings out;
  // The instance and the row in `odd` both refer to the blob, more than its record claims.
  health::check_blob_references(**guard, dir / "blobs", out);
  EXPECT_EQ(
      out,
      (HealthFindings{{"blob_refcount", kC,
                       "1 blob(s) claim FEWER references than exist, so cleanup could delete content that "
                       "is still in use (aaaaaaaa)"}}));
}

}  // namespace
}  // namespace quillstow
