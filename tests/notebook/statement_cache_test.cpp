// The connection's cache of fixed statements: one prepare per text, borrowed statements that
// come clean and go back clean, nested borrowers kept apart, and a cache that survives moves
// of its connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "notebook/sqlite.hpp"

namespace quillstow::sqlite {
namespace {

// The statements the connection holds prepared right now, ours and the cache's.
int live_statements(const Database& db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db.handle(), s))
    ++n;
  return n;
}

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(":memory:");
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
    ASSERT_TRUE(
        db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT) STRICT;"
                "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');"));
  }
  Database db;
};

constexpr std::string_view kByKey = "SELECT v FROM t WHERE k = ?1";

TEST_F(StatementCacheTest, PreparesEachTextOnceAndReusesIt) {
  for (int k = 1; k <= 3; ++k) {
    auto stmt = db.prepare_cached(kByKey);
    ASSERT_TRUE(stmt) << stmt.error().message;
    ASSERT_TRUE((*stmt)->bind(1, k));
    ASSERT_TRUE(*(*stmt)->step());
    EXPECT_EQ((*stmt)->column<std::string>(0), std::string(1, static_cast<char>('a' + k - 1)));
  }
  EXPECT_EQ(live_statements(db), 1);

  auto other = db.prepare_cached("SELECT count(*) FROM t");
  ASSERT_TRUE(other);
  EXPECT_EQ(live_statements(db), 2);
}

// A borrower that stopped half-way through its rows and left a value bound hands back a
// statement that the next borrower sees fresh: no binding, first row first, no read left open.
TEST_F(StatementCacheTest, HandsOutAResetStatementWithoutBindings) {
  constexpr std::string_view kAll = "SELECT k FROM t WHERE ?1 IS NULL OR k > ?1 ORDER BY k";
  {
    auto stmt = db.prepare_cached(kAll);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE((*stmt)->bind(1, 1));
    ASSERT_TRUE(*(*stmt)->step());
    EXPECT_EQ((*stmt)->column<std::int64_t>(0), 2);
  }
  // A half-run SELECT would still count as an active read on the connection.
  EXPECT_EQ(sqlite3_stmt_busy(sqlite3_next_stmt(db.handle(), nullptr)), 0);

  auto again = db.prepare_cached(kAll);
  ASSERT_TRUE(again);
  std::string seen;
  for (;;) {
    auto row = (*again)->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    seen += std::to_string((*again)->column<std::int64_t>(0));
  }
  EXPECT_EQ(seen, "123");
}

// The same text borrowed while its cached statement is out gives a statement of its own: an
// outer loop over rows and an inner lookup with the same text do not disturb each other, and
// the extra statement is gone once let go.
TEST_F(StatementCacheTest, NestedBorrowersOfOneTextGetSeparateStatements) {
  constexpr std::string_view kFrom = "SELECT k FROM t WHERE k >= ?1 ORDER BY k";
  auto outer = db.prepare_cached(kFrom);
  ASSERT_TRUE(outer);
  ASSERT_TRUE((*outer)->bind(1, 1));
  std::string seen;
  for (;;) {
    auto row = (*outer)->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    const auto k = (*outer)->column<std::int64_t>(0);
    auto inner = db.prepare_cached(kFrom);
    ASSERT_TRUE(inner);
    EXPECT_EQ(live_statements(db), 2);
    ASSERT_TRUE((*inner)->bind(1, 3));
    ASSERT_TRUE(*(*inner)->step());
    seen += std::to_string(k) + ":" + std::to_string((*inner)->column<std::int64_t>(0)) + " ";
  }
  EXPECT_EQ(seen, "1:3 2:3 3:3 ");
  EXPECT_EQ(live_statements(db), 1);
}

TEST_F(StatementCacheTest, AFailedPrepareIsReportedAndNotCached) {
  constexpr std::string_view kLater = "SELECT n FROM later";
  auto missing = db.prepare_cached(kLater);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().primary(), SQLITE_ERROR);
  EXPECT_EQ(live_statements(db), 0);

  ASSERT_TRUE(db.exec("CREATE TABLE later (n INTEGER); INSERT INTO later VALUES (7);"));
  auto found = db.prepare_cached(kLater);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(*(*found)->step());
  EXPECT_EQ((*found)->column<std::int64_t>(0), 7);
}

// The connection is moved into place after opening and when shared; the cache goes with it,
// and a statement borrowed before the move is still good after it (ASan watches the slots).
TEST_F(StatementCacheTest, SurvivesMovesOfTheConnection) {
  std::optional<CachedStatement> borrowed;
  {
    auto stmt = db.prepare_cached(kByKey);
    ASSERT_TRUE(stmt);
    borrowed.emplace(std::move(*stmt));
  }
  Database moved = std::move(db);
  ASSERT_TRUE((*borrowed)->bind(1, 2));
  ASSERT_TRUE(*(*borrowed)->step());
  EXPECT_EQ((*borrowed)->column<std::string>(0), "b");
  borrowed.reset();

  Database target;
  target = std::move(moved);
  auto again = target.prepare_cached(kByKey);
  ASSERT_TRUE(again);
  EXPECT_EQ(live_statements(target), 1);
  ASSERT_TRUE((*again)->bind(1, 3));
  ASSERT_TRUE(*(*again)->step());
  EXPECT_EQ((*again)->column<std::string>(0), "c");
}

// Replacing a connection that has cached statements closes it cleanly: with statements left
// prepared the old connection would stay behind as a zombie, which LeakSanitizer reports.
TEST_F(StatementCacheTest, ClosingFinalizesTheCachedStatements) {
  ASSERT_TRUE(db.prepare_cached(kByKey));
  auto fresh = Database::open(":memory:");
  ASSERT_TRUE(fresh);
  db = std::move(*fresh);
  EXPECT_EQ(live_statements(db), 0);
  ASSERT_TRUE(db.prepare_cached("SELECT 1"));
}

}  // namespace
}  // namespace quillstow::sqlite
