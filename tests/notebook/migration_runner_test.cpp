// The migration runner: refusals, all-or-nothing runs, the legacy table's retirement and its
// census event, the z_minor fill, foreign-key checks, and the down scripts.
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "schema_testing.hpp"

namespace quillstow::test {
namespace {

// Takes databases at chosen schema versions through the migration runner and compares version,
// rows and schema before and after. A `ScratchDb` starts at the version given to it, the test adds
// rows or an obstacle, and `migrate_to_latest` then applies the steps up to 18 as one unit, so a
// failure must leave the starting version and contents. The two SQL builders below work together:
// instances point at the pages and the blob that `tree()` inserts, so its text has to run first.
// The last test goes the other way and runs the down scripts one by one.
const std::string root = "00000000-0000-7000-8000-000000000001";
const std::string page = "00000000-0000-7000-8000-000000000002";
const std::string page2 = "00000000-0000-7000-8000-000000000003";
const std::string blob = std::string(64, 'a');

// A root and two pages, and one blob.
std::string tree() {
  // The columns are named in full, so the same text fits the different schema versions it is run
  // on.
  return "INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) VALUES"
         " (" +
         sql_string(root) +
         ", 'notebook', NULL, 'n', '80', 1, 1),"
         " (" +
         sql_string(page) + ", 'page', " + sql_string(root) +
         ", 'p', '80', 1, 1),"
         " (" +
         sql_string(page2) + ", 'page', " + sql_string(root) +
         ", 'p2', '90', 1, 1);"
         "INSERT INTO blobs (hash, size_bytes, created_at, updated_at) VALUES (" +
         sql_string(blob) + ", 1, 1, 1);";
}

// Builds the insert for one canvas instance with a fixed rectangle and the shared blob. Both time
// columns get the same value, which later lets a test tell untouched rows by `updated_at =
// created_at`. `kind` is pasted between quotes as it is, so callers must pass plain words.
std::string instance(const std::string& id, const std::string& page_id, const char* kind, int z,
                     int created) {
  return "INSERT INTO canvas_instances (id, page_id, kind, source_hash, x, y, width, height, "
         "z_index, schema_version, created_at, updated_at) VALUES (" +
         sql_string(id) + ", " + sql_string(page_id) + ", '" + kind + "', " + sql_string(blob) +
         ", 0, 0, 1, 1, " + std::to_string(z) + ", 1, " + std::to_string(created) + ", " +
         std::to_string(created) + ");";
}

TEST(MigrationRunner, RefusesAReadOnlyConnectionWithoutTouchingIt) {
  // At version 0 the whole list is pending, so a run that ignored the flag would show up as a
  // higher version and a filled `sqlite_schema`.
  ScratchDb db(0);
  NotebookConnection ro = db.conn();
  ro.set_read_only(true);
  auto r = migrations::migrate_to_latest(ro);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "notebook bundle is open in read-only mode (forward-compat drift)");
  EXPECT_EQ(db.cli("PRAGMA user_version; SELECT count(*) FROM sqlite_schema;"), "0\n0\n");
}

TEST(MigrationRunner, RefusesADatabaseAheadOfTheList) {
  ScratchDb db(18);
  // Just the number moves; the tables stay those of version 18. The refusal thus rests on the
  // version alone.
  ASSERT_TRUE(db.exec("PRAGMA user_version = 19"));
  auto r = migrations::migrate_to_latest(db.conn());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<fse::MigrationFailed>());
  EXPECT_EQ(r.error().message(),
            "migration failed: database schema version 19 is newer than the latest known version 18");
  EXPECT_EQ(db.user_version(), 19u);
}

TEST(MigrationRunner, PassesOnTheLockError) {
  ScratchDb db(0);
  try {
    auto guard = db::lock_connection(db.conn());
    // The exception destroys the guard during unwinding, and that is what poisons the mutex. The
    // exception itself is swallowed, so the next attempt to lock is the first to notice.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = migrations::migrate_to_latest(db.conn());
  ASSERT_FALSE(r);
  // The text has no "migration failed" in front: the lock's error is handed on as it came.
  EXPECT_EQ(r.error().message(),
            "sqlite error: connection mutex poisoned: poisoned lock: another task failed inside");
}

// A step that fails leaves the database exactly at the version the run started from, also
// when an earlier step of the same run had already rebuilt tables or switched settings.
TEST(MigrationRunner, AFailingStepUndoesTheWholeRun) {
  // An obstacle is a table whose name a later step needs. Starting at 10 the name `groups` is
  // taken; starting at 5 it is the name that a rebuild gives to the old table.
  struct Case {
    std::uint32_t from;
    std::string obstacle;  // makes a later step fail
    std::string failure;   // the end of the message
  } cases[] = {
      {10, "CREATE TABLE groups (x);", "table groups already exists"},
      {5, "CREATE TABLE canvas_instances_v5_old (x);",
       "there is already another table or index with this name: canvas_instances_v5_old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obstacle);
    ScratchDb db(c.from);
    ASSERT_TRUE(db.exec(c.obstacle));
    // Taken after the obstacle is planted, so the obstacle must survive as well. A dump does not
    // contain `user_version`, which is why that is compared separately.
    const auto before = db.cli(".dump\n");
    auto r = migrations::migrate_to_latest(db.conn());
    ASSERT_FALSE(r);
    // The start and the end of the message are fixed, while the step number between them is left
    // open.
    EXPECT_TRUE(r.error().message().starts_with("migration failed: step "));
    EXPECT_TRUE(r.error().message().ends_with(c.failure)) << r.error().message();
    EXPECT_EQ(db.cli(".dump\n"), before);
    EXPECT_EQ(db.user_version(), c.from);
    // The legacy rename switch is off again on the connection.
    EXPECT_EQ(db.value("PRAGMA legacy_alter_table"), 0);
  }
}

TEST(MigrationRunner, ForeignKeyViolationsFailTheCheckedSteps) {
  // From 13 the first pending step is 14, the one named in the expected message.
  ScratchDb db(13);
  ASSERT_TRUE(db.exec(tree()));
  // Written behind the schema's back, as a damaged file could hold it.
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF;" +
                      instance("10000000-0000-7000-8000-000000000001", "99999999-0000-7000-8000-000000000000",
                               "picture", 0, 1) +
                      "PRAGMA foreign_keys = ON;"));
  // Turning enforcement back on does not make SQLite look at rows already stored, so the bad row
  // stays unnoticed until a step checks for it.
  auto r = migrations::migrate_to_latest(db.conn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "migration failed: step 14: foreign key violations: canvas_instances rowid 1 -> nodes (fk 2)");
  EXPECT_EQ(db.user_version(), 13u);
  // The query itself proves the rollback, since a completed step 14 would have removed the table.
  EXPECT_EQ(db.cli("SELECT count(*) FROM canvases;"), "0\n");  // the step's work is undone
}

TEST(MigrationRunner, RetiringTheLegacyCanvasesTableRemovesWhatReferredToIt) {
  ScratchDb db(13);
  const std::string canvas = "20000000-0000-7000-8000-000000000001";
  // No row in `canvases` has this id. What refers to it must survive the purge, which shows that
  // rows are picked by the retired ids and not by the word `canvas`.
  const std::string other = "20000000-0000-7000-8000-000000000002";
  ASSERT_TRUE(
      db.exec(tree() + "INSERT INTO canvases VALUES (" + sql_string(canvas) + ", " + sql_string(page) +
              ", 'rich_text', 0, 1, '{}', 5, 5);"
              "INSERT INTO tags VALUES ('30000000-0000-7000-8000-000000000001', 'T', 't', NULL, NULL, 5, 5);"
              "INSERT INTO item_tags VALUES ('30000000-0000-7000-8000-000000000002', "
              "'30000000-0000-7000-8000-000000000001', 'canvas', " +
              sql_string(canvas) +
              ", 5);"
              "INSERT INTO item_tags VALUES ('30000000-0000-7000-8000-000000000003', "
              "'30000000-0000-7000-8000-000000000001', 'canvas', " +
              sql_string(other) +
              ", 5);"
              "INSERT INTO item_meta (id, source_kind, source_id, key, value_text, created_at, updated_at) "
              "VALUES ('30000000-0000-7000-8000-000000000004', 'canvas', " +
              sql_string(canvas) +
              ", 'k', 'v', 5, 5);"
              "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES"
              " ('canvas', " +
              sql_string(canvas) +
              ", 'page', 'body', 'legacy words'),"
              " ('tag', 'canvas:' || " +
              sql_string(canvas) +
              ", 'page', 'tags', 'T'),"
              " ('meta', 'canvas:' || " +
              sql_string(canvas) +
              " || '#k', 'page', 'meta', 'v'),"
              " ('meta', 'canvas:' || " +
              sql_string(other) +
              " || '#k', 'page', 'meta', 'kept'),"
              " ('node', " +
              sql_string(page) + ", 'tree', 'name', 'p');"));

  // Created after the setup and before the run, so it sees the events of the migration.
  audit::CapturingSubscriber capture;
  auto r = migrations::migrate_to_latest(db.conn());
  ASSERT_TRUE(r) << r.error().message();

  // Of the five search rows, the three tied to `canvas` go: its own text, its tag and its
  // metadata. The one for `other` and the page's name stay.
  EXPECT_EQ(db.cli("SELECT source_kind, source_id FROM search_index ORDER BY id;"),
            "meta|canvas:" + other + "#k\nnode|" + page + "\n");
  EXPECT_EQ(db.cli("SELECT source_id FROM item_tags; SELECT count(*) FROM item_meta;"), other + "\n0\n");
  // The pattern also catches indexes and leftover copies whose names start like the table. The
  // second query asks the full-text index itself, which could still find the words after the base
  // rows are gone.
  EXPECT_EQ(db.cli("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'canvases%';"
                   "SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'legacy';"),
            "0\n0\n");
  // Temporary tables are visible just to the connection that made them, so this asks through that
  // connection and not through `cli`.
  EXPECT_EQ(db.value("SELECT count(*) FROM temp.sqlite_schema"), 0);  // the census is gone

  auto events = capture.events_for("quillstow.schema_migration");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, audit::Level::Info);
  std::string fields;
  // Joined in the order recorded, so the comparison fixes names, values and sequence at once.
  for (const auto& f : events[0].fields) fields += f.name + "=" + f.value + " ";
  // The tag and metadata search rows go too, but are not counted.
  EXPECT_EQ(fields,
            "message=v14 retired the legacy canvases table op=legacy_canvases_purged canvas_rows=1 "
            "index_rows=1 tag_rows=1 meta_rows=1 ");
}

TEST(MigrationRunner, ZMinorOrdersEachLayerByKindThenAge) {
  // From 17 a single step remains, the one that fills `z_minor`.
  ScratchDb db(17);
  // Page one, layer 0 holds two pictures, a sketch and a rich text. The kind decides first: rich
  // text gets 0 although it is the newest, the sketch 1, then the pictures 2 and 3 with the older
  // (40) before the younger (50). The count starts again at 0 for layer 1 and for the second page.
  ASSERT_TRUE(db.exec(tree() + instance("10000000-0000-7000-8000-000000000001", page, "picture", 0, 50) +
                      instance("10000000-0000-7000-8000-000000000002", page, "picture", 0, 40) +
                      instance("10000000-0000-7000-8000-000000000003", page, "sketch", 0, 60) +
                      instance("10000000-0000-7000-8000-000000000004", page, "rich_text", 0, 70) +
                      instance("10000000-0000-7000-8000-000000000005", page, "spreadsheet", 1, 80) +
                      instance("10000000-0000-7000-8000-000000000006", page2, "calendar", 0, 90)));
  // Taken before the run and in whole seconds like the stored times. The planted times of 40 to 90
  // lie far below it, so a touched row cannot be mistaken for an old one.
  const auto start = static_cast<std::int64_t>(std::time(nullptr));
  auto r = migrations::migrate_to_latest(db.conn());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(
      db.cli("SELECT substr(id, 36), z_minor FROM canvas_instances ORDER BY page_id, z_index, z_minor;"),
      "4|0\n3|1\n2|2\n1|3\n5|0\n6|0\n");
  // Rows that kept 0 keep their `updated_at`; the others were touched.
  EXPECT_EQ(db.cli("SELECT substr(id, 36) FROM canvas_instances WHERE updated_at = created_at ORDER BY id;"),
            "4\n5\n6\n");
  EXPECT_GE(db.value("SELECT min(updated_at) FROM canvas_instances WHERE z_minor > 0"), start);
}

// Normalised object definitions: the down scripts rebuild tables under other texts (quoted
// names, columns written inline), so white space and quotes are ignored.
std::string structure(const fs::path& db) {
  // Strips blanks, line feeds, double quotes and tabs, so `"id"  TEXT` and `id TEXT` both become
  // `idTEXT`. SQLite's internal objects are left out, and sorting by type and name makes the order
  // of creation irrelevant.
  return cli(
      db,
      "SELECT type, name, tbl_name, replace(replace(replace(replace(sql, ' ', ''), char(10), ''),"
      " '\"', ''), char(9), '') FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;");
}

TEST(MigrationRunner, EachDownScriptRestoresThePreviousSchema) {
  const auto& steps = migrations::build_migrations();
  ASSERT_EQ(steps.size(), 18u);

  ScratchDb up(0);
  // Entry `v` is the structure at version `v`, beginning with the empty database at 0, so the list
  // ends up one longer than the list of steps.
  std::vector<std::string> at{structure(up.path())};
  for (std::uint32_t v = 1; v <= 18; ++v) {
    {
      auto guard = db::lock_connection(up.conn());
      // Raising the target by one applies a single step per round, and its result is recorded
      // before the next.
      ASSERT_TRUE(migrations::apply_pending(**guard, v));
    }
    at.push_back(structure(up.path()));
  }

  ScratchDb down(18);
  // Counting down with an unsigned number is sound here because the loop ends when `v` reaches 0
  // and does not go below it.
  for (std::uint32_t v = 18; v >= 1; --v) {
    SCOPED_TRACE("down from " + std::to_string(v));
    // Steps are stored from index 0, so version 18 is undone by `steps[17].down` and must then
    // match `at[17]`. The script runs without the migration runner, hence the transaction written
    // around it.
    ASSERT_TRUE(down.exec("BEGIN;" + steps[v - 1].down + "COMMIT;"));
    EXPECT_EQ(structure(down.path()), at[v - 1]);
  }
}

}  // namespace
}  // namespace quillstow::test
