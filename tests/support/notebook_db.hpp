// A notebook database at the latest schema in a scratch folder, for the store and index tests:
// the locked connection the stores take, the sqlite3 shell as the judge of stored rows, and a
// log of the statements run.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "test_support.hpp"

namespace quillstow::test {

class NotebookDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::open_connection(path().string());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = *c;
    auto m = migrations::migrate_to_latest(conn_);
    ASSERT_TRUE(m) << m.error().message();
    auto g = db::lock_connection(conn_);
    ASSERT_TRUE(g);
    guard_.emplace(std::move(*g));
  }
  void TearDown() override {
    if (guard_) sqlite3_trace_v2((**guard_).handle(), 0, nullptr, nullptr);
  }

  fs::path path() const { return dir_ / "notebook.db"; }
  const NotebookConnection& connection() const { return conn_; }
  // The connection as the stores receive it: locked for the whole test.
  const sqlite::Database& db() const { return **guard_; }
  // Lets go of the lock (for code that takes it itself).
  void unlock() { guard_.reset(); }

  // What the sqlite3 shell prints for `sql` (rows as a|b|c lines).
  std::string cli(const std::string& sql) const {
    auto r = run("sqlite3 -batch " + shell_quote(path().string()), sql);
    EXPECT_EQ(r.exit_code, 0) << sql;
    return r.out;
  }
  void exec(const std::string& sql) const {
    auto r = db().exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  // Records the SQL of every statement run on the connection from now on.
  void log_statements() {
    statements_.clear();
    sqlite3_trace_v2(
        db().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void* x) {
          static_cast<std::vector<std::string>*>(ctx)->push_back(static_cast<const char*>(x));
          return 0;
        },
        &statements_);
  }
  const std::vector<std::string>& statements() const { return statements_; }

 private:
  TempDir dir_;
  NotebookConnection conn_;
  std::optional<db::ConnectionGuard> guard_;
  std::vector<std::string> statements_;
};

}  // namespace quillstow::test
