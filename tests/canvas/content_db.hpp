// A notebook at the latest schema for the instance, document and group tests: a notebook node
// with two pages, blobs put through the real blob store, and the sqlite3 shell as the judge.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/uuid.hpp"
#include "canvas/blob_store.hpp"
#include "canvas/instances.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "test_support.hpp"

namespace quillstow::test {

class ContentDb {
 public:
  ContentDb() {
    auto c = db::open_connection(db_path().string());
    if (!c) throw std::runtime_error(c.error().message());
    conn_ = *c;
    if (auto m = migrations::migrate_to_latest(conn_); !m) throw std::runtime_error(m.error().message());
    exec(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES ('" +
        root + "', 'notebook', NULL, 'Notebook', 'a0', unixepoch(), unixepoch())");
    exec(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES ('" +
        page + "', 'page', '" + root + "', 'One', 'a0', unixepoch(), unixepoch())");
    exec(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES ('" +
        other_page + "', 'page', '" + root + "', 'Two', 'a1', unixepoch(), unixepoch())");
    auto store = blob_store::open(dir_ / "blobs", conn_);
    if (!store) throw std::runtime_error(store.error().message());
    store_ = *store;
    hash = blob("first blob");
  }

  NotebookConnection& conn() { return conn_; }

  // Another page under the notebook node.
  std::string new_page() {
    std::string id = uuid::new_v7();
    exec("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES ('" + id +
         "', 'page', '" + root + "', 'More', 'a2" + id.substr(30) + "', unixepoch(), unixepoch())");
    return id;
  }
  // A second handle on the same connection that refuses writes.
  NotebookConnection read_only() const {
    NotebookConnection ro = conn_;
    ro.set_read_only(true);
    return ro;
  }
  fs::path db_path() const { return dir_ / "notebook.db"; }

  // Stores `bytes` through the blob store and returns the hash.
  std::string blob(std::string_view bytes) {
    auto put = blob_store::put_bytes(store_, bytes);
    if (!put) throw std::runtime_error(put.error().message());
    return put->hash;
  }

  // Runs program-written SQL on the locked connection.
  void exec(const std::string& sql) {
    auto g = db::lock_connection(conn_);
    if (!g) throw std::runtime_error(g.error().message());
    if (auto r = g->database().exec(sql); !r) throw std::runtime_error(sql + ": " + r.error().message);
  }

  // The sqlite3 shell's answer, without the last line feed.
  std::string cli(const std::string& sql) const {
    auto r = run("sqlite3 -batch " + shell_quote(db_path().string()), sql);
    EXPECT_EQ(r.exit_code, 0) << sql;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  InstanceDto place(const std::string& kind = "picture", std::int64_t z_index = 0, std::string on_page = {}) {
    auto dto = instances::create_in_txn(conn_, on_page.empty() ? page : on_page, kind, hash,
                                        InstancePlacement{0, 0, 10, 10, z_index}, "{}", 1);
    if (!dto) throw std::runtime_error(dto.error().message());
    return *dto;
  }

  const std::string root = uuid::new_v7();
  const std::string page = uuid::new_v7();
  const std::string other_page = uuid::new_v7();
  std::string hash;

 private:
  TempDir dir_;
  NotebookConnection conn_;
  BlobStore store_;
};

}  // namespace quillstow::test
