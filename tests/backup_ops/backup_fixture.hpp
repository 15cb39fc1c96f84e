// A real notebook bundle (database, blobs through the blob store, an attachment and the
// settings file) with a folder destination beside it, the run over them, and the independent
// auditor's verdict on what the destination holds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "backup/transport/filesystem_transport.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "base/uuid.hpp"
#include "canvas/blob_store.hpp"
#include "folder_fixture.hpp"
#include "notebook/bundle.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// Snapshots and verification workspaces go to a folder of the test's own.
class ScratchTmpdir {
 public:
  ScratchTmpdir() {
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~ScratchTmpdir() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

struct Notebook {
  OpenedBundle bundle;
  explicit Notebook(const fs::path& where) : bundle(create(where)) {}

  static OpenedBundle create(const fs::path& where) {
    fs::create_directories(where);
    auto b = bundle::create(where);
    if (!b) throw std::runtime_error(b.error().message());
    return std::move(*b);
  }
  const fs::path& root() const { return bundle.root; }
  std::string blob(std::string_view bytes) {
    auto store = blob_store::open(root() / "blobs", bundle.connection);
    if (!store) throw std::runtime_error(store.error().message());
    auto put = blob_store::put_bytes(*store, bytes);
    if (!put) throw std::runtime_error(put.error().message());
    return std::string(bytes);
  }
  void file(const std::string& relative, std::string_view bytes) {
    fs::create_directories((root() / relative).parent_path());
    write_file(root() / relative, bytes);
  }
  void rows(int n) {
    auto guard = db::lock_connection(bundle.connection);
    for (int i = 0; i < n; ++i) {
      auto r = guard->database().execute(
          "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
          "VALUES (?1, 'notebook', NULL, ?2, ?3, 1, 1700000000)",
          uuid::new_v7(), "n" + std::to_string(i), "a" + std::to_string(i));
      if (!r) throw std::runtime_error(r.error().message);
    }
  }
};

// The files of a bundle a restore must give back, with their digests as sha256sum prints them
// (not the live database, its journal files or the lock).
inline std::string bundle_files(const fs::path& root) {
  return run("cd " + shell_quote(root.string()) +
             " && find . -type f ! -name 'notebook.db*' ! -name '.quillstow.lock' -print0 | LC_ALL=C sort -z"
             " | xargs -0 -r sha256sum")
      .out;
}

// A database's rows as the sqlite3 shell dumps them, lines sorted; "(failed) " and what the
// shell said when it could not.
inline std::string sorted_dump(const fs::path& db) {
  auto r = run("sqlite3 " + shell_quote(db.string()) + " .dump | LC_ALL=C sort");
  return r.exit_code == 0 ? r.out : "(failed) " + r.out;
}

// The auditor's JSON and its exit status.
inline CommandResult audit(const fs::path& destination, bool reclaimed = true,
                           const std::string& data_key_hex = {}) {
  std::string cmd = "/usr/bin/python3 " +
                    shell_quote((source_dir() / "tests/support/backup_audit.py").string()) + " --folder " +
                    shell_quote(destination.string());
  if (reclaimed) cmd += " --reclaimed";
  if (!data_key_hex.empty()) cmd += " --data-key " + data_key_hex;
  return run(cmd + " 2>&1");
}

#define EXPECT_AUDIT_PASSES(...)                           \
  do {                                                     \
    auto verdict_ = ::quillstow::test::audit(__VA_ARGS__); \
    EXPECT_EQ(verdict_.exit_code, 0) << verdict_.out;      \
  } while (0)

}  // namespace quillstow::test
