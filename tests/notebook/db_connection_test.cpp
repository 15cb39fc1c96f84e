// The notebook connection: its pragmas, the one lock and its poisoned state, user_version and
// VACUUM.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "notebook/db.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::TempDir;

// Asks the sqlite3 shell and not the connection under test, so the answer is what another process
// finds in the file. A failure is noted with EXPECT because the ASSERT macros cannot be used in a
// function that returns a value.
std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  auto r = test::run("sqlite3 " + test::shell_quote(db.string()), sql);
  EXPECT_EQ(r.exit_code, 0) << sql;
  return r.out;
}

TEST(DbConnection, FreshFileOpensInWalWithTheNotebookPragmas) {
  TempDir dir;
  auto conn = db::open_connection((dir / "notebook.db").string());
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_FALSE(conn->read_only());
  auto guard = db::lock_connection(*conn);
  ASSERT_TRUE(guard);
  EXPECT_EQ(db::read_user_version(**guard), 0u);
  // Apart from the journal mode, these settings belong to the connection and not to the file, so
  // they have to be applied at each open. The negative cache size is in KiB: 16384 KiB, or 16 MiB.
  const std::pair<const char*, const char*> expected[] = {
      {"PRAGMA journal_mode", "wal"}, {"PRAGMA foreign_keys", "1"},    {"PRAGMA recursive_triggers", "1"},
      {"PRAGMA synchronous", "1"},    {"PRAGMA busy_timeout", "5000"}, {"PRAGMA cache_size", "-16384"},
  };
  for (auto [sql, value] : expected) {
    EXPECT_EQ((*guard)->query_value<std::string>(sql), value) << sql;
  }
  // Extended result codes are on: a check failure is 275, not 19.
  ASSERT_TRUE((*guard)->exec("CREATE TABLE t (n INTEGER CHECK (n > 0))"));
  auto r = (*guard)->exec("INSERT INTO t VALUES (0)");
  ASSERT_FALSE(r);
  // The extended code keeps the basic one in its low byte: 275 is 19 + 1 * 256.
  EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT_CHECK);
}

TEST(DbConnection, OpenFailuresCarrySqlitesMessage) {
  TempDir dir;
  // SQLite creates a missing file but not a missing folder.
  auto r = db::open_connection((dir / "missing" / "notebook.db").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite error: unable to open database file");
  // The length 2 keeps the NUL and the "b". Passed on as a C string the path would end at "a", and
  // a different file would be opened.
  auto nul = db::open_connection((dir / "a").string() + std::string("\0b", 2));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().is<fse::Sqlite>());
}

TEST(DbConnection, UserVersionOutsideU32IsRefused) {
  TempDir dir;
  auto conn = db::open_connection((dir / "notebook.db").string());
  ASSERT_TRUE(conn);
  auto guard = db::lock_connection(*conn);
  ASSERT_TRUE(guard);
  ASSERT_TRUE((*guard)->exec("PRAGMA user_version = 18"));
  EXPECT_EQ(db::read_user_version(**guard), 18u);
  // SQLite stores this value as a signed 32-bit number, so a negative one is possible. It has to
  // be an error, as a plain conversion would turn -1 into 4294967295, a very new schema.
  ASSERT_TRUE((*guard)->exec("PRAGMA user_version = -1"));
  auto r = db::read_user_version(**guard);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite error: user_version -1 out of range for u32");
}

TEST(DbConnection, VacuumRefusesReadOnlyWithoutTouchingTheFile) {
  TempDir dir;
  auto path = dir / "notebook.db";
  auto conn = db::open_connection(path.string());
  ASSERT_TRUE(conn);
  {
    auto guard = db::lock_connection(*conn);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(
        (*guard)->exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES (zeroblob(100000));"
                       "DELETE FROM t; PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  auto pages_before = sqlite3_cli(path, "PRAGMA page_count;");

  // The copy shares the database and its lock with the original but has its own read-only flag.
  NotebookConnection ro = *conn;
  ro.set_read_only(true);
  EXPECT_FALSE(conn->read_only());  // the flag belongs to the copy
  auto refused = db::vacuum(ro);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "notebook bundle is open in read-only mode (forward-compat drift)");
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA page_count;"), pages_before);

  ASSERT_TRUE(db::vacuum(*conn));
  // The same file shrinks once the writable handle is used, which proves that the equal page count
  // above came from the refusal and not from a lack of free pages.
  EXPECT_LT(std::stoi(sqlite3_cli(path, "PRAGMA page_count;")), std::stoi(pages_before));
}

TEST(DbConnection, TheLockSerialisesHolders) {
  TempDir dir;
  auto conn = db::open_connection((dir / "notebook.db").string());
  ASSERT_TRUE(conn);
  // Atomic because the second thread writes it while this one reads it.
  std::atomic<bool> second_in{false};
  std::thread second;
  {
    auto guard = db::lock_connection(*conn);
    ASSERT_TRUE(guard);
    second = std::thread([&] {
      auto g = db::lock_connection(*conn);
      second_in = g.has_value();
    });
    // An absence has no event to wait for: the second thread is given time to get in, and must not.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_in);
  }
  // The join has to come after the block that holds the guard; inside it, each thread would wait
  // for the other for ever.
  second.join();
  EXPECT_TRUE(second_in);
}

TEST(DbConnection, AHolderThatFailsAbnormallyPoisonsTheLock) {
  TempDir dir;
  auto conn = db::open_connection((dir / "notebook.db").string());
  ASSERT_TRUE(conn);
  // Made before the failure, to show that the poisoned state belongs to the shared lock and not to
  // one handle.
  NotebookConnection copy = *conn;
  try {
    auto guard = db::lock_connection(*conn);
    ASSERT_TRUE(guard);
    // The exception leaves the block while the guard is held, so the guard is destroyed during
    // unwinding, and this is what marks the lock as poisoned.
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  for (const NotebookConnection* c : {&*conn, &copy}) {
    auto r = db::lock_connection(*c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "sqlite error: connection mutex poisoned: poisoned lock: another task failed inside");
  }
  // The copy is writable, so this failure comes from the poisoned lock and not from the read-only
  // check.
  EXPECT_FALSE(db::vacuum(copy));

  // A guard released normally (also one moved around) leaves the lock healthy.
  auto other = db::open_connection((dir / "other.db").string());
  ASSERT_TRUE(other);
  {
    auto g = db::lock_connection(*other);
    ASSERT_TRUE(g);
    // The new guard takes over the lock and releases it at the end of the block. The one moved
    // from must do nothing when it is destroyed.
    auto moved = std::move(*g);
  }
  EXPECT_TRUE(db::lock_connection(*other));

  // A default-made handle has no database behind it; locking it is an ordinary error.
  EXPECT_FALSE(db::lock_connection(NotebookConnection{}));
}

}  // namespace
}  // namespace quillstow
