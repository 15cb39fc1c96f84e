// A work folder and a migrated notebook database for the table benchmarks: one page, one blob and one canvas
// instance of a tabular kind, on which a benchmark stores its table.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/uuid.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"

namespace quillstow::bench {

// A fresh folder under the temporary folder, made once per program; the program removes it.
inline std::filesystem::path work_dir() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qs-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

inline void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

struct TableNotebook {
  NotebookConnection conn;
  std::string instance = uuid::new_v7();

  // Any database left at `path` by an earlier run is removed first.
  TableNotebook(const std::filesystem::path& path, const std::string& kind) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    conn = *db::open_connection(path.string());
    if (!migrations::migrate_to_latest(conn)) throw std::runtime_error("migration failed");
    auto g = db::lock_connection(conn);
    std::string root = uuid::new_v7(), page = uuid::new_v7(), hash(64, 'b');
    must(
        (*g)->execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                      "VALUES (?1, 'notebook', NULL, 'N', 'a0', unixepoch(), unixepoch())",
                      root));
    must(
        (*g)->execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                      "VALUES (?1, 'page', ?2, 'P', 'a0', unixepoch(), unixepoch())",
                      page, root));
    must(
        (*g)->execute("INSERT INTO blobs(hash, size_bytes, refcount, created_at, updated_at) "
                      "VALUES (?1, 1, 0, unixepoch(), unixepoch())",
                      hash));
    must(
        (*g)->execute("INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, "
                      "schema_version, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, 10, 10, "
                      "1, unixepoch(), unixepoch())",
                      instance, page, kind, hash));
  }
};

}  // namespace quillstow::bench
