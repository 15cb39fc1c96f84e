// The health commands through the real dispatcher and blocking pool: a fresh notebook, damage made
// with the sqlite3 shell and dd, the repair judged by sqlite3 and sha256sum, the free-space seam,
// and a blocking job that cannot take the notebook.
#include <gtest/gtest.h>

#include <string>

#include "command_judges.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/writer.hpp"
#include "notebook/free_space.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::run;
using test::shell_quote;

// Compared with the whole reply as text, so the order of the keys and the absence of spaces count
// too.
constexpr std::string_view healthy = R"({"findings":[],"has_critical":false})";

// Writes all four switches even when they are false, because a plan with a missing field is
// refused, as the last test shows for `vacuum`.
std::string repair_args(bool refcounts, bool orphans, bool vacuum, bool search) {
  json::Writer w;
  w.begin_object();
  w.key("req");
  w.begin_object();
  w.key("plan");
  w.begin_object();
  w.key("recompute_refcounts");
  w.boolean(refcounts);
  w.key("remove_orphan_files");
  w.boolean(orphans);
  w.key("vacuum");
  w.boolean(vacuum);
  w.key("rebuild_search_index");
  w.boolean(search);
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take();
}

// Tests that alter the bundle from outside follow one order: open(true), close(), the changes made
// with sqlite3, dd or plain files, then open(false) and the checks.
class HealthCommands : public ::testing::Test {
 protected:
  // The writer quotes and escapes the path, so it can be spliced into the request. A failed ASSERT
  // here leaves only this helper; the calling test goes on.
  void open(bool create) {
    json::Writer path;
    path.string(book.string());
    const auto r = t.call(create ? "open_or_create_notebook" : "open_notebook",
                          R"({"req":{"path":)" + path.take() + "}}");
    ASSERT_TRUE(r.ok) << r.json;
  }
  // Ends the application's use of the notebook before outside tools change its files. The answer
  // must be exactly true.
  void close() {
    ASSERT_EQ(
        t.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})").json,
        "true");
  }
  // Each call runs its own sqlite3 process on the database file, and the result keeps the final
  // newline.
  std::string sql(const std::string& statements) {
    return run("sqlite3 " + shell_quote((book / "notebook.db").string()) + " " + shell_quote(statements)).out;
  }
  // The full check leaves `quick` out instead of sending false, so it also covers the default.
  std::string check(bool quick) {
    return t.call("check_notebook_health", quick ? R"({"req":{"quick":true}})" : R"({"req":{}})").json;
  }
  // Covers notebook.db alone, not a write-ahead log beside it.
  std::string digest() { return run("sha256sum < " + shell_quote((book / "notebook.db").string())).out; }

  test::TempDir dir;
  // Uses `dir`, so it must be declared after it. `t` comes last and is therefore destroyed first,
  // while the scratch folder is still there.
  fs::path book = dir / "Health.quillstow";
  test::TestApplication t;
};

TEST_F(HealthCommands, FreshNotebookIsHealthyToBothChecks) {
  // Runs before anything is opened, so the reply is the plain error text, not a report.
  EXPECT_EQ(check(true), "\"no active notebook\"");
  fs::create_directories(book);
  open(true);
  EXPECT_EQ(check(true), healthy);
  EXPECT_EQ(check(false), healthy);
  EXPECT_EQ(t.call("health_check", R"({"req":{"message":"ping \"q\""}})").json,
            R"({"status":"ok","echo":"echo: ping \"q\""})");
}

TEST_F(HealthCommands, WrongReferenceCountsAndAnOrphanAreFoundAndRepaired) {
  fs::create_directories(book);
  open(true);
  close();
  // Two blobs whose stored counts are wrong (nothing refers to them), with their files, and a file
  // without a row.
  for (const std::string content : {"one", "two"}) {
    // printf adds no newline, so the hash covers just the three letters. The path repeats its
    // first four digits as folders: a hash beginning ab12 lies in blobs/sha256/ab/12.
    const std::string hash = run("printf %s " + content + " | sha256sum | cut -c1-64").out.substr(0, 64);
    const fs::path file = book / "blobs/sha256" / hash.substr(0, 2) / hash.substr(2, 2) / (hash + ".bin");
    fs::create_directories(file.parent_path());
    test::write_file(file, content);
    // The size 3 is true for both contents, so only the count is wrong: 4 is stored while nothing
    // refers to the blob.
    sql("INSERT INTO blobs(hash, size_bytes, refcount, created_at, updated_at) VALUES ('" + hash +
        "', 3, 4, 1, 1);");
  }
  const std::string orphan(64, 'b');
  fs::create_directories(book / "blobs/sha256/bb/bb");
  test::write_file(book / "blobs/sha256/bb/bb" / (orphan + ".bin"), "stray");
  open(false);
  const std::string quick = check(true);
  EXPECT_EQ(quick, healthy);  // the quick check skips the blob checks
  const std::string full = check(false);
  // Findings are grouped by check: the two bad counts make one finding, whose detail gives the
  // number 2. Sorting makes the comparison independent of their order.
  EXPECT_EQ(jq("[.findings[].check] | sort", full), R"(["blob_orphan_file","blob_refcount"])") << full;
  EXPECT_EQ(
      jq(".findings[] | select(.check == \"blob_refcount\") | .detail | startswith(\"2 blob(s) \")", full),
      "true");
  EXPECT_EQ(jq("[.has_critical, (.findings | map(.repairable) | all)]", full), "[false,true]");

  const std::string repaired = t.call("repair_notebook", repair_args(true, true, false, false)).json;
  // The expected text stops before the value of backup_bytes, which depends on the size of the
  // notebook. That value is checked on its own below.
  EXPECT_NE(repaired.find(R"("refused":null,"detail":"the repair completed","backup_bytes":)"),
            std::string::npos)
      << repaired;
  // Compared as text because the counts are written as 2.0 and 1.0, a form that a comparison of
  // numbers would not notice.
  EXPECT_NE(
      repaired.find(
          R"("refcounts_corrected":2.0,"orphan_files_removed":1.0,"vacuumed":false,"search_index_rebuilt":false,"required_bytes":null,"available_bytes":null,"remaining":{"findings":[],"has_critical":false}})"),
      std::string::npos)
      << repaired;
  EXPECT_EQ(jq(".backup_bytes > 0", repaired), "true");
  // The repair corrects the counts to 0 but keeps both rows; only the file without a row is
  // removed.
  EXPECT_EQ(sql("SELECT group_concat(refcount) FROM blobs;"), "0,0\n");
  EXPECT_FALSE(fs::exists(book / "blobs/sha256/bb/bb" / (orphan + ".bin")));
  EXPECT_EQ(check(false), healthy);
}

TEST_F(HealthCommands, IntegrityDamageRefusesTheRepairAndLeavesTheDatabaseAsItWas) {
  fs::create_directories(book);
  open(true);
  close();
  // Sixty rows of 3000 random bytes make the filler table take up many pages. The truncating
  // checkpoint moves them from the write-ahead log into notebook.db, so the damage below hits the
  // pages that are read.
  sql("CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
      "INSERT INTO filler SELECT randomblob(3000) FROM n; PRAGMA wal_checkpoint(TRUNCATE);");
  const int pages = std::stoi(sql("PRAGMA page_count;"));
  const int page_size = std::stoi(sql("PRAGMA page_size;"));
  // dd counts blocks from 0, so with 100 pages it skips 89 and overwrites the ninetieth.
  // conv=notrunc keeps the pages after it; without it the file would be cut off there.
  ASSERT_EQ(run("dd if=/dev/urandom of=" + shell_quote((book / "notebook.db").string()) +
                " bs=" + std::to_string(page_size) + " seek=" + std::to_string(pages - 11) +
                " count=1 conv=notrunc status=none")
                .exit_code,
            0);
  open(false);
  const std::string full = check(false);
  EXPECT_EQ(jq("[.has_critical, .findings[0].check, .findings[0].severity, .findings[0].repairable]", full),
            R"([true,"integrity","critical",false])")
      << full;
  // Taken after the open and the check, so that only the repair lies between the two digests.
  const std::string before = digest();
  const std::string repaired = t.call("repair_notebook", repair_args(true, true, true, true)).json;
  // All four repairs were asked for, yet none may have run and no backup may have been written.
  EXPECT_EQ(jq("[.refused, .backup_bytes, .refcounts_corrected, .orphan_files_removed, .vacuumed, "
               ".search_index_rebuilt, "
               ".required_bytes, .available_bytes, .remaining.has_critical, .remaining.findings[0].check]",
               repaired),
            R"(["integrity_failure",0,0,0,false,false,null,null,true,"integrity"])")
      << repaired;
  EXPECT_NE(repaired.find(R"("backup_bytes":0.0,"refcounts_corrected":0.0,"orphan_files_removed":0.0,)"),
            std::string::npos);
  EXPECT_EQ(jq(".detail | endswith(\". This cannot be repaired in place \u2014 restore this notebook from a "
               "backup.\")",
               repaired),
            "true");
  EXPECT_EQ(digest(), before);
}

TEST_F(HealthCommands, InsufficientSpaceComesThroughTheFreeSpaceSeam) {
  fs::create_directories(book);
  open(true);
  // Replaces the measurement of free space until the end of this test. The 3 given here comes back
  // as available_bytes.
  ScopedFreeSpaceProbe full([](const fs::path&) -> std::expected<FreeSpace, IoError> {
    return FreeSpace{0, 3, 4096, 1024};
  });
  const std::string repaired = t.call("repair_notebook", repair_args(false, false, true, false)).json;
  // The space required depends on the notebook, so only its type is checked.
  EXPECT_EQ(
      jq("[.refused, .detail, (.required_bytes | type), .available_bytes, .vacuumed]", repaired),
      R"(["insufficient_space","there is not enough free space to reorganise this notebook safely","number",3,false])")
      << repaired;
}

TEST_F(HealthCommands, FrameTextsAndABlockingJobWithoutTheNotebook) {
  // `quick` may be left out, but an explicit null is not taken as absent.
  EXPECT_EQ(
      t.call("check_notebook_health", R"({"req":{"quick":null}})").json,
      "\"invalid args `req` for command `check_notebook_health`: invalid type: null, expected a boolean\"");
  EXPECT_EQ(
      t.call(
           "repair_notebook",
           R"({"req":{"plan":{"recompute_refcounts":true,"remove_orphan_files":false,"rebuild_search_index":true}}})")
          .json,
      "\"invalid args `req` for command `repair_notebook`: missing field `vacuum`\"");
  EXPECT_EQ(t.call("health_check", R"({"req":{"message":""}})").json, R"({"status":"ok","echo":"echo: "})");
  // Makes the pool fail the job; the caller must still get an answer. The fault is taken back
  // before the next application is built.
  t.fault_blocking_pool(true);
  EXPECT_EQ(check(true), "\"the task did not run to completion\"");
  t.fault_blocking_pool(false);
  // A second application in which the NotebookHandle is never managed. The job cannot get the
  // notebook, and both commands answer with the same text as for a failed pool.
  test::TestApplication unmanaged({.before_initial_state = test::leave_unmanaged<NotebookHandle>});
  EXPECT_EQ(unmanaged.call("check_notebook_health", R"({"req":{}})").json,
            "\"the task did not run to completion\"");
  EXPECT_EQ(unmanaged.call("repair_notebook", repair_args(true, false, false, false)).json,
            "\"the task did not run to completion\"");
}

}  // namespace
}  // namespace quillstow
