// A notebook database at the latest schema with one page and one blob, on which a test places
// canvas instances of any kind by plain SQL, holding the connection lock as a command body would.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// A JSON text the test wrote itself, parsed.
inline json::Value json_of(std::string_view text) { return *json::parse(text); }

class DatasetDb {
 public:
  DatasetDb() {
    auto c = db::open_connection(path().string());
    if (!c) throw std::runtime_error(c.error().message());
    conn_ = *c;
    if (auto m = migrations::migrate_to_latest(conn_); !m) throw std::runtime_error(m.error().message());
    auto g = db::lock_connection(conn_);
    if (!g) throw std::runtime_error(g.error().message());
    guard_.emplace(std::move(*g));
    must(
        db().execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                     "VALUES (?1, 'notebook', NULL, 'Notebook', 'a0', unixepoch(), unixepoch())",
                     root_));
    must(
        db().execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                     "VALUES (?1, 'page', ?2, 'Page', 'a0', unixepoch(), unixepoch())",
                     page_, root_));
    must(
        db().execute("INSERT INTO blobs(hash, size_bytes, refcount, created_at, updated_at) "
                     "VALUES (?1, 3, 0, unixepoch(), unixepoch())",
                     hash_));
  }

  const sqlite::Database& db() const { return **guard_; }
  fs::path path() const { return dir_ / "notebook.db"; }

  // A new canvas instance of `kind` on the page.
  std::string instance(const std::string& kind) {
    std::string id = uuid::new_v7();
    must(
        db().execute("INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, "
                     "schema_version, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, 0, 0, 100, 100, 1, unixepoch(), unixepoch())",
                     id, page_, kind, hash_));
    return id;
  }

  template <class T = std::int64_t, class... Args>
  T value(const std::string& sql, const Args&... args) const {
    auto v = db().query_value<T>(sql, args...);
    if (!v) throw std::runtime_error(sql + ": " + v.error().message);
    return *v;
  }

  // The sqlite3 shell's answer on the same file: an outside reading of what was committed.
  std::string cli(const std::string& sql) const {
    auto r = run("sqlite3 -batch " + shell_quote(path().string()), sql);
    EXPECT_EQ(r.exit_code, 0) << sql;
    return r.out;
  }

  static void must(const sqlite::Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().message);
  }

 private:
  TempDir dir_;
  NotebookConnection conn_;
  std::optional<db::ConnectionGuard> guard_;
  std::string root_ = uuid::new_v7();
  std::string page_ = uuid::new_v7();
  std::string hash_ = std::string(64, 'a');
};

}  // namespace quillstow::test
