// The RAII layer over SQLite: binding and reading every value kind, errors with their extended
// codes, statement batches, and transactions that roll back unless committed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "notebook/sqlite.hpp"
#include "test_support.hpp"

namespace quillstow::sqlite {
namespace {

// Checks the SQLite wrapper from the caller's side: statements are prepared, bound, stepped and
// read back, and failures are compared by code and message. Before a fixture test runs, a new
// in-memory database gets two tables, so no rows pass from one test to another. Table `t` takes
// any value of the right type, while `u` has a key and a check that the failure tests break on
// purpose. Statements and transactions are locals of the test body and so end before the fixture's
// database does. The last test needs real paths and works in a temporary folder instead.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(":memory:");
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
    // STRICT makes SQLite refuse a value of the wrong type. An ordinary table would store the text
    // 'x' in the INTEGER column, and the datatype case further down would not fail.
    ASSERT_TRUE(
        db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB) STRICT;"
                "CREATE TABLE u (k TEXT PRIMARY KEY, n INTEGER CHECK (n >= 0)) STRICT;"));
  }
  Database db;
};

TEST_F(SqliteTest, BindsAndReadsEveryKindOfValue) {
  const Bytes blob{0x00, 0xff, 0x10};
  // The length is passed because construction from a bare C string would stop after the `a`.
  const std::string text("a\0b", 3);  // an inner NUL survives
  auto ins = db.prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
  ASSERT_TRUE(ins);
  // Binary floating point holds 2.5 exactly, so the read below can use plain equality.
  ASSERT_TRUE(ins->bind_all(std::numeric_limits<std::int64_t>::min(), 2.5, text, Blob(blob)));
  ASSERT_TRUE(ins->run());
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  ins->reset();
  // Empty optionals stand for NULL, but the default string view also has a null data pointer,
  // which `sqlite3_bind_text` taken alone would turn into NULL.
  ASSERT_TRUE(ins->bind_all(std::optional<int>{}, std::optional<double>{}, std::string_view(), Blob()));
  ASSERT_TRUE(ins->run());

  // `typeof` lets SQLite itself say what was stored, independent of how the wrapper reads a
  // column.
  auto sel = db.prepare("SELECT i, r, s, b, typeof(s), typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(sel);
  ASSERT_EQ(sel->step(), Result<bool>(true));
  EXPECT_EQ(sel->column<std::int64_t>(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(sel->column<double>(1), 2.5);
  EXPECT_EQ(sel->column<std::string>(2), text);
  EXPECT_EQ(sel->column<Bytes>(3), blob);
  ASSERT_EQ(sel->step(), Result<bool>(true));
  EXPECT_EQ(sel->column<std::optional<std::int64_t>>(0), std::nullopt);
  EXPECT_EQ(sel->column<std::optional<double>>(1), std::nullopt);
  // An empty text stays a text and an empty blob a blob: neither becomes NULL.
  EXPECT_EQ(sel->column<std::optional<std::string>>(2), std::optional<std::string>(""));
  EXPECT_EQ(sel->column<std::string>(4), "text");
  EXPECT_EQ(sel->column<std::string>(5), "blob");
  EXPECT_EQ(sel->step(), Result<bool>(false));
}

TEST_F(SqliteTest, BindsByNameAndRefusesUnknownNames) {
  auto ins = db.prepare("INSERT INTO u (k, n) VALUES (:k, :n)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind(":k", "x"));
  ASSERT_TRUE(ins->bind(":n", std::uint32_t{7}));
  ASSERT_TRUE(ins->run());
  EXPECT_EQ(db.query_value<int>("SELECT n FROM u WHERE k = ?", "x"), 7);

  // SQLite numbers parameters from 1 and gives 0 for an unknown name, which fits the range code
  // expected here.
  auto bad = ins->bind(":missing", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_RANGE);
  // A 64-bit unsigned value beyond the signed range is refused, not wrapped to a negative.
  EXPECT_FALSE(ins->bind(":n", std::numeric_limits<std::uint64_t>::max()));
}

TEST_F(SqliteTest, FailuresCarryTheExtendedCodeAndMessage) {
  // Takes the key `a`, so that the first case below is a duplicate.
  ASSERT_TRUE(db.execute("INSERT INTO u VALUES (?, ?)", "a", 1));
  struct Case {
    const char* sql;
    int code;
    const char* message;
  } cases[] = {
      {"INSERT INTO u VALUES ('a', 2)", SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed: u.k"},
      {"INSERT INTO u VALUES ('b', -1)", SQLITE_CONSTRAINT_CHECK, "CHECK constraint failed: n >= 0"},
      {"INSERT INTO u VALUES ('c', 'x')", SQLITE_CONSTRAINT_DATATYPE,
       "cannot store TEXT value in INTEGER column u.n"},
      {"SELECT * FROM nowhere", SQLITE_ERROR, "no such table: nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = db.exec(c.sql);
    ASSERT_FALSE(r);
    // Three of the cases share the primary code SQLITE_CONSTRAINT; the extended code is what tells
    // them apart.
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // An extended code keeps its primary code in the low eight bits: SQLITE_CONSTRAINT_CHECK is 275
  // = 256 + 19, and SQLITE_IOERR_WRITE is 778 = 3 x 256 + 10.
  EXPECT_TRUE((Error{SQLITE_CONSTRAINT_CHECK, ""}.is_constraint()));
  EXPECT_EQ((Error{SQLITE_IOERR_WRITE, ""}.primary()), SQLITE_IOERR);
}

TEST_F(SqliteTest, PrepareTakesOneStatementUnlessAskedForTheRest) {
  // Refused, because the second statement would otherwise be dropped without a word.
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));
  EXPECT_TRUE(db.prepare("SELECT 1 ;\n ;"));
  std::string_view rest;
  auto first = db.prepare("SELECT 1; SELECT 2", &rest);
  ASSERT_TRUE(first);
  // The rest starts right after the semicolon, so the space is kept.
  EXPECT_EQ(rest, " SELECT 2");
  // Only a comment: an empty statement that finishes at once.
  auto none = db.prepare("-- nothing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(none->step(), Result<bool>(false));

  // A batch stops at its first failing statement and keeps what ran before it.
  auto r = db.exec(
      "INSERT INTO u VALUES ('p', 1); INSERT INTO u VALUES ('p', 2); "
      "INSERT INTO u VALUES ('q', 3);");
  ASSERT_FALSE(r);
  // No transaction surrounds the batch, so `p` was committed by itself before the duplicate
  // failed.
  EXPECT_EQ(db.query_value<int>("SELECT count(*) FROM u"), 1);
  EXPECT_EQ(db.query_value<int>("SELECT count(*) FROM u WHERE k = 'q'"), 0);
}

TEST_F(SqliteTest, QueryValueWithoutRowsIsAnError) {
  auto r = db.query_value<std::int64_t>("SELECT n FROM u WHERE k = ?", "none");
  ASSERT_FALSE(r);
  // The statement finished without giving a row, and that result code is passed on as the error.
  EXPECT_EQ(r.error().code, SQLITE_DONE);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  for (auto mode : {Transaction::Mode::Deferred, Transaction::Mode::Immediate}) {
    {
      auto tx = Transaction::begin(db, mode);
      ASSERT_TRUE(tx);
      EXPECT_TRUE(db.in_transaction());
      ASSERT_TRUE(db.exec("INSERT INTO u VALUES ('gone', 1)"));
    }
    // The block ended without a commit, so destroying `tx` rolled the insert back.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.query_value<int>("SELECT count(*) FROM u"), 0);
  }
  {
    auto tx = Transaction::begin(db, Transaction::Mode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO u VALUES ('kept', 1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit());  // already finished
  }
  EXPECT_EQ(db.query_value<int>("SELECT count(*) FROM u"), 1);

  // A second BEGIN on the same connection fails; the first stays intact.
  auto outer = Transaction::begin(db);
  ASSERT_TRUE(outer);
  // The failed attempt must not roll back on its way out, or it would end the outer transaction.
  EXPECT_FALSE(Transaction::begin(db));
  EXPECT_TRUE(db.in_transaction());
}

TEST(SqliteOpen, ReportsSqlitesMessageAndRefusesNulInPaths) {
  test::TempDir dir;
  // SQLite can create a database file but not the folder above it.
  auto missing = Database::open((dir / "no-such-folder" / "x.db").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);
  EXPECT_EQ(missing.error().message, "unable to open database file");

  // Opening the shortened path would create `x` instead.
  auto nul = Database::open((dir / "x").string() + std::string("\0.db", 4));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

}  // namespace
}  // namespace quillstow::sqlite
