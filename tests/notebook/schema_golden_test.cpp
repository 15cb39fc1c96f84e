// A fresh notebook database has exactly the reviewed schema, as the sqlite3 shell prints it.
#include <gtest/gtest.h>

#include "schema_testing.hpp"

namespace quillstow::test {
namespace {

TEST(SchemaGolden, FreshDatabaseMatchesTheGoldenSchema) {
  TempDir dir;
  auto path = dir / "notebook.db";
  auto conn = db::open_connection(path.string());
  ASSERT_TRUE(conn);
  auto migrated = migrations::migrate_to_latest(*conn);
  ASSERT_TRUE(migrated) << migrated.error().message();
  EXPECT_EQ(*migrated, (std::pair<std::uint32_t, std::uint32_t>{0, 18}));

  EXPECT_EQ(cli_schema(path), golden_schema());
  EXPECT_EQ(cli(path, "PRAGMA user_version;"), "18\n");
  EXPECT_EQ(cli(path, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(cli(path, "PRAGMA integrity_check;"), "ok\n");
  // Every ordinary table is STRICT (the FTS shadow tables are FTS5's own).
  EXPECT_EQ(cli(path,
                "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'"
                " AND strict = 0 AND name NOT LIKE 'search_index_%' AND name NOT LIKE 'sqlite_%';"),
            "");
}

TEST(SchemaGolden, RunningAgainAtTheLatestVersionChangesNothing) {
  ScratchDb db;
  const auto before = db.cli(".dump\n");
  const auto changes_before = db.value("SELECT total_changes()");
  auto migrated = migrations::migrate_to_latest(db.conn());
  ASSERT_TRUE(migrated) << migrated.error().message();
  EXPECT_EQ(*migrated, (std::pair<std::uint32_t, std::uint32_t>{18, 18}));
  EXPECT_EQ(db.value("SELECT total_changes()"), changes_before);
  EXPECT_EQ(db.cli(".dump\n"), before);
}

}  // namespace
}  // namespace quillstow::test
