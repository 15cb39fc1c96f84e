// A database left at any older version, holding rows of every kind that version knows, comes
// out at the latest version with exactly the fresh schema, every row and every blob count.
// The sqlite3 shell judges the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_testing.hpp"

namespace quillstow::test {
namespace {

// Fixture rows: each statement runs on databases whose version lies in [from, to].
struct Rows {
  // Lowest version whose schema already has the tables and columns the statement names.
  std::uint32_t from;
  // Inclusive, like from. 18 sets no real limit, since the suite starts from versions 0 to 17;
  // only canvases ends sooner, at 13, because step 14 drops that table.
  std::uint32_t to;
  std::string sql;
};

// These ids must stay above fixture, which builds its SQL from them during its own dynamic
// initialisation; within one source file that runs in order of definition. They are fixed so that
// a later statement can address a row an earlier one inserted.
const std::string R = "00000000-0000-7000-8000-000000000001";   // notebook root
const std::string G = "00000000-0000-7000-8000-000000000002";   // group
const std::string P = "00000000-0000-7000-8000-000000000003";   // page under the group
const std::string P2 = "00000000-0000-7000-8000-000000000004";  // page under the root

// Takes one digit only: n from 0 to 9 completes the last group to twelve characters, so inst(4)
// ends in 000000000004.
std::string inst(int n) { return "10000000-0000-7000-8000-00000000000" + std::to_string(n); }

// One instance per (page, layer), so that the z_minor fill leaves them all alone.
std::string instance(int n, const std::string& page, const char* kind, char blob, int z) {
  // Columns are listed by name, so one statement serves every version from 5 on, and columns it
  // leaves out, such as group_id, take their defaults. source_hash names a blob, so the blob rows
  // go in first.
  return "INSERT INTO canvas_instances (id, page_id, kind, source_hash, x, y, width, height, "
         "z_index, settings, schema_version, created_at, updated_at) VALUES (" +
         sql_string(inst(n)) + ", " + sql_string(page) + ", '" + kind + "', " + sql_string(hash_of(blob)) +
         ", " + std::to_string(10 * n) + ", -5, 100, 50, " + std::to_string(z) +
         ", '{\"k\":1}', 1, 1700000100, 1700000101);\n";
}

// Entries run from top to bottom, so a row must come after the rows it points to or changes: nodes
// and blobs before instances, instances before their events. A database at version 6 gets the six
// entries for 1 to 6; at version 14, canvases is skipped. Where an INSERT has no column list,
// SQLite wants one value per column, so the table must keep its number of columns over the entry's
// whole range.
const std::vector<Rows> fixture = {
    {1, 18,
     "INSERT INTO nodes (id, kind, parent_id, name, position, is_template, created_at, updated_at) VALUES\n"
     " (" +
         sql_string(R) +
         ", 'notebook', NULL, 'Notebook', '80', 0, 1700000000, 1700000000),\n"
         " (" +
         sql_string(G) + ", 'group', " + sql_string(R) +
         ", 'Grüße ''quoted''', '80', 0, 1700000001, 1700000001),\n"
         " (" +
         sql_string(P) + ", 'page', " + sql_string(G) +
         ", 'Page one', '80', 0, 1700000002, 1700000002),\n"
         " (" +
         sql_string(P2) + ", 'page', " + sql_string(R) +
         ", 'Page two', '8080', 1, 1700000003, 1700000003);\n"},
    {2, 18, "UPDATE nodes SET is_archived = 1 WHERE id = " + sql_string(P2) + ";\n"},
    {3, 13,
     "INSERT INTO canvases VALUES ('20000000-0000-7000-8000-000000000001', " + sql_string(P) +
         ", 'rich_text', 0, 1, '{\"doc\":[]}', 1700000010, 1700000010);\n"},
    {4, 18,
     "INSERT INTO blobs (hash, size_bytes, created_at, updated_at) VALUES\n"
     " (" +
         sql_string(hash_of('a')) +
         ", 10, 1700000020, 1700000020),\n"
         " (" +
         sql_string(hash_of('b')) +
         ", 0, 0, 0),\n"
         " (" +
         sql_string(hash_of('c')) +
         ", 30, 1700000022, 1700000022),\n"
         " (" +
         sql_string(hash_of('d')) + ", 40, 1700000023, 1700000023);\n"},
    {5, 18,
     instance(1, P, "picture", 'a', 0) + instance(2, P2, "picture", 'a', 0) +
         instance(3, P, "picture", 'b', 1)},
    {6, 18,
     instance(4, P, "calendar", 'b', 2) +
         "INSERT INTO calendar_events (id, instance_id, uid, summary, start_utc, end_utc, all_day, "
         "tzid, created_at, updated_at) VALUES ('30000000-0000-7000-8000-000000000001', " +
         sql_string(inst(4)) +
         ", NULL, 'Stand-up', 1700003600, 1700005400, 0, 'Europe/Berlin', 1700000030, "
         "1700000030);\n"},
    {7, 18,
     instance(5, P, "database", 'b', 3) +
         "INSERT INTO datasets (id, instance_id, source_kind, row_count, schema_version, created_at, "
         "updated_at) VALUES ('40000000-0000-7000-8000-000000000001', " +
         sql_string(inst(5)) +
         ", 'csv', 1, 1, 1700000040, 1700000040);\n"
         "INSERT INTO dataset_columns (id, dataset_id, col_key, name, type_hint, position, created_at, "
         "updated_at) VALUES ('40000000-0000-7000-8000-000000000002', "
         "'40000000-0000-7000-8000-000000000001', 'c1', 'Name', 'text', 0, 1700000041, 1700000041);\n"
         "INSERT INTO dataset_rows (id, dataset_id, seq, cells, created_at, updated_at) VALUES "
         "('40000000-0000-7000-8000-000000000003', '40000000-0000-7000-8000-000000000001', 0, "
         "'{\"c1\":\"x\"}', 1700000042, 1700000042);\n"},
    {8, 18, instance(6, P2, "spreadsheet", 'a', 1)},
    {9, 18,
     "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES\n"
     " ('node', " +
         sql_string(P) +
         ", 'tree', 'name', 'Page one'),\n"
         " ('canvas', " +
         sql_string(inst(1)) + ", 'page', 'caption', 'café snake_case hello');\n"},
    {10, 18,
     "INSERT INTO tags VALUES ('50000000-0000-7000-8000-000000000001', 'Travel', 'travel', "
     "'#ff0000', NULL, 1700000050, 1700000050);\n"
     "INSERT INTO item_tags VALUES ('50000000-0000-7000-8000-000000000002', "
     "'50000000-0000-7000-8000-000000000001', 'canvas', " +
         sql_string(inst(1)) +
         ", 1700000051);\n"
         "INSERT INTO tag_aliases VALUES ('50000000-0000-7000-8000-000000000003', 'Trips', 'trips', "
         "'50000000-0000-7000-8000-000000000001', 1700000052);\n"
         "INSERT INTO item_meta (id, source_kind, source_id, key, value_num, value_num2, source, "
         "created_at, updated_at) VALUES ('50000000-0000-7000-8000-000000000004', 'canvas', " +
         sql_string(inst(1)) + ", 'location', 52.52, 13.405, 'exif', 1700000053, 1700000053);\n"},
    {11, 18,
     instance(7, P2, "rich_text", 'c', 2) + "INSERT INTO rich_text_instances VALUES (" + sql_string(inst(7)) +
         ", '{\"type\":\"doc\"}', 1, 1700000060, 1700000060);\n"},
    {12, 18,
     "INSERT INTO groups (id, page_id, parent_group_id, schema_version, created_at, updated_at) "
     "VALUES ('60000000-0000-7000-8000-000000000001', " +
         sql_string(P) +
         ", NULL, 1, 1700000070, 1700000070);\n"
         "UPDATE canvas_instances SET group_id = '60000000-0000-7000-8000-000000000001' WHERE id = " +
         sql_string(inst(1)) + ";\n"},
    {13, 18,
     instance(8, P, "sketch", 'a', 4) + "INSERT INTO sketch_instances VALUES (" + sql_string(inst(8)) +
         ", '{\"strokes\":[]}', 1, 1700000080, 1700000080);\n"},
    {14, 18,
     "UPDATE canvas_instances SET lifecycle = 'archived', lifecycle_reason = 'other', "
     "lifecycle_note = 'n', lifecycle_at = 1700000090 WHERE id = " +
         sql_string(inst(3)) +
         ";\n"
         "UPDATE nodes SET archive_reason = 'wrong', archived_at = 1700000091 WHERE id = " +
         sql_string(P2) + ";\n"},
    {16, 18, "UPDATE nodes SET settings = '{\"layout\":\"free\"}' WHERE id = " + sql_string(P) + ";\n"},
    {17, 18,
     "UPDATE calendar_events SET url = 'https://example.org', sequence_no = 2;\n"
     "INSERT INTO calendar_event_attendees (id, event_id, ordinal, value, cn, rsvp, created_at, "
     "updated_at) VALUES ('30000000-0000-7000-8000-000000000002', "
     "'30000000-0000-7000-8000-000000000001', 0, 'mailto:a@example.org', 'A', 1, 1700000100, "
     "1700000100);\n"},
};

// Every ordinary table with the quoted list of the columns it has now, through the shell.
std::vector<std::pair<std::string, std::string>> table_columns(const fs::path& db) {
  std::vector<std::pair<std::string, std::string>> out;
  // The query joins name and columns with a bar itself, so the shell prints a single column. In
  // LIKE an underscore stands for any one character, so 'search_index_%' needs at least 13
  // characters: it drops the full-text tables and their shadow tables but keeps search_index,
  // which has 12.
  std::string lines = cli(
      db,
      "SELECT s.name || '|' || (SELECT group_concat(quote(c.name), ', ') FROM pragma_table_info(s.name) c) "
      "FROM sqlite_schema s WHERE s.type = 'table' AND s.name NOT LIKE 'sqlite_%' "
      "AND s.name NOT LIKE 'search_index_%' AND s.sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY s.name;");
  // Each output line must end in a newline, as the shell writes it, because the next position is
  // one past the newline found. Empty output skips the loop and gives an empty list.
  std::size_t pos = 0;
  while (pos < lines.size()) {
    std::size_t end = lines.find('\n', pos);
    std::string line = lines.substr(pos, end - pos);
    pos = end + 1;
    std::size_t bar = line.find('|');
    out.emplace_back(line.substr(0, bar), line.substr(bar + 1));
  }
  return out;
}

// The rows of `tables` in the given columns, in one run of the shell.
std::string dump_rows(const fs::path& db, const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string script = ".mode quote\n";
  for (const auto& [t, cols] : tables) {
    // The heading is printed even for a table without rows, so a difference between two dumps can
    // be traced to its table.
    script += "SELECT '== " + t + "';\nSELECT " + cols + " FROM \"" + t + "\" ORDER BY 1;\n";
  }
  return cli(db, script);
}

class MigrationUpgrade : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MigrationUpgrade, ReachesTheFreshSchemaAndKeepsEveryRow) {
  const std::uint32_t n = GetParam();
  ScratchDb db(n);
  // The statements and the expected numbers below are chosen by n, so a database at another
  // version would make the rest meaningless.
  ASSERT_EQ(db.user_version(), n);
  for (const Rows& rows : fixture) {
    if (n >= rows.from && n <= rows.to) {
      ASSERT_TRUE(db.exec(rows.sql)) << rows.sql;
    }
  }
  // Read once, before the migration, and used for both dumps, so that tables and columns added by
  // later steps take no part in the comparison.
  auto tables = table_columns(db.path());
  // The legacy table goes at step 14 by design; everything else must survive.
  std::erase_if(tables, [](const auto& t) { return t.first == "canvases"; });
  const std::string before = dump_rows(db.path(), tables);

  auto migrated = migrations::migrate_to_latest(db.conn());
  ASSERT_TRUE(migrated) << migrated.error().message();
  // The pair holds the starting version and the version reached, {7, 18} for a start at 7. A new
  // schema version means raising this 18 and the end of the range at the bottom.
  EXPECT_EQ(*migrated, (std::pair<std::uint32_t, std::uint32_t>{n, 18}));

  EXPECT_EQ(cli_schema(db.path()), golden_schema());
  EXPECT_EQ(dump_rows(db.path(), tables), before);

  // One run of the shell for the rest: the file's integrity, its foreign keys, blob counts
  // equal to the instances that use each blob, and both full-text tables in step with their
  // content and answering queries.
  std::string blobs;
  // Below version 4 the fixture inserts no blobs, so the list expected from the shell is empty.
  if (n >= 4) {
    // Each threshold is a version at which the fixture adds instances using that blob: a gains 1
    // and 2 at version 5, 6 at version 8 and 8 at version 13; b gains 3, 4 and 5 at versions 5, 6
    // and 7; c gains 7 at version 11. Starting from version 12 this gives a|3, b|3 and c|1, while
    // d stays at 0 because no instance uses it.
    const int a = n >= 13 ? 4 : n >= 8 ? 3 : n >= 5 ? 2 : 0;
    const int b = n >= 7 ? 3 : n >= 6 ? 2 : n >= 5 ? 1 : 0;
    const int c = n >= 11 ? 1 : 0;
    blobs = "a|" + std::to_string(a) + "|1\nb|" + std::to_string(b) + "|1\nc|" + std::to_string(c) +
            "|1\nd|0|1\n";
  }
  // Several statements print only on trouble: the foreign key check, the search for wrong counts
  // and the two full-text integrity checks add no line here. The 1 after each count says that
  // deleted_at is null, even for d, which has no users. 'cafe' has to find 'café', and 'ake_ca'
  // lies inside 'snake_case'; below version 9 no fixture text holds either, so both counts are 0.
  EXPECT_EQ(db.cli("PRAGMA integrity_check;\n"
                   "PRAGMA foreign_key_check;\n"
                   "SELECT hash, refcount FROM blobs b WHERE refcount <> "
                   "(SELECT count(*) FROM canvas_instances WHERE source_hash = b.hash);\n"
                   "SELECT substr(hash, 1, 1), refcount, deleted_at IS NULL FROM blobs ORDER BY hash;\n"
                   "INSERT INTO search_index_fts(search_index_fts) VALUES ('integrity-check');\n"
                   "INSERT INTO search_index_trgm(search_index_trgm) VALUES ('integrity-check');\n"
                   "SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'cafe';\n"
                   "SELECT count(*) FROM search_index_trgm WHERE search_index_trgm MATCH 'ake_ca';\n"),
            "ok\n" + blobs + (n >= 9 ? "1\n1\n" : "0\n0\n"));
}

// Range leaves out its end, so the starting versions are 0 to 17, and a case is named like
// from_v7.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, MigrationUpgrade, ::testing::Range<std::uint32_t>(0, 18),
                         [](const auto& info) { return "from_v" + std::to_string(info.param); });

}  // namespace
}  // namespace quillstow::test
