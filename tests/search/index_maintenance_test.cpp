#include "search/index_maintenance.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "backfill/search_db.hpp"

namespace quillstow::search::index {
namespace {

using test::test_id;

class IndexMaintenance : public test::SearchDb {
 protected:
  void SetUp() override {
    SearchDb::SetUp();
    node(test_id('0', 1), "notebook", std::nullopt, "Root");
    node(test_id('0', 2), "page", test_id('0', 1), "Page");
    instance(test_id('1', 1), test_id('0', 2), "picture");
    instance(test_id('1', 2), test_id('0', 2), "rich_text");
    rich_text(test_id('1', 2), R"({"type":"doc"})");
    exec(
        "INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES "
        "('" +
        test_id('7', 1) + "', 'a', 'a', 1000, 1000), ('" + test_id('7', 2) +
        "', 'b', 'b', 1000, 1000),"
        "('" +
        test_id('7', 3) + "', 'c', 'c', 1000, 1000)");
  }
  void tag(unsigned tag, const std::string& kind, const std::string& item) {
    static unsigned n = 0;
    auto r = db().execute(
        "INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) VALUES (?1, ?2, ?3, ?4, 1000)",
        test_id('8', ++n), test_id('7', tag), kind, item);
    ASSERT_TRUE(r) << r.error().message;
  }
  std::uint64_t sources() {
    auto n = count_sources(db());
    EXPECT_TRUE(n) << n.error().message;
    return n.value_or(0);
  }
  // The statements run by the code under test, without those the full-text engine runs inside
  // and the page cache's settings around a check.
  std::vector<std::string> top_level() const {
    std::vector<std::string> out;
    for (const std::string& s : statements())
      if (!s.starts_with("--") && !s.starts_with("PRAGMA cache_size")) out.push_back(s);
    return out;
  }
  // The table the check names, "" when both pass, "!" when the check failed.
  std::string damaged() {
    auto r = fts_integrity_check(db());
    if (!r) return "!" + r.error().message;
    return std::string(r->value_or(""));
  }
  std::uint64_t orphans() {
    auto n = count_orphans(db());
    EXPECT_TRUE(n) << n.error().message;
    return n.value_or(0);
  }
};

TEST_F(IndexMaintenance, VolumeCountsSourcesAndOnlyTheTaggedAndDescribedItemsThatExist) {
  EXPECT_EQ(sources(), 4u);  // two nodes, one rich text, one picture
  tag(1, "node", test_id('0', 2));
  tag(2, "node", test_id('0', 2));  // the same item again: one source
  tag(1, "instance", test_id('1', 1));
  EXPECT_EQ(sources(), 6u);
  tag(1, "node", test_id('f', 1));    // gone
  tag(1, "canvas", test_id('1', 2));  // a kind that has no items
  meta(test_id('9', 1), "node", test_id('0', 1), "k", "v");
  meta(test_id('9', 2), "node", test_id('0', 1), "n", std::nullopt, false);  // not searchable
  meta(test_id('9', 3), "dataset", test_id('f', 2), "k", "v");               // gone
  EXPECT_EQ(sources(), 7u);
  EXPECT_EQ(orphans(), 3u);
  // Bounded: exact up to the bound, past it any number above the bound.
  for (std::uint64_t bound = 0; bound <= 8; ++bound) {
    auto n = count_sources_up_to(db(), bound);
    ASSERT_TRUE(n) << n.error().message;
    if (bound >= 7) {
      EXPECT_EQ(*n, 7u) << bound;
    } else {
      EXPECT_GT(*n, bound);
      EXPECT_LE(*n, 7u) << bound;
    }
  }
}

// An open asks only whether a fill would fit inline: the bounded count stops reading a large
// table at the bound, so the pages past it are neither read nor left in the connection's cache.
TEST_F(IndexMaintenance, BoundedCountReadsOnlyAsFarAsItsBound) {
  exec(
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < 20000) "
      "SELECT printf('p0000000-0000-4000-8000-%012x', i), 'page', '" +
      test_id('0', 1) + "', 'Page ' || i, printf('%08d', i), 1000, 1000 FROM c");
  // Pages read from the file by `count`, from an empty cache.
  const auto misses = [&](const auto& count) {
    sqlite3_db_release_memory(db().handle());
    int now = 0, high = 0;
    sqlite3_db_status(db().handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1);
    count();
    sqlite3_db_status(db().handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1);
    return now;
  };
  std::uint64_t bounded = 0, whole = 0;
  const int bounded_reads = misses([&] { bounded = count_sources_up_to(db(), 10).value_or(0); });
  const int whole_reads = misses([&] { whole = count_sources(db()).value_or(0); });
  EXPECT_GT(bounded, 10u);
  EXPECT_EQ(whole, 20004u);
  EXPECT_GT(whole_reads, 40);
  EXPECT_LT(bounded_reads, 10);
}

TEST_F(IndexMaintenance, OrphansCountTagApplicationsNotItems) {
  node(test_id('0', 3), "page", test_id('0', 1), "Doomed");
  for (unsigned t : {1u, 2u, 3u}) tag(t, "node", test_id('0', 3));
  EXPECT_EQ(orphans(), 0u);
  exec("DELETE FROM nodes WHERE id = '" + test_id('0', 3) + "'");
  EXPECT_EQ(orphans(), 3u);
}

TEST_F(IndexMaintenance, OnlyAnEmptyIndexOfANotebookWithSourcesNeedsAFill) {
  EXPECT_EQ(needs_backfill(db()), true);
  exec(
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ('node', 'x', 'x', "
      "'name', 'x')");
  EXPECT_EQ(needs_backfill(db()), false);
  ASSERT_TRUE(clear(db()));
  EXPECT_EQ(cli("SELECT count(*) FROM search_index;"), "0\n");
  exec("DELETE FROM nodes");
  EXPECT_EQ(needs_backfill(db()), false);
}

TEST_F(IndexMaintenance, IntegrityCheckNamesTheFirstDamagedTableAndStopsThere) {
  auto rows = rebuild_all(db(), 1);
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(*rows, 2u);  // the two node names; the empty document and the caption-less picture give none
  EXPECT_EQ(damaged(), "");

  exec(
      "INSERT INTO search_index_trgm(search_index_trgm, rowid, text) SELECT 'delete', id, text FROM "
      "search_index LIMIT 1");
  EXPECT_EQ(damaged(), "search_index_trgm");
  exec(
      "INSERT INTO search_index_fts(search_index_fts, rowid, source_kind, scope, field, text) "
      "SELECT 'delete', id, source_kind, scope, field, text FROM search_index LIMIT 1");
  log_statements();
  EXPECT_EQ(damaged(), "search_index_fts");
  EXPECT_EQ(top_level(),
            (std::vector<std::string>{
                "INSERT INTO search_index_fts(search_index_fts, rank) VALUES('integrity-check', 1)"}));
  for (const std::string& s : statements()) EXPECT_EQ(s.find("search_index_trgm"), std::string::npos) << s;

  log_statements();
  ASSERT_TRUE(rebuild_fts(db()));
  EXPECT_EQ(top_level(),
            (std::vector<std::string>{
                "BEGIN IMMEDIATE", "INSERT INTO search_index_fts(search_index_fts) VALUES('rebuild')",
                "INSERT INTO search_index_trgm(search_index_trgm) VALUES('rebuild')", "COMMIT"}));
  EXPECT_EQ(damaged(), "");
}

TEST_F(IndexMaintenance, AFailingRefillStopsAtTheFailureAndLeavesNoTransactionOpen) {
  exec("ALTER TABLE calendar_events RENAME TO calendar_events_gone");
  auto rows = rebuild_all(db(), 200);
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message.find("calendar_events"), std::string::npos) << rows.error().message;
  EXPECT_FALSE(db().in_transaction());
  // Cleared, then filled up to the failing stage.
  EXPECT_EQ(cli("SELECT group_concat(DISTINCT source_kind) FROM search_index;"), "node\n");
}

}  // namespace
}  // namespace quillstow::search::index
