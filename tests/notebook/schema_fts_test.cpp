// The two full-text tables over `search_index`, queried with MATCH through the sqlite3 shell:
// the word table folds case and diacritics and keeps words joined by `_` whole; the trigram
// table finds substrings.
#include <gtest/gtest.h>

#include <string>

#include "schema_testing.hpp"

namespace quillstow::test {
namespace {

class SearchTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        db.exec("INSERT INTO search_index (id, source_kind, source_id, scope, field, text) VALUES"
                " (1, 'node', 'n1', 'tree', 'name', 'Café Crème in Zürich'),"
                " (2, 'canvas', 'c1', 'page', 'caption', 'see snake_case_word here'),"
                " (3, 'canvas', 'c2', 'page', 'caption', 'Hello WORLD, helium balloons');"));
  }

  // Row ids that `query` matches in `table`, in order.
  std::string match(const char* table, const std::string& query) {
    return db.cli("SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM " + std::string(table) +
                  " WHERE " + table + " MATCH '" + query + "' ORDER BY rowid);");
  }

  ScratchDb db;
};

TEST_F(SearchTables, WordTableMatching) {
  const std::pair<std::string, std::string> cases[] = {
      {"cafe", "1\n"},   // diacritics removed
      {"CRÈME", "1\n"},  // case and accent folded on the query side too
      {"zurich", "1\n"},
      {"snake_case_word", "2\n"},  // `_` joins one token
      {"case", "\n"},              // ... so a part of it finds nothing
      {"snake", "\n"},
      {"he*", "2,3\n"},  // two-letter prefix: "here", "hello", "helium"
      {"hel*", "3\n"},
      {"world", "3\n"},
      {"source_kind : canvas", "\n"},  // unindexed columns are not searched
  };
  for (const auto& [query, rows] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(match("search_index_fts", query), rows);
  }
  // The unindexed columns are still read back from the content table.
  EXPECT_EQ(
      db.cli(
          "SELECT source_kind, scope, field FROM search_index_fts WHERE search_index_fts MATCH 'balloons';"),
      "canvas|page|caption\n");
}

TEST_F(SearchTables, TrigramTableMatching) {
  const std::pair<std::string, std::string> cases[] = {
      {"ake_cas", "2\n"},                 // inside a word, across the underscore
      {"ELIU", "3\n"},                    // case folded
      {"rèm", "1\n"},     {"rem", "\n"},  // diacritics are not folded here
      {"llo wor", "3\n"},
  };
  for (const auto& [query, rows] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(match("search_index_trgm", "\"" + query + "\""), rows);
  }
}

TEST_F(SearchTables, UpdatesAndDeletesReachBothTables) {
  ASSERT_TRUE(db.exec("UPDATE search_index SET text = 'Quokka sightings' WHERE id = 3"));
  EXPECT_EQ(match("search_index_fts", "hello"), "\n");
  EXPECT_EQ(match("search_index_trgm", "ello"), "\n");
  EXPECT_EQ(match("search_index_fts", "quokka"), "3\n");
  EXPECT_EQ(match("search_index_trgm", "okka"), "3\n");

  ASSERT_TRUE(db.exec("DELETE FROM search_index WHERE id = 1"));
  EXPECT_EQ(match("search_index_fts", "cafe"), "\n");
  EXPECT_EQ(match("search_index_trgm", "Caf"), "\n");

  // One row per item and field.
  auto dup = db.exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) "
      "VALUES ('canvas', 'c1', 'page', 'caption', 'again')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, 2067);
  EXPECT_EQ(db.cli("INSERT INTO search_index_fts(search_index_fts) VALUES ('integrity-check');"
                   "INSERT INTO search_index_trgm(search_index_trgm) VALUES ('integrity-check');"),
            "");
}

}  // namespace
}  // namespace quillstow::test
