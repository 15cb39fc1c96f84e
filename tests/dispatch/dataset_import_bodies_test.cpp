// The table import bodies: their refusals in check order with the reason each records, the cut
// of a table over 50,000 rows (the file made by awk), one blob shared by two imports of one file
// (counted by the sqlite3 shell), and the clean-up when the fault VFS makes the table's commit
// fail, and then the instance's removal too.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "dataset_events.hpp"
#include "dispatch/dataset_dispatch.hpp"
#include "sqlite_fault_vfs.hpp"
#include "tag_fixture.hpp"

namespace quillstow::dataset_dispatch {
namespace {

namespace fs = std::filesystem;
using test::item_id;
using test::Lines;
using test::SqliteFaultVfs;
using test::text_of;
using Op = SqliteFaultVfs::Op;
using Target = SqliteFaultVfs::Target;

// The trailing space matters: rejected() appends the operation and reason directly to this text to
// rebuild an event line of the form "target op fields".
const std::string kImportFailed = "quillstow.dataset_mutation_failed ";

// Fixture for the import tests. One of its two ways of opening a notebook must run before args(),
// because the request takes its page id from `page`.
class DatasetImports : public test::TagNotebook {
 protected:
  // The fault VFS is one instance for the whole process, so a fault left armed by one test could
  // fail writes in the next. It is cleared on both sides of a test.
  void SetUp() override { vfs.reset(); }
  void TearDown() override { vfs.reset(); }

  void open_book(std::string_view name = "Tables.quillstow") {
    open_tags(name);
    add_page();
  }
  // Needs `root`, which both ways of opening set first, since the page is placed directly under
  // it.
  void add_page() {
    page = item_id('a', 1);
    node(page, "page", root, "Tables");
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    test::write_file(p, bytes);
    return p;
  }
  // A request that is valid in size and settings. Tests change one field of it, so a refusal can
  // be traced to that field.
  command_dto::AddDatasetRequest args(const fs::path& p) const {
    return {{page, 1, 2, 300, 200, 0, "{}"}, p.string()};
  }
  // Records a fresh drop right before the import. An import uses its entry up, so without this a
  // second import of the same path would be refused as not coming from a drop.
  std::expected<command_dto::DatasetImportReply, std::string> dropped(
      const command_dto::AddDatasetRequest& a) {
    drop_allow_list::record_drop(drops, {a.path});
    return add_dataset(*handle, drops, a);
  }
  Lines dataset_events() const { return test::stream_events(captured, "quillstow.dataset_mutation"); }
  // "message | events" of an import.
  template <class F>
  std::string outcome(F&& import) {
    // Forgets earlier events, so the result holds the events of this import alone.
    captured.clear();
    auto r = import();
    std::string out = text_of(r);
    // Appends every dataset event, so an unexpected extra event breaks the comparison just as a
    // missing one does.
    for (const auto& e : dataset_events()) out += " | " + e;
    return out;
  }
  // With "dataset source unavailable" and "not_found" this gives "dataset source unavailable |
  // quillstow.dataset_mutation_failed dataset_rejected reason=not_found".
  static std::string rejected(const std::string& message, const std::string& reason) {
    return message + " | " + kImportFailed + "dataset_rejected reason=" + reason;
  }
  // Prints one line per blob, so "1\n" states both that there is a single blob and that it has one
  // reference.
  std::string refcounts() { return cli("SELECT refcount FROM blobs ORDER BY hash;"); }

  // Opens a copy of the template notebook with its database reached through the fault VFS, and
  // lets SQL arm the VFS: qs_fail_wal_writes(n) fails the next n writes of the WAL.
  void open_through_fault_vfs(std::string_view name) {
    bundle = copy_notebook(name);
    auto opened = quillstow::bundle::open(bundle);
    ASSERT_TRUE(opened) << opened.error().message();
    // A second connection to the same database file, this time by a URI that names the fault VFS.
    auto conn = db::open_connection(SqliteFaultVfs::uri(opened->root / "notebook.db"));
    ASSERT_TRUE(conn) << conn.error().message();
    // Swaps the connection before the bundle goes into the handle, so the dispatch functions under
    // test write through the fault VFS. The other fields of the opened bundle stay as they were.
    opened->connection = std::move(*conn);
    handle->lock_active().slot().emplace(std::move(*opened));
    root = cli("SELECT id FROM nodes WHERE parent_id IS NULL;");
    // Drops the line break the shell prints after the id; with it the id would match no node.
    root.pop_back();
    add_page();
    // SQLite keeps functions per connection, so this one has to be registered on the connection
    // whose triggers will call it. The sqlite3 shell does not know it.
    with_db([&](const sqlite::Database& db) {
      ASSERT_EQ(sqlite3_create_function(
                    db.handle(), "qs_fail_wal_writes", 1, SQLITE_UTF8, nullptr,
                    [](sqlite3_context* ctx, int, sqlite3_value** argv) {
                      // Arms the fault without failing anything yet. The statement that calls it
                      // goes on, and the error appears at the next write of the WAL, which for a
                      // small transaction is its commit.
                      SqliteFaultVfs::instance().fail_next(Op::Write, sqlite3_value_int(argv[0]),
                                                           SQLITE_IOERR_WRITE, Target::Wal);
                      sqlite3_result_null(ctx);
                    },
                    nullptr, nullptr),
                SQLITE_OK);
    });
  }

  std::string page;
  // Time moves only when a test advances it, so the age limit of a drop is checked to the
  // nanosecond without waiting. Declared before `drops`, which is built from it.
  ManualMonotonicClock clock;
  DropEventAllowList drops{clock};
  SqliteFaultVfs& vfs = SqliteFaultVfs::instance();
};

// No drop is recorded in this test, so a request that passes every earlier check still ends at the
// drop check. That makes the last row the proof that nothing before it refuses a good request.
TEST_F(DatasetImports, RefusalsComeInCheckOrderWithTheirReasons) {
  open_book();
  const fs::path csv = file("a.csv", "name,n\nx,1\n");
  const fs::path txt = file("a.txt", "name,n\nx,1\n");
  // Starts from a valid request, sets the path, then applies the change, so a row shows just what
  // differs from a good one.
  auto with = [&](std::string path, auto change) {
    auto a = args(csv);
    a.path = std::move(path);
    change(a);
    return a;
  };
  auto same = [](auto&) {};
  // The rows follow the order of the checks. The NUL byte is added as a std::string of length one
  // because a "\0" literal would append nothing. The text file holds good CSV, so its name alone
  // decides, and neither ".csv" nor "data." counts as having an extension.
  const struct {
    command_dto::AddDatasetRequest request;
    std::string expected;
  } cases[] = {
      {with("", same), rejected("invalid dataset path", "invalid_input")},
      {with(csv.string() + std::string(1, '\0'), same), rejected("invalid dataset path", "invalid_input")},
      // The extension comes before the settings and the geometry.
      {with(txt.string(), [](auto& a) { a.width = 0; }),
       rejected("dataset must be .csv or .json", "unsupported_extension")},
      {with((dir / ".csv").string(), same),
       rejected("dataset must be .csv or .json", "unsupported_extension")},
      {with((dir / "data.").string(), same),
       rejected("dataset must be .csv or .json", "unsupported_extension")},
      {with((dir / "..").string(), same), rejected("dataset must be .csv or .json", "unsupported_extension")},
      {with(dir.path().string() + "/", same),
       rejected("dataset must be .csv or .json", "unsupported_extension")},
      {with(csv.string(),
            [](auto& a) {
              // One byte over the cap, together with a width of 0. The expected answer names the
              // settings, so their check comes before the geometry.
              a.settings = std::string(65537, ' ');
              a.width = 0;
            }),
       rejected("dataset settings exceed 65536 byte cap", "payload_too_large")},
      {with(csv.string(), [](auto& a) { a.height = -1; }),
       rejected("dataset width/height must be > 0", "invalid_geometry")},
      {with((dir / "missing.csv").string(), same), rejected("dataset source unavailable", "not_found")},
      {with(csv.string(), same), rejected("dataset not from a drop event", "not_from_drop_event")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return add_dataset(*handle, drops, c.request); }), c.expected) << c.request.path;
  }
  // Settings of exactly the cap pass those checks.
  auto at_cap = args(csv);
  at_cap.settings = std::string(65536, ' ');
  EXPECT_EQ(outcome([&] { return add_dataset(*handle, drops, at_cap); }),
            rejected("dataset not from a drop event", "not_from_drop_event"));
  // Refused requests leave no entry behind in the list.
  EXPECT_TRUE(drops.entries().empty());
}

TEST_F(DatasetImports, AnEntryServesOneImportWithinThirtySeconds) {
  open_book();
  // The upper-case extension is accepted and stored as "csv". The header line is not counted, so
  // three lines give two rows.
  const fs::path upper = file("Report.CSV", "name,n\nx,1\ny,2\n");
  auto first = dropped(args(upper));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(cli("SELECT source_kind, row_count FROM datasets;"), "csv|2\n");
  // Used up by the import.
  EXPECT_EQ(outcome([&] { return add_dataset(*handle, drops, args(upper)); }),
            rejected("dataset not from a drop event", "not_from_drop_event"));
  // Dropped 30 seconds ago still counts; a moment later it does not.
  drop_allow_list::record_drop(drops, {upper.string()});
  // The first drop is 30 seconds and one nanosecond old when the imports below run, the second one
  // nanosecond. One import succeeds and the next is refused, so the older drop did not pay for a
  // second import.
  clock.advance(std::chrono::seconds(30));
  drop_allow_list::record_drop(drops, {upper.string()});
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(add_dataset(*handle, drops, args(upper)));
  EXPECT_EQ(outcome([&] { return add_dataset(*handle, drops, args(upper)); }),
            rejected("dataset not from a drop event", "not_from_drop_event"));
}

TEST_F(DatasetImports, FilesTheNotebookHoldsOrCannotReadAreRefused) {
  open_book();
  // Inside the bundle, reached through a link from outside.
  const fs::path inside = bundle / "attachments" / "inner.csv";
  fs::create_directories(inside.parent_path());
  test::write_file(inside, "a\n1\n");
  const fs::path link = dir / "outside.csv";
  // The path given lies outside the bundle and only its target lies inside, so the refusal shows
  // that links are followed before the place is judged.
  fs::create_symlink(inside, link);
  EXPECT_EQ(outcome([&] { return dropped(args(link)); }),
            rejected("dataset source inside bundle", "source_inside_bundle"));
  // The big file is 5242881 bytes, one more than 5 MiB. "blank.csv" has two bytes but no content,
  // which is why its reason is empty_input and not empty_file.
  const struct {
    fs::path file;
    std::string expected;
  } cases[] = {
      {file("empty.csv", ""), rejected("dataset rejected: empty_file", "empty_file")},
      {file("big.csv", std::string(5 * 1024 * 1024 + 1, 'a')),
       rejected("dataset rejected: file_too_large", "file_too_large")},
      {file("bad.json", "{\"a\": [1,"), rejected("dataset rejected: json_malformed", "json_malformed")},
      {file("blank.csv", "\n\n"), rejected("dataset rejected: empty_input", "empty_input")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome([&] { return dropped(args(c.file)); }), c.expected) << c.file;
  // None of the refusals above got as far as storing a blob or an instance.
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances; SELECT count(*) FROM blobs;"), "0\n0\n");

  // A page that does not exist: the instance store's own text; the stored blob stays unreferenced.
  auto lost = args(file("lost.csv", "a\n1\n"));
  lost.page_id = item_id('e', 9);
  EXPECT_EQ(outcome([&] { return dropped(lost); }),
            rejected("node not found: " + lost.page_id, "page_missing"));
  // The second 0 is a refcount, so it also proves that a blob row exists; an empty table would
  // print nothing.
  EXPECT_EQ(cli("SELECT count(*) FROM datasets; SELECT refcount FROM blobs;"), "0\n0\n");
}

TEST_F(DatasetImports, PastedTextChecksComeBeforeTheNotebook) {
  // No notebook is open: each check answers before the lock would be taken.
  const command_dto::PasteDatasetRequest base{{item_id('a', 1), 0, 0, 10, 10, 0, "{}"}, "a,b\n1,2\n"};
  auto with = [&](auto change) {
    auto r = base;
    change(r);
    return r;
  };
  // The blank text mixes ASCII white space with U+3000, the ideographic space. The last row is
  // exactly at the cap of 5242880 bytes, passes the checks and stops at the missing notebook, with
  // no event recorded.
  const struct {
    command_dto::PasteDatasetRequest request;
    std::string expected;
  } cases[] = {
      {with([](auto& r) { r.text = " \n\t\r\n\u3000"; }), rejected("pasted data is empty", "empty_paste")},
      {with([](auto& r) { r.text = std::string(5'242'881, 'a'); }),
       rejected("pasted data exceeds 5242880 byte cap", "payload_too_large")},
      {with([](auto& r) { r.settings = std::string(65537, 'x'); }),
       rejected("dataset settings exceed 65536 byte cap", "payload_too_large")},
      {with([](auto& r) { r.width = 0; }), rejected("dataset width/height must be > 0", "invalid_geometry")},
      {with([](auto& r) { r.text = std::string(5'242'880, 'a'); }), "no active notebook"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome([&] { return paste_dataset(*handle, c.request); }), c.expected);
}

TEST_F(DatasetImports, SixtyThousandRowsKeepFiftyThousand) {
  open_book();
  const fs::path big = dir / "big.csv";
  // Writes a header line and 60000 rows. With 50000 kept, the import has to report 60000 - 50000 =
  // 10000 rows cut.
  ASSERT_EQ(
      test::run("awk 'BEGIN { print \"id,label\"; for (i = 1; i <= 60000; i++) print i \",row \" i }' > " +
                test::shell_quote(big.string()))
          .exit_code,
      0);
  // The event carries the first 8 hex digits of the file's digest, computed here by a separate
  // tool.
  const std::string prefix = test::run("sha256sum " + test::shell_quote(big.string())).out.substr(0, 8);
  // This test calls dropped() directly, not through outcome(), so it has to clear the events
  // itself.
  captured.clear();
  auto first = dropped(args(big));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->row_count, 50000u);
  EXPECT_EQ(first->column_count, 2u);
  EXPECT_EQ(first->rows_truncated, 10000u);
  EXPECT_EQ(first->columns_truncated, 0u);
  EXPECT_EQ(first->instance.kind, "database");
  EXPECT_EQ(dataset_events(),
            (Lines{"quillstow.dataset_mutation dataset_imported page_id=" + page +
                   " sha256_prefix=" + prefix + " source_kind=csv row_count=50000 column_count=2"}));
  // Rows are numbered from 0, so 50000 rows end at 49999. Count and maximum together rule out gaps
  // and a shifted start.
  EXPECT_EQ(cli("SELECT count(*) FROM dataset_rows; SELECT max(seq) FROM dataset_rows; SELECT row_count FROM "
                "datasets;"),
            "50000\n49999\n50000\n");
}

TEST_F(DatasetImports, TheSameFileTwiceGivesTwoInstancesOnOneBlob) {
  open_book();
  const fs::path csv = file("twice.json", R"([{"a": 1, "b": "x"}, {"a": 2.5}])");
  auto first = dropped(args(csv));
  ASSERT_TRUE(first) << first.error();
  auto second = dropped(args(csv));
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->instance.id, first->instance.id);
  // DISTINCT folds equal values, so a single hash line means both instances name the same blob,
  // and the single "json 2" line means both tables have two rows. The refcount of 2 counts the
  // instances.
  EXPECT_EQ(cli("SELECT DISTINCT source_hash FROM canvas_instances; SELECT refcount FROM blobs;"
                "SELECT DISTINCT source_kind || ' ' || row_count FROM datasets;"),
            first->instance.source_hash + "\n2\njson 2\n");
}

TEST_F(DatasetImports, ATableTheStoreCannotCommitTakesItsInstanceAway) {
  open_through_fault_vfs("Faults.quillstow");
  const fs::path csv = file("f.csv", "a,b\n1,2\n3,4\n");
  // The first import runs before any trigger exists. It shows that the fault VFS passes writes
  // through when nothing is armed, and gives the state the failed import must return to.
  ASSERT_TRUE(dropped(args(csv)));
  ASSERT_EQ(refcounts(), "1\n");
  const std::string instances_before = cli("SELECT id FROM canvas_instances;");

  // The table's commit fails: the new instance goes again and the blob's count comes back.
  exec(
      "CREATE TEMP TRIGGER fail_table AFTER INSERT ON main.dataset_rows WHEN NEW.seq = 1 "
      "BEGIN SELECT qs_fail_wal_writes(1); END;");
  // The two data rows have seq 0 and 1, so the trigger arms the fault on the last row and the
  // table's commit meets it. A TEMP trigger lives in the connection, not in the notebook file.
  EXPECT_EQ(outcome([&] { return dropped(args(csv)); }),
            rejected("dataset store failed", "dataset_store_failed"));
  // Exactly one write failed, so the clean-up that followed could commit.
  EXPECT_EQ(vfs.failures(Op::Write), 1);
  EXPECT_EQ(refcounts(), "1\n");
  EXPECT_EQ(cli("SELECT id FROM canvas_instances;"), instances_before);
  EXPECT_EQ(cli("SELECT count(*) FROM datasets;"), "1\n");

  // The removal fails too: the instance stays without a table, and the answer says so.
  vfs.reset();
  // The old trigger goes first so that just the new one arms the VFS. A million is far more than
  // the writes of one import, so the removal fails as well as the table.
  exec(
      "DROP TRIGGER fail_table;"
      "CREATE TEMP TRIGGER fail_both AFTER INSERT ON main.dataset_rows WHEN NEW.seq = 1 "
      "BEGIN SELECT qs_fail_wal_writes(1000000); END;");
  EXPECT_EQ(outcome([&] { return dropped(args(csv)); }),
            rejected("dataset store failed; cleanup failed (orphan reclaimable via reconcile)",
                     "dataset_store_failed_cleanup_failed"));
  vfs.reset();
  // Two instances are the one from the first import and the one left behind; only the first has a
  // table.
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances; SELECT count(*) FROM datasets;"), "2\n1\n");
  // The instance left behind still holds its reference to the blob.
  EXPECT_EQ(refcounts(), "2\n");
}

TEST_F(DatasetImports, ReadOnlyNotebookWritesNothing) {
  open_book();
  const fs::path csv = file("r.csv", "a\n1\n");
  // The notebook is closed before the shell changes its version. Opened again, it is read-only, as
  // the messages below show.
  ASSERT_TRUE(shutdown());
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  EXPECT_EQ(outcome([&] { return dropped(args(csv)); }), rejected("notebook is open read-only", "internal"));
  EXPECT_EQ(outcome([&] {
              return paste_dataset(*handle, {{page, 0, 0, 5, 5, 0, "{}"}, "a\n1\n"});
            }),
            rejected("notebook is open read-only", "internal"));
  // The read-only refusal comes before anything is stored: neither the dropped file nor the pasted
  // text left a blob.
  EXPECT_EQ(cli("SELECT count(*) FROM blobs; SELECT count(*) FROM canvas_instances;"), "0\n0\n");
}

}  // namespace
}  // namespace quillstow::dataset_dispatch
