// What the schema and migration tests share: a notebook database in a scratch folder, built to
// a chosen version, and the sqlite3 command-line shell as the outside judge.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// Runs `sql` through the sqlite3 shell on `db` and returns what it printed.
inline std::string cli(const fs::path& db, const std::string& sql) {
  auto r = run("sqlite3 -batch " + shell_quote(db.string()), sql);
  EXPECT_EQ(r.exit_code, 0) << "sqlite3 failed on: " << sql;
  return r.out;
}

// A hash made of one repeated hexadecimal digit.
inline std::string hash_of(char digit) { return std::string(64, digit); }

// `s` as an SQL string literal, for texts without a quote of their own.
inline std::string sql_string(const std::string& s) { return "'" + s + "'"; }

// The file's schema as `sqlite3 <file> .schema` prints it.
inline std::string cli_schema(const fs::path& db) { return cli(db, ".schema\n"); }

inline std::string golden_schema() { return read_file(source_dir() / "tests/notebook/golden/schema.sql"); }

// A notebook database in its own scratch folder, opened through the notebook connection.
class ScratchDb {
 public:
  // `version` steps applied (the latest by default).
  explicit ScratchDb(std::uint32_t version = migrations::latest_version) {
    auto c = db::open_connection(path().string());
    if (!c) throw std::runtime_error(c.error().message());
    conn_ = *c;
    auto guard = db::lock_connection(conn_);
    if (!guard) throw std::runtime_error(guard.error().message());
    if (auto r = migrations::apply_pending(**guard, version); !r) {
      throw std::runtime_error(r.error().message());
    }
  }

  fs::path path() const { return dir_ / "notebook.db"; }
  const NotebookConnection& conn() const { return conn_; }

  // Runs `sql` on the notebook connection (foreign keys and recursive triggers on).
  sqlite::Result<void> exec(const std::string& sql) const {
    auto guard = db::lock_connection(conn_);
    if (!guard) return std::unexpected(sqlite::Error{1, guard.error().message()});
    return (*guard)->exec(sql);
  }

  template <class T = std::int64_t>
  T value(const std::string& sql) const {
    auto guard = db::lock_connection(conn_);
    if (!guard) throw std::runtime_error(guard.error().message());
    auto v = (*guard)->query_value<T>(sql);
    if (!v) throw std::runtime_error(sql + ": " + v.error().message);
    return *v;
  }

  std::uint32_t user_version() const {
    auto guard = db::lock_connection(conn_);
    return *db::read_user_version(**guard);
  }

  std::string cli(const std::string& sql) const { return test::cli(path(), sql); }

 private:
  TempDir dir_;
  NotebookConnection conn_;
};

}  // namespace quillstow::test
