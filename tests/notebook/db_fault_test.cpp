// The connection and the migration runner under injected storage faults: the WAL retry, I/O
// errors and a full disk, through a VFS that fails chosen calls.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "schema_testing.hpp"
#include "sqlite_fault_vfs.hpp"

namespace quillstow::test {
namespace {

using Op = SqliteFaultVfs::Op;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Puts the opening of a connection and the migration run under storage faults, then checks both
// the error text and the state left in the database file. The fault VFS is a single shared
// instance, so a test arms a fault just before the call it is meant for, and the fixture clears it
// on both sides. Connections go through the VFS by `uri()`, while `cli` is given the plain path
// and acts as an outside judge of the same file. The retry tests also measure time, since the
// pauses are part of the behaviour.
class DbFaults : public ::testing::Test {
 protected:
  // A failing ASSERT leaves the test at once and skips its later reset, so a fault could otherwise
  // leak into the next test.
  void SetUp() override { vfs.reset(); }
  void TearDown() override { vfs.reset(); }

  std::string uri() const { return SqliteFaultVfs::uri(path()); }
  fs::path path() const { return dir / "notebook.db"; }

  SqliteFaultVfs& vfs = SqliteFaultVfs::instance();
  TempDir dir;
};

TEST_F(DbFaults, JournalModeIsRetriedAfterIoErrors) {
  // Two failures are one short of the three attempts that the next test pins down: fail, pause,
  // fail, pause, succeed.
  vfs.fail_next(Op::Write, 2, SQLITE_IOERR_WRITE);
  const auto start = Clock::now();
  auto conn = db::open_connection(uri());
  const auto took = Clock::now() - start;
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(vfs.failures(Op::Write), 2);
  EXPECT_GE(took, milliseconds(100));  // two pauses of 50 ms
  auto guard = db::lock_connection(*conn);
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->query_value<std::string>("PRAGMA journal_mode"), "wal");
}

TEST_F(DbFaults, JournalModeGivesUpAfterThreeIoErrors) {
  // Far more faults than the attempts can use up, so the count of three below measures where the
  // retry stops, not where the faults ran out.
  vfs.fail_next(Op::Write, 100, SQLITE_IOERR_WRITE);
  const auto start = Clock::now();
  auto conn = db::open_connection(uri());
  const auto took = Clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "sqlite error: pragma journal_mode: disk I/O error");
  EXPECT_EQ(vfs.failures(Op::Write), 3);
  // Three attempts have two pauses between them, 2 x 50 ms. It is a lower bound, as a slow machine
  // may take longer.
  EXPECT_GE(took, milliseconds(100));
}

TEST_F(DbFaults, JournalModeDoesNotRetryALockedDatabase) {
  // With one lock call failing, a second attempt would find the lock free; the failed open and the
  // short time both speak against a retry.
  vfs.fail_next(Op::Lock, 1, SQLITE_BUSY);
  const auto start = Clock::now();
  auto conn = db::open_connection(uri());
  const auto took = Clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "sqlite error: pragma journal_mode: database is locked");
  EXPECT_LT(took, milliseconds(50));
}

TEST_F(DbFaults, ReadErrorsSurfaceWithTheirContext) {
  { ASSERT_TRUE(db::open_connection(uri())); }
  auto conn = db::open_connection(uri());
  ASSERT_TRUE(conn);
  auto guard = db::lock_connection(*conn);
  ASSERT_TRUE(guard);
  auto other = db::open_connection(uri());
  ASSERT_TRUE(other);
  auto g2 = db::lock_connection(*other);
  ASSERT_TRUE(g2);
  // A change by the first connection makes the second one's cache stale: it must read again.
  ASSERT_TRUE((*guard)->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"));
  // Armed after the insert, so the single fault is left for the second connection's read.
  vfs.fail_next(Op::Read, 1, SQLITE_IOERR_READ);
  auto r = db::read_user_version(**g2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite error: read user_version: disk I/O error");
  EXPECT_EQ(db::read_user_version(**g2), 0u);  // the fault was transient
}

TEST_F(DbFaults, AFullDiskRollsTheTransactionBack) {
  auto conn = db::open_connection(uri());
  ASSERT_TRUE(conn);
  // Done before the limit is set, so the full disk meets the insert's transaction and not the
  // schema.
  ASSERT_TRUE(migrations::migrate_to_latest(*conn));
  {
    auto guard = db::lock_connection(*conn);
    ASSERT_TRUE(guard);
    // With no room at all the insert still succeeds: in WAL mode SQLite keeps such a small change
    // in its page cache until the commit, which is where the error shows.
    vfs.limit_writes(0);
    // Declared after the guard and so destroyed before it: the transaction ends while the
    // connection is still locked.
    auto tx = sqlite::Transaction::begin(**guard, sqlite::Transaction::Mode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(
        (*guard)->exec("INSERT INTO nodes (id, kind, name, position, created_at, updated_at) VALUES "
                       "('00000000-0000-7000-8000-000000000001', 'notebook', 'n', '80', 1, 1)"));
    auto r = tx->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, SQLITE_FULL);
    EXPECT_EQ(db::sqlite_error(r.error()).message(), "sqlite error: database or disk is full");
  }
  vfs.reset();
  auto guard = db::lock_connection(*conn);
  ASSERT_TRUE(guard);
  EXPECT_FALSE((*guard)->in_transaction());
  EXPECT_EQ((*guard)->query_value<int>("SELECT count(*) FROM nodes"), 0);
  EXPECT_EQ(cli(path(), "PRAGMA integrity_check; SELECT count(*) FROM nodes;"), "ok\n0\n");
}

TEST_F(DbFaults, AMigrationThatRunsOutOfSpaceLeavesTheDatabaseAsItWas) {
  auto conn = db::open_connection(uri());
  ASSERT_TRUE(conn);
  {
    auto guard = db::lock_connection(*conn);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(migrations::apply_pending(**guard, 9));
  }
  const auto schema_at_9 = cli_schema(path());
  // A larger budget lets the run get further before the disk is full; the outcome must be the
  // same.
  for (std::int64_t budget : {0, 4096, 65536}) {
    SCOPED_TRACE(budget);
    vfs.limit_writes(budget);
    auto r = migrations::migrate_to_latest(*conn);
    vfs.reset();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<fse::MigrationFailed>());
    EXPECT_NE(r.error().message().find("database or disk is full"), std::string::npos) << r.error().message();
    EXPECT_EQ(cli(path(), "PRAGMA user_version; PRAGMA integrity_check;"), "9\nok\n");
    EXPECT_EQ(cli_schema(path()), schema_at_9);
  }
  // The connection that failed three times must still carry the run through, from 9 to 18.
  auto r = migrations::migrate_to_latest(*conn);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::pair<std::uint32_t, std::uint32_t>{9, 18}));
  EXPECT_EQ(cli_schema(path()), golden_schema());
}

TEST_F(DbFaults, AnIoErrorInTheMiddleOfAMigrationRollsItBack) {
  auto conn = db::open_connection(uri());
  ASSERT_TRUE(conn);
  {
    auto guard = db::lock_connection(*conn);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(migrations::apply_pending(**guard, 5));
  }
  const auto schema_at_5 = cli_schema(path());
  // The WAL is written at commit: fail its first frame, and one in the middle of the run's
  // frames, after which the commit frame never lands.
  for (int skip : {0, 40}) {
    SCOPED_TRACE(skip);
    // With 0 the first WAL write fails; with 40, forty pass before one fails.
    vfs.fail_next(Op::Write, 1, SQLITE_IOERR_WRITE, SqliteFaultVfs::Target::Wal, skip);
    auto r = migrations::migrate_to_latest(*conn);
    // Shows that the run wrote enough to reach the fault; without it a skip set too high would go
    // unnoticed.
    EXPECT_EQ(vfs.failures(Op::Write), 1);
    vfs.reset();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "migration failed: commit: disk I/O error");
    EXPECT_EQ(cli(path(), "PRAGMA user_version; PRAGMA integrity_check;"), "5\nok\n");
    EXPECT_EQ(cli_schema(path()), schema_at_5);
  }
  EXPECT_TRUE(migrations::migrate_to_latest(*conn));
}

}  // namespace
}  // namespace quillstow::test
