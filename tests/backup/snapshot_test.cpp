// The snapshot on a real notebook database, judged by the sqlite3 shell and sha256sum; a
// damaged page, the size limit, the replica and freshness checks, the format manifest, the
// database size and the file plan against find(1).
#include "backup/format/snapshot.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "file_errors/backup_errors.hpp"
#include "notebook_db.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

// Snapshots go to a folder of the test's own.
class ScratchTmpdir {
 public:
  // dir_ is already built when this body runs, so its path exists. The old value is copied into a
  // string because the pointer from getenv may stop being valid once setenv runs.
  ScratchTmpdir() {
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // Runs before dir_ is destroyed, so TMPDIR is put back while the scratch folder still exists. A
  // variable that was not set before is removed again, not set to an empty text.
  ~ScratchTmpdir() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  const fs::path& path() const { return dir_.path(); }
  // Adds one failure for each entry found, so the log names what was left and not just that the
  // folder was not empty.
  bool empty() const {
    for (const auto& e : fs::directory_iterator(dir_.path())) ADD_FAILURE() << "left behind: " << e.path();
    return fs::is_empty(dir_.path());
  }

 private:
  test::TempDir dir_;
  std::optional<std::string> old_;
};

class Snapshot : public test::NotebookDb {
 protected:
  // ASSERT_TRUE only returns from this helper, not from the calling test, but the test is still
  // marked as failed. A parent of nullopt is for a node without a parent.
  void add_node(const char* kind, const std::optional<std::string>& parent, const std::string& name,
                const std::string& position, std::int64_t updated_at) {
    auto r = db().execute(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, 1, ?6)",
        uuid::new_v7(), kind, parent, name, position, updated_at);
    ASSERT_TRUE(r) << r.error().message;
  }
  // Built after the NotebookDb base and destroyed before it, so the base's constructor still runs
  // with the old TMPDIR.
  ScratchTmpdir tmp_;
};

TEST_F(Snapshot, ACopyTheShellAndSha256sumAgreeWith) {
  // The notebook node is the parent of all 40 pages below, which makes 41 rows in nodes; the last
  // check of this test counts on that number.
  const std::string root = uuid::new_v7();
  ASSERT_TRUE(
      db().execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                   "VALUES (?1, 'notebook', NULL, 'Field notes', 'a0', 1, 1700000000)",
                   root));
  // Positions run from b100 to b139, all of one width, so text order equals number order. The last
  // page gets the newest time, 1,700,000,000 + 39 * 7 = 1,700,000,273.
  for (int i = 0; i < 40; ++i)
    add_node("page", root, "page " + std::to_string(i), "b" + std::to_string(100 + i), 1'700'000'000 + i * 7);

  // The copy is written with syncing off; the notebook's own setting is back afterwards.
  ASSERT_TRUE(db().execute("PRAGMA synchronous = FULL"));
  auto snap = snapshot::take(db());
  ASSERT_TRUE(snap) << snap.error().message();
  // SQLite reports FULL as 2. A query that fails turns into -1 and so fails the comparison too.
  EXPECT_EQ(db().query_value<std::int64_t>("PRAGMA synchronous").value_or(-1), 2);
  EXPECT_EQ(snap->path, snap->folder() / "snapshot.db");
  EXPECT_EQ(snap->folder().parent_path(), tmp_.path());
  struct stat st;
  ASSERT_EQ(::stat(snap->folder().c_str(), &st), 0);
  // The copy holds the whole notebook, so only its owner may enter the folder; the mask drops the
  // file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(snap->size, fs::file_size(snap->path));

  const std::string copy = test::shell_quote(snap->path.string());
  // The shell opens the copy read-only, so this check cannot change the bytes that sha256sum reads
  // next.
  EXPECT_EQ(test::run("sqlite3 -readonly " + copy + " 'PRAGMA integrity_check'").out, "ok\n");
  // sha256sum prints 64 hex digits and then the file name, so only the digits are compared.
  EXPECT_EQ(test::run("sha256sum " + copy).out.substr(0, 64), snap->sha256);
  // The same figures are worked out by the shell, without the code under test. The SQL sits inside
  // single quotes for the shell, so the word notebook is in double quotes; SQLite reads it as text
  // because no column has that name.
  const std::string counts =
      test::run("sqlite3 -readonly " + copy +
                " 'SELECT (SELECT count(*) FROM nodes), (SELECT count(*) FROM canvas_instances), "
                "max((SELECT coalesce(max(updated_at),0) FROM nodes), (SELECT coalesce(max(updated_at),0) "
                "FROM canvas_instances)), "
                "(SELECT name FROM nodes WHERE kind = \"notebook\"), (SELECT user_version FROM "
                "pragma_user_version)'")
          .out;
  std::ostringstream ours;
  // Builds the line in the shell's default output form, columns split by a bar and a newline at
  // the end, so that both can be compared as plain text.
  ours << snap->freshness.expected_row_counts.at("nodes") << "|"
       << snap->freshness.expected_row_counts.at("canvas_instances") << "|" << snap->freshness.max_updated_at
       << "|" << snap->notebook_title.value_or("?") << "|" << snap->schema_version << "\n";
  EXPECT_EQ(counts, ours.str());
  EXPECT_EQ(snap->freshness.expected_row_counts.size(), 2u);
  // The shell already agreed on the exact value; this makes sure that both did not agree on a time
  // older than the newest page.
  EXPECT_GE(snap->freshness.max_updated_at, 1'700'000'000 + 39 * 7);

  // The snapshot checks out as a replica of its own version, and not of another.
  EXPECT_TRUE(snapshot::verify_replica(snap->path, snap->schema_version));
  // One version lower is enough to be refused: the version must match exactly, and the message has
  // to name both the stored and the expected one.
  auto wrong = snapshot::verify_replica(snap->path, snap->schema_version - 1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "backup could not be verified after writing (snapshot): the replica is not usable: "
            "the database is at schema version " +
                std::to_string(snap->schema_version) + ", expected " +
                std::to_string(snap->schema_version - 1));
  // read_freshness works from the file alone, so it must arrive at the same counts and newest
  // change that take() reported.
  EXPECT_EQ(snapshot::read_freshness(snap->path).value(), snap->freshness);

  // Copied first, because the next line moves the snapshot into a short-lived object whose end
  // must delete the folder.
  const fs::path folder = snap->folder();
  { NotebookSnapshot gone = std::move(*snap); }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(tmp_.empty());

  // A run's snapshot gives up its copy once sent and keeps what was measured of it.
  auto sent = snapshot::take(db(), true);
  ASSERT_TRUE(sent) << sent.error().message();
  const NotebookSnapshot& measured = *sent;
  // A copy of the text, not a reference: measured refers to the same object as sent, so comparing
  // those two after remove_copy() would prove nothing.
  const std::string digest = measured.sha256;
  sent->remove_copy();
  EXPECT_TRUE(tmp_.empty());
  EXPECT_EQ(sent->sha256, digest);
  EXPECT_EQ(sent->freshness.expected_row_counts.at("nodes"), 41);
}

TEST_F(Snapshot, AnEmptyNotebookHasNoTitleAndZeroFreshness) {
  auto snap = snapshot::take(db());
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_FALSE(snap->notebook_title);
  // With no rows there is no newest time, and that counts as 0 and not as a failure.
  EXPECT_EQ(snap->freshness.max_updated_at, 0);
  // Tables without rows are still listed, with a count of 0.
  EXPECT_EQ(snap->freshness.expected_row_counts,
            (std::map<std::string, std::int64_t>{{"canvas_instances", 0}, {"nodes", 0}}));
}

TEST(SnapshotDamage, ADamagedPageFailsTheQuickCheckAndTheSnapshot) {
  test::TempDir dir;
  ScratchTmpdir tmp;
  const fs::path path = dir / "notebook.db";
  const std::string q = test::shell_quote(path.string());
  // Each y value is 100 hex characters, so 3000 rows fill over 300,000 bytes, more than 70 pages
  // of 4096. The page overwritten below therefore lies well inside the file.
  ASSERT_EQ(test::run("sqlite3 " + q,
                      "PRAGMA page_size=4096; CREATE TABLE t(x, y); "
                      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i < 3000) "
                      "INSERT INTO t SELECT i, hex(randomblob(50)) FROM c; CREATE INDEX t_y ON t(y);")
                .exit_code,
            0);
  // Skips 20 pages and zeroes the 21st, bytes 81,920 to 86,015. Without conv=notrunc dd would cut
  // the file off there. Page 1 with the header stays whole, so the database still opens.
  ASSERT_EQ(
      test::run("dd if=/dev/zero of=" + q + " bs=4096 seek=20 count=1 conv=notrunc 2>/dev/null").exit_code,
      0);
  auto db = sqlite::Database::open(path.string());
  ASSERT_TRUE(db);
  auto check = snapshot::quick_check(*db);
  ASSERT_FALSE(check);
  ASSERT_TRUE(check.error().is<fse::BackupSourceIntegrity>());
  // The middle of the message holds the details of the damage, so only its fixed start and end are
  // compared.
  const std::string message = check.error().message();
  EXPECT_TRUE(message.starts_with("this notebook failed its integrity check and was not backed up: "))
      << message;
  EXPECT_TRUE(message.ends_with(
      ". Nothing was written to the destination and any existing backup was left untouched."))
      << message;
  // A refused snapshot must also clear away whatever it had begun, which the empty folder shows.
  EXPECT_FALSE(snapshot::take(*db));
  EXPECT_TRUE(tmp.empty());
  // Without its own quick check of the source, the copy's checks still refuse the damage.
  EXPECT_FALSE(snapshot::take(*db, true));
  EXPECT_TRUE(tmp.empty());
}

TEST(SnapshotLimits, TwoGibibytesAndOneByteMore) {
  // The limit itself, 2^31 bytes, is still accepted. check_size takes a plain number, so no file
  // of that size is needed.
  EXPECT_TRUE(snapshot::check_size(2'147'483'648ull));
  auto over = snapshot::check_size(2'147'483'649ull);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "notebook is too large to back up (2147483649 bytes, limit 2147483648)");
}

TEST(SnapshotChecks, ReplicaAndFreshnessOfOddFiles) {
  test::TempDir dir;
  const fs::path missing = dir / "missing.db";
  auto r = snapshot::verify_replica(missing, 18);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "backup could not be verified after writing (snapshot): the replica could not be "
            "verified: the database could not be opened: unable to open database file");
  // nodes can be counted here, so the failure comes from the second table and must name it. The
  // step in brackets is freshness, not snapshot as above.
  const fs::path no_canvas = dir / "nodes-only.db";
  ASSERT_EQ(test::run("sqlite3 " + test::shell_quote(no_canvas.string()),
                      "CREATE TABLE nodes(updated_at); INSERT INTO nodes VALUES (5), (9);")
                .exit_code,
            0);
  auto f = snapshot::read_freshness(no_canvas);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(),
            "backup could not be verified after writing (freshness): could not count rows in "
            "canvas_instances: no such table: canvas_instances");
  // A table without updated_at still counts its rows; its newest change counts 0.
  const fs::path no_column = dir / "no-column.db";
  ASSERT_EQ(
      test::run(
          "sqlite3 " + test::shell_quote(no_column.string()),
          "CREATE TABLE nodes(x); INSERT INTO nodes VALUES (1); CREATE TABLE canvas_instances(updated_at); "
          "INSERT INTO canvas_instances VALUES (-4);")
          .exit_code,
      0);
  auto g = snapshot::read_freshness(no_column);
  ASSERT_TRUE(g) << g.error().message();
  // The larger of 0 for nodes and -4 for canvas_instances is 0.
  EXPECT_EQ(g->max_updated_at, 0);
  EXPECT_EQ(g->expected_row_counts.at("nodes"), 1);
  // A file that is not a database is not a usable replica.
  test::write_file(dir / "junk.db", std::string(8192, 'x'));
  EXPECT_TRUE(snapshot::verify_replica(dir / "junk.db", 18).error().is<fse::BackupGateFailed>());
}

TEST(SnapshotBundle, FormatManifestDatabaseSizeAndTheClock) {
  test::TempDir bundle;
  auto missing = snapshot::read_format_manifest(bundle.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "backup failed during plan: could not read the notebook's format manifest: "
            "No such file or directory (os error 2)");
  test::write_file(bundle / "format.json", "{\"format\":1}");
  // The file is valid JSON, but format is a number where a text is expected, so the type is what
  // gets refused.
  auto bad = snapshot::read_format_manifest(bundle.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with(
      "backup failed during plan: the notebook's format manifest is unreadable: invalid type: integer `1`"))
      << bad.error().message();
  test::write_file(
      bundle / "format.json",
      R"({"format":"quillstow-notebook","format_version":"1","notebook_id":"nb-1","created_at":1,"created_by":"t"})");
  EXPECT_EQ(snapshot::read_format_manifest(bundle.path()), "nb-1");

  EXPECT_EQ(snapshot::database_size(bundle.path()), 0u);
  test::write_file(bundle / "notebook.db", std::string(1000, 'a'));
  EXPECT_EQ(snapshot::database_size(bundle.path()), 1000u);
  test::write_file(bundle / "notebook.db-wal", std::string(24, 'w'));
  // The write-ahead log can hold changes not yet moved into the main file, so its size is added:
  // 1000 + 24 = 1024.
  EXPECT_EQ(snapshot::database_size(bundle.path()), 1024u);

  ManualClock before_epoch(TimePoint(std::chrono::seconds(-5)));
  // A time before 1970 becomes 0, not -5.
  EXPECT_EQ(snapshot::now(before_epoch), 0);
  ManualClock later(TimePoint(std::chrono::milliseconds(1'700'000'000'999)));
  // The 999 milliseconds are dropped, not rounded up to the next second.
  EXPECT_EQ(snapshot::now(later), 1'700'000'000);
}

TEST(SnapshotPlan, AgreesWithFind) {
  test::TempDir bundle;
  const fs::path blobs = bundle / "blobs";
  fs::create_directories(blobs / "sha256" / "ab" / "cd");
  fs::create_directories(blobs / "empty-folder");
  test::write_file(blobs / "sha256" / "ab" / "cd" / "abcd.bin", "12345");
  test::write_file(blobs / "top.bin", "");
  test::write_file(blobs / "back\\slash.bin", "x");
  // The byte E9 alone is not valid UTF-8, though Linux accepts it in a file name; the next file
  // has the same letter in proper UTF-8.
  test::write_file(blobs / "caf\xE9-latin1.bin", "xyz");
  test::write_file(blobs / "caf\xC3\xA9.bin", "xyzw");
  // Neither links nor the pipe are regular files. Following them would plan top.bin and the sha256
  // folder a second time, and opening the pipe to read could block.
  fs::create_symlink(blobs / "top.bin", blobs / "link.bin");
  fs::create_directory_symlink(blobs / "sha256", blobs / "linked-folder");
  ::mkfifo((blobs / "pipe").c_str(), 0600);

  std::vector<PlannedFile> plan;
  ASSERT_TRUE(snapshot::plan_files(blobs, blobs, "blobs", plan));
  // No attachments folder: nothing added, no failure.
  ASSERT_TRUE(snapshot::plan_files(bundle / "attachments", bundle / "attachments", "attachments", plan));

  // find(1) lists the regular files; those whose key would hold a backslash are not planned.
  const auto found = test::run("cd " + test::shell_quote(bundle.path().string()) +
                               " && find blobs -type f -printf '%s %p\\n'");
  std::set<std::string> expected;
  std::istringstream lines(found.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find('\\') != std::string::npos) continue;
    // Keys are UTF-8 text, so find's raw bytes get the same lossy decoding before they are
    // compared.
    expected.insert(utf8::decode_lossy(line));
  }
  std::set<std::string> ours;
  for (const PlannedFile& p : plan) {
    ours.insert(std::to_string(p.size) + " " + p.key);
    EXPECT_EQ(p.path.lexically_relative(blobs).empty(), false);
  }
  EXPECT_EQ(ours, expected);
  // A set hides duplicates, so the length of the plan is checked as well: abcd.bin, top.bin and
  // the two caf files.
  EXPECT_EQ(plan.size(), 4u);
  // EF BF BD is the replacement character U+FFFD in UTF-8, standing where the single byte E9 was.
  EXPECT_TRUE(ours.contains("3 blobs/caf\xEF\xBF\xBD-latin1.bin"));
}

}  // namespace
}  // namespace quillstow
