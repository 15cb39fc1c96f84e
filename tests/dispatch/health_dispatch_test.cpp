// Health check and repair on an open notebook: event fields, a page damaged with dd, a trigram
// table damaged with the sqlite3 shell and rebuilt, the free-space refusal and a read-only repair.
#include "dispatch/health_dispatch.hpp"

#include <gtest/gtest.h>

#include "../notebook/fixtures/bundle/bundle_fixture.hpp"
#include "dispatch_fixture.hpp"
#include "notebook/free_space.hpp"
#include "seams/dispatch_seams.hpp"

namespace quillstow::health_dispatch {
namespace {

using test::bundle_cli;
using test::Lines;
namespace fs = std::filesystem;

// The repair tests share this plan with every flag set, so a refusal is seen to hold back the
// whole plan and not just one step.
constexpr command_dto::RepairPlanDto everything{true, true, true, true};

// Keeps the order of the findings and drops severity and detail, for tests that care about which
// checks reported.
std::vector<std::string> checks_of(const command_dto::HealthReport& report) {
  std::vector<std::string> out;
  for (const auto& f : report.findings) out.push_back(f.check);
  return out;
}

// Each test prepares a bundle, then compares the report or repair outcome with the lifecycle
// events and the files on disk. Tests of a repair that does not run also take a digest of
// notebook.db before and after it.
class HealthTest : public test::OpenNotebookTest {
 protected:
  Lines events() const { return test::event_lines(captured, {"quillstow.bundle_lifecycle"}); }
  // The file is fed through standard input, so the output holds no path. It covers notebook.db
  // alone when given that path, not a write-ahead log beside it, which is why some tests
  // checkpoint first.
  std::string file_digest(const fs::path& p) {
    return test::run("sha256sum < " + test::shell_quote(p.string())).out;
  }
  // A blob file that no row refers to: the warning `blob_orphan_file`.
  void add_orphan(const fs::path& bundle) {
    // The two directory levels repeat the first two pairs of the 64-character name, giving aa/aa/.
    // The read-only test spells out the same path to see that the file is still there.
    const std::string hash(64, 'a');
    const fs::path file = bundle / "blobs" / "sha256" / "aa" / "aa" / (hash + ".bin");
    fs::create_directories(file.parent_path());
    test::write_file(file, "stray");
  }
};

TEST_F(HealthTest, HealthyNotebookQuickAndFull) {
  make_open("Fine.quillstow");
  captured.clear();
  for (const bool quick : {true, false}) {
    auto r = check_notebook_health(*handle, quick);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, command_dto::HealthReport{}) << quick;
  }
  EXPECT_EQ(
      events(),
      (Lines{"quillstow.bundle_lifecycle notebook_health_checked depth=quick findings=0 critical=0 checks=",
             "quillstow.bundle_lifecycle notebook_health_checked depth=full findings=0 critical=0 checks="}));
}

// Feeds build_report by hand, without a notebook, so that the repairable flag can be checked for
// findings that are hard to produce together.
TEST_F(HealthTest, ReportMarksRepairableChecks) {
  const HealthFindings findings = {
      {"integrity", Severity::Critical, "bad"},     {"blob_refcount", Severity::Warning, "a"},
      {"blob_orphan_file", Severity::Warning, "b"}, {"blob_missing_file", Severity::Warning, "c"},
      {"fts_index", Severity::Warning, "d"},        {"foreign_key", Severity::Warning, "e"}};
  const command_dto::HealthReport report = build_report(findings);
  ASSERT_EQ(report.findings.size(), findings.size());
  std::string repairable;
  for (const auto& f : report.findings) repairable += f.repairable ? '1' : '0';
  // One digit per finding in input order: blob_refcount, blob_orphan_file and fts_index give 1,
  // while integrity, blob_missing_file and foreign_key give 0.
  EXPECT_EQ(repairable, "011010");
  EXPECT_TRUE(report.has_critical);
  EXPECT_EQ(report.findings[0].detail, "bad");
  // With the integrity finding gone, a lone warning must not set the flag.
  EXPECT_FALSE(build_report(HealthFindings{{"blob_refcount", Severity::Warning, "a"}}).has_critical);
}

TEST_F(HealthTest, DamagedPageIsCriticalAndSkipsBlobAndIndexChecks) {
  const fs::path p = copy_notebook("Damaged.quillstow");
  // Sixty rows of 3000 random bytes add about 180,000 bytes to the database, which gives the
  // damage below plenty of pages to land on besides those the notebook needs to open. The
  // truncating checkpoint moves them out of the write-ahead log into notebook.db, the file that is
  // then damaged.
  bundle_cli(
      p,
      "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
      "INSERT INTO filler SELECT randomblob(3000) FROM n; PRAGMA wal_checkpoint(TRUNCATE);");
  const int pages = std::stoi(bundle_cli(p, "PRAGMA page_count;"));
  test::corrupt_page(p / "notebook.db", pages - 10);
  // Without damage this file would be reported as blob_orphan_file, so its absence from the
  // findings shows that the blob checks were skipped rather than had nothing to say.
  add_orphan(p);
  auto opened = open(p);
  ASSERT_TRUE(opened) << opened.error();
  captured.clear();
  auto r = check_notebook_health(*handle, false);
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->findings.empty());
  EXPECT_EQ(r->findings[0].check, "integrity");
  EXPECT_EQ(r->findings[0].severity, Severity::Critical);
  EXPECT_TRUE(r->has_critical);
  for (const auto& check : checks_of(*r)) {
    EXPECT_FALSE(check.starts_with("blob_") || check == "fts_index") << check;
  }
  const Lines ev = events();
  ASSERT_EQ(ev.size(), 1u);
  // The number of findings is left open, since an integrity check can report several problems for
  // one bad page.
  EXPECT_TRUE(ev[0].starts_with("quillstow.bundle_lifecycle notebook_health_checked depth=full findings="))
      << ev[0];
  EXPECT_NE(ev[0].find("checks=integrity"), std::string::npos) << ev[0];

  // The repair refuses before touching anything.
  const std::string before = file_digest(p / "notebook.db");
  // A refusal is a successful call whose outcome has `refused` set; the error side is kept for a
  // repair that could not be run, as in the read-only test.
  auto repaired = repair_notebook(*handle, everything);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->refused, "integrity_failure");
  EXPECT_TRUE(repaired->detail.ends_with(
      ". This cannot be repaired in place \xE2\x80\x94 restore this notebook from a backup."))
      << repaired->detail;
  EXPECT_TRUE(repaired->remaining.has_critical);
  // A finished repair leaves this backup behind, so its absence shows that the refusal came before
  // the copy was made.
  EXPECT_FALSE(fs::exists(p / "notebook.db.bak-repair"));
  EXPECT_EQ(file_digest(p / "notebook.db"), before);
}

TEST_F(HealthTest, DamagedTrigramTableIsRepairableAndRebuilt) {
  const fs::path p = make_open("Search.quillstow");
  // The FTS5 'delete' command takes one row's text out of the trigram index while the row stays in
  // search_index, so the two disagree. It relies on a fresh notebook already having an indexed
  // row; with none, the SELECT would yield nothing and no damage would be done.
  bundle_cli(p,
             "INSERT INTO search_index_trgm(search_index_trgm, rowid, text) "
             "SELECT 'delete', id, text FROM search_index LIMIT 1;");
  captured.clear();
  auto r = check_notebook_health(*handle, false);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->findings.size(), 1u);
  EXPECT_EQ(r->findings[0], (command_dto::HealthReport::Finding{
                                "fts_index", Severity::Warning,
                                "the search index (search_index_trgm) is out of step with the notebook, so "
                                "some content will not be found by search until it is rebuilt",
                                true}));
  EXPECT_FALSE(r->has_critical);
  // A quick check does not look at the index.
  auto quick = check_notebook_health(*handle, true);
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->findings.empty());

  // Added after the first check, so that check has exactly one finding and the repair then has two
  // things to put right.
  add_orphan(p);
  captured.clear();
  auto repaired = repair_notebook(*handle, everything);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->refused, std::nullopt);
  EXPECT_EQ(repaired->detail, "the repair completed");
  EXPECT_TRUE(repaired->search_index_rebuilt);
  EXPECT_TRUE(repaired->vacuumed);
  // Counts and byte sizes in this result are floating-point values, hence 1.0 and not 1.
  EXPECT_EQ(repaired->orphan_files_removed, 1.0);
  EXPECT_GT(repaired->backup_bytes, 0.0);
  EXPECT_EQ(repaired->required_bytes, std::nullopt);
  // The outcome carries a report of what is left after the repair; an empty one means that both
  // the index and the stray file were dealt with.
  EXPECT_EQ(repaired->remaining, command_dto::HealthReport{});
  EXPECT_TRUE(fs::exists(p / "notebook.db.bak-repair"));
  EXPECT_EQ(events(),
            (Lines{"quillstow.bundle_lifecycle notebook_repaired refused=none refcounts=0 orphans=1 "
                   "vacuumed=true search_rebuilt=true remaining=0"}));
  // With rank 1, FTS5 compares the index with the content table and not just with itself. A
  // mismatch makes the INSERT fail, so plain "ok" is the proof that the rebuild matched the rows.
  EXPECT_EQ(bundle_cli(p,
                       "INSERT INTO search_index_trgm(search_index_trgm, rank) VALUES('integrity-check', 1);"
                       "SELECT 'ok';"),
            "ok\n");
}

TEST_F(HealthTest, InsufficientSpaceAnswersBothByteCounts) {
  const fs::path p = make_open("Full.quillstow");
  add_orphan(p);
  // Replaces the free-space lookup while `full` is in scope, so it must stay alive across the
  // repair. Its 1234 bytes come back as available_bytes and are less than the size of notebook.db,
  // which is what the repair asks for.
  ScopedFreeSpaceProbe full([](const fs::path&) -> std::expected<FreeSpace, IoError> {
    return FreeSpace{0, 1234, 4096, 4096};
  });
  const std::string before = file_digest(p / "notebook.db");
  captured.clear();
  auto r = repair_notebook(*handle, everything);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->refused, "insufficient_space");
  EXPECT_EQ(r->detail, "there is not enough free space to reorganise this notebook safely");
  EXPECT_EQ(r->required_bytes, static_cast<double>(fs::file_size(p / "notebook.db")));
  EXPECT_EQ(r->available_bytes, 1234.0);
  EXPECT_EQ(r->backup_bytes, 0.0);
  EXPECT_EQ(r->refcounts_corrected, 0.0);
  // Removing a stray file needs no extra space, yet it is not done either: the space check comes
  // before the first step, so a refused repair leaves no half-done work.
  EXPECT_EQ(r->orphan_files_removed, 0.0);
  EXPECT_FALSE(r->vacuumed);
  EXPECT_FALSE(r->search_index_rebuilt);
  EXPECT_EQ(checks_of(r->remaining), std::vector<std::string>{"blob_orphan_file"});
  // A refused repair is still recorded, with its reason in `refused` and remaining=1 for the
  // orphan; compare the read-only case, which records nothing.
  EXPECT_EQ(events(),
            (Lines{"quillstow.bundle_lifecycle notebook_repaired refused=insufficient_space refcounts=0 "
                   "orphans=0 vacuumed=false search_rebuilt=false remaining=1"}));
  EXPECT_FALSE(fs::exists(p / "notebook.db.bak-repair"));
  EXPECT_EQ(file_digest(p / "notebook.db"), before);
}

TEST_F(HealthTest, ReadOnlyNotebookRepairCannotRun) {
  const fs::path p = copy_notebook("Newer.quillstow");
  // The checkpoint puts the new version into notebook.db itself before the digest is taken, so a
  // later change of digest could not be blamed on pages still waiting in the log.
  bundle_cli(p, "PRAGMA user_version = 19; PRAGMA wal_checkpoint(TRUNCATE);");
  add_orphan(p);
  ASSERT_TRUE(open(p));
  const std::string before = file_digest(p / "notebook.db");
  captured.clear();
  auto r = repair_notebook(*handle, everything);
  // Here the call fails outright instead of answering with `refused`, and the error text does not
  // mention that the notebook is read-only.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "internal: the repair could not be run");
  EXPECT_EQ(events(), Lines{});
  EXPECT_EQ(file_digest(p / "notebook.db"), before);
  EXPECT_FALSE(fs::exists(p / "notebook.db.bak-repair"));
  EXPECT_TRUE(fs::exists(p / "blobs" / "sha256" / "aa" / "aa" / (std::string(64, 'a') + ".bin")));
}

// Covers the two states in which there is nothing to check: no notebook open, and an open notebook
// whose database is gone. The first pair has to run before make_open().
TEST_F(HealthTest, FrameRefusals) {
  EXPECT_EQ(check_notebook_health(*handle, true).error(), "no active notebook");
  EXPECT_EQ(repair_notebook(*handle, everything).error(), "no active notebook");
  make_open("Gone.quillstow");
  // The object returned by lock_active() is a temporary that ends with this statement, so it is
  // gone before the next two calls use the same handle.
  test::drop_database(handle->lock_active().slot());
  EXPECT_EQ(check_notebook_health(*handle, false).error(), "internal: notebook db unavailable");
  EXPECT_EQ(repair_notebook(*handle, everything).error(), "internal: notebook db unavailable");
}

}  // namespace
}  // namespace quillstow::health_dispatch
