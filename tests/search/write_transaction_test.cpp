/*
 * Checks that in_write_transaction makes a body of statements all or nothing. The body reports its
 * outcome as a sqlite::Result: a value leads to a commit and is handed back, an error leads to a
 * rollback and is handed back instead. The tests follow a failure at each stage, in BEGIN, in the
 * body and in COMMIT, and look at the rows left behind.
 */
#include "search/write_transaction.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillstow::search::index {
namespace {

using sqlite::Database;

// Every call opens a separate private database, so the tests share no rows. The primary key is
// what lets a repeated value fail as a constraint error.
Database open_memory() {
  auto db = Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->exec("CREATE TABLE t(x INTEGER PRIMARY KEY)").has_value());
  return std::move(*db);
}

std::int64_t rows(const Database& db) { return *db.query_value<std::int64_t>("SELECT count(*) FROM t"); }

TEST(WriteTransaction, CommitsTheBodyAndReturnsItsValue) {
  Database db = open_memory();
  auto r = in_write_transaction(db, [&]() -> sqlite::Result<int> {
    if (auto e = db.exec("INSERT INTO t VALUES (1), (2)"); !e) return std::unexpected(e.error());
    return 2;
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 2);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows(db), 2);
}

// A failing second statement takes the first one's change back with it.
TEST(WriteTransaction, RollsBackEverythingAfterAFailingStatement) {
  Database db = open_memory();
  auto r = in_write_transaction(db, [&]() -> sqlite::Result<int> {
    if (auto e = db.exec("INSERT INTO t VALUES (1)"); !e) return std::unexpected(e.error());
    // Repeats the key 1, so this insert fails after the first has already succeeded inside the
    // transaction.
    if (auto e = db.exec("INSERT INTO t VALUES (1)"); !e) return std::unexpected(e.error());
    return 0;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_constraint());
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows(db), 0);
}

// A failing COMMIT (here: a deferred foreign key still violated) is the error returned, and the
// transaction it left open is rolled back.
TEST(WriteTransaction, ReportsAFailingCommitAndRollsBack) {
  Database db = open_memory();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON; CREATE TABLE p(id INTEGER PRIMARY KEY);"
                      "CREATE TABLE c(p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)")
                  .has_value());
  auto r = in_write_transaction(db, [&]() -> sqlite::Result<int> {
    // No row 7 exists in p, yet the insert succeeds because the check is deferred; the body
    // returns 1 and the violation surfaces at COMMIT.
    if (auto e = db.exec("INSERT INTO c VALUES (7)"); !e) return std::unexpected(e.error());
    return 1;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_constraint());
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*db.query_value<std::int64_t>("SELECT count(*) FROM c"), 0);
}

TEST(WriteTransaction, ABeginThatFailsRunsNothing) {
  Database db = open_memory();
  // SQLite does not nest BEGIN, so the one issued by in_write_transaction fails, and the body must
  // not run inside somebody else's transaction.
  ASSERT_TRUE(db.exec("BEGIN").has_value());  // a transaction the caller should not have left open
  bool ran = false;
  auto r = in_write_transaction(db, [&]() -> sqlite::Result<int> {
    ran = true;
    return 0;
  });
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillstow::search::index
