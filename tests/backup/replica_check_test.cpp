// The replica check, whose integrity check runs in parts side by side, answers what the same
// checks answer on one connection, on sound copies and on copies damaged in the ways each part
// catches: index entries missing for rows (only a table's full check sees it), pages no table
// uses (only the whole-file check sees it), a UNIQUE index holding a duplicate, the wrong schema
// version, no tables, not a database at all. The sqlite3 shell's own full check is the judge of
// the first problem named.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup/format/snapshot.hpp"
#include "notebook/health.hpp"
#include "notebook/integrity_parts.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

std::string message_of(const std::expected<void, FileServiceError>& r) {
  return r ? "(passed)" : r.error().message();
}

// The same checks in the same order on one connection, SQLite's full integrity check whole.
std::string one_connection_answer(const fs::path& path, std::uint32_t version) {
  const std::string prefix = "backup could not be verified after writing (snapshot): ";
  auto db = sqlite::Database::open(path.native(), SQLITE_OPEN_READONLY);
  if (!db)
    return prefix +
           "the replica could not be verified: the database could not be opened: " + db.error().message;
  HealthFindings findings;
  health::check_integrity(*db, true, findings);
  health::check_foreign_keys(*db, findings);
  health::check_schema_version(*db, version, findings);
  health::check_table_presence(*db, findings);
  for (const HealthFinding& f : findings)
    if (f.severity == Severity::Critical) return prefix + "the replica is not usable: " + f.detail;
  return "(passed)";
}

// Many rows, so that a table's check has work and the file is large enough to be checked in
// parts; `user_version` 18.
constexpr const char* kSound =
    "PRAGMA user_version = 18;"
    "CREATE TABLE nodes(id INTEGER PRIMARY KEY, name TEXT NOT NULL, updated_at INTEGER);"
    "CREATE INDEX nodes_name ON nodes(name);"
    "CREATE TABLE canvas_instances(id INTEGER PRIMARY KEY, node INTEGER REFERENCES nodes(id), tag TEXT);"
    "CREATE UNIQUE INDEX canvas_tag ON canvas_instances(tag);"
    "CREATE TABLE spare(x);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
    "  INSERT INTO nodes SELECT i, 'name ' || i, i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
    "  INSERT INTO canvas_instances SELECT i, i, 'tag ' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)"
    "  INSERT INTO spare SELECT randomblob(300) FROM n;";

TEST(ReplicaCheck, AnswersAsTheSingleConnectionCheck) {
  test::TempDir dir;
  // An index is taken out of the schema, the rows change while it is out, and it is put back:
  // each step on a connection of its own, which reads the schema as the step before left it.
  const auto behind_the_index = [](const std::string& index, const std::string& change) {
    return std::vector<std::string>{
        "PRAGMA writable_schema = ON; CREATE TABLE kept AS SELECT * FROM sqlite_schema WHERE name = '" +
            index + "'; DELETE FROM sqlite_schema WHERE name = '" + index + "';",
        change,
        "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema SELECT * FROM kept; DROP TABLE kept;"};
  };
  const struct {
    std::string name;
    std::vector<std::string> damage;  // run by the sqlite3 shell, one connection each
    bool judged;                      // the shell's own full check names the first problem
  } rows[] = {
      {"sound", {}, false},
      // Only a table's full check sees an index that lacks rows.
      {"index missing rows", behind_the_index("nodes_name", "INSERT INTO nodes VALUES (5001, 'late', 1);"),
       true},
      {"duplicate under a unique index",
       behind_the_index("canvas_tag", "INSERT INTO canvas_instances VALUES (9001, 1, 'tag 7');"), true},
      // Only the whole file's check sees pages that no table uses.
      {"pages never used",
       {"PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = 'spare';"},
       true},
      {"another schema version", {"PRAGMA user_version = 17;"}, false},
      {"a foreign key broken", {"INSERT INTO canvas_instances VALUES (9002, 777777, 'lost');"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path db = dir / (row.name + ".db");
    ASSERT_EQ(test::run("sqlite3 " + test::shell_quote(db.string()), kSound).exit_code, 0);
    ASSERT_GE(fs::file_size(db), static_cast<std::uintmax_t>(health::kIntegrityPartsFromBytes));
    for (const std::string& step : row.damage) {
      ASSERT_EQ(test::run("sqlite3 " + test::shell_quote(db.string()), step).exit_code, 0) << step;
    }
    const std::string ours = message_of(snapshot::verify_replica(db, 18));
    EXPECT_EQ(ours, one_connection_answer(db, 18));
    if (row.name == "sound") {
      EXPECT_EQ(ours, "(passed)");
    }
    if (row.judged) {
      // The first row of the shell's answer, its line breaks written as "|" so that it fits on one line.
      std::string shell =
          test::run("sqlite3 " + test::shell_quote(db.string()) +
                    " \"SELECT replace(integrity_check, char(10), '|') FROM pragma_integrity_check LIMIT 1\"")
              .out;
      ASSERT_FALSE(shell.empty());
      std::ranges::replace(shell, '|', '\n');
      EXPECT_EQ(
          ours,
          "backup could not be verified after writing (snapshot): the replica is not usable: the database "
          "failed its integrity check (" +
              shell.substr(0, shell.size() - 1) + ")");
    }
  }

  // Not a database, no file at all, no tables: the same answers too.
  test::write_file(dir / "junk.db", std::string(8192, 'x'));
  ASSERT_EQ(
      test::run("sqlite3 " + test::shell_quote((dir / "empty.db").string()), "PRAGMA user_version = 18;")
          .exit_code,
      0);
  for (const char* name : {"junk.db", "missing.db", "empty.db"}) {
    SCOPED_TRACE(name);
    const std::string ours = message_of(snapshot::verify_replica(dir / name, 18));
    EXPECT_NE(ours, "(passed)");
    EXPECT_EQ(ours, one_connection_answer(dir / name, 18));
  }
}

}  // namespace
}  // namespace quillstow
