// Deleting from a large notebook: `delete_node` of one page (with its index upkeep, its tag purge
// and everything it cascades to) in notebooks whose search index holds 10,000, 100,000 and
// 1,000,000 rows, and in one whose million rows are mostly table cells (the page deleted there
// holds a table of 100 rows); `delete_instance` of a table of 1,000 rows in that notebook. Each
// against the bare statements that delete the same rows through the SQLite C API on the same
// connection: the node (or instance) row with its cascade and the index rows of what goes.
//
// The notebooks are made once and kept in the build folder (bench_delete_data/); each run works
// on a copy, since deleting consumes the pages made for it. Delete that folder to make them again.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/hierarchy_dispatch.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "dispatch/notebook_state.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

// Pages (or tables) made for each side of each benchmark; every iteration deletes one.
constexpr int kVictims = 30;
constexpr int kTableVictims = 8;

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

fs::path data_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "bench_delete_data"; }

enum class Shape { Pages, Cells };

// The ids of what a side deletes, by family and number.
std::string page_id(char side, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "v%c000000-0000-4000-8000-%012x", side, n);
  return buf;
}
std::string table_instance(char side, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "t%c000000-0000-4000-8000-%012x", side, n);
  return buf;
}
// Ids are 36 characters; the first two tell the family and the side, the last twelve the number.
std::string table_dataset(const std::string& instance) {
  return (instance[0] == 't' ? "e" : "d") + instance.substr(1);
}

// A table of `rows` rows and five columns on `page`, its columns and cells in the index.
void add_table(const sqlite::Database& db, const std::string& page, const std::string& instance, int rows) {
  const std::string dataset = table_dataset(instance);
  must(db.execute(
      "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
      "schema_version, created_at, updated_at) VALUES (?1, ?2, 'spreadsheet', ?3, 0, 0, 10, 10, "
      "'{}', 1, 1000, 1000)",
      instance, page, std::string(64, 'b')));
  must(
      db.execute("INSERT INTO datasets(id, instance_id, source_kind, schema_version, created_at, updated_at) "
                 "VALUES (?1, ?2, 'csv', 1, 1000, 1000)",
                 dataset, instance));
  must(db.execute(
      "INSERT INTO dataset_columns(id, dataset_id, col_key, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k < 4) "
      "SELECT 'k' || substr(?1, 1, 2) || printf('%05d', k) || substr(?1, 9), ?1, 'c' || k, 'Column ' || k, "
      "k, 1000, 1000 FROM c",
      dataset));
  must(
      db.execute("INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
                 "WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i + 1 < ?2) "
                 "SELECT 'r' || substr(?1, 1, 2) || printf('%05d', i) || substr(?1, 9), ?1, i, "
                 "json_object('c0', 'cell ' || i, 'c1', i, 'c2', "
                 "'word' || (i % 50), 'c3', 'x' || i, 'c4', 'y' || (i % 7)), 1000, 1000 FROM r",
                 dataset, rows));
  must(
      db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                 "SELECT 'dataset_column', ?1 || '#' || col_key, ?2, 'name', name FROM dataset_columns "
                 "WHERE dataset_id = ?1",
                 dataset, page));
  must(db.execute(
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) "
      "SELECT 'dataset_cell', ?1 || '#' || r.id || '#' || j.key, ?2, 'cell', CAST(j.value AS TEXT) "
      "FROM dataset_rows r, json_each(r.cells) j WHERE r.dataset_id = ?1",
      dataset, page));
}

// A page the benchmark deletes: its name row, and ten note rows or a table of 100 rows.
void add_victim(const sqlite::Database& db, Shape shape, const std::string& root, const std::string& id,
                int n) {
  must(
      db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                 "VALUES (?1, 'page', ?2, 'Victim ' || ?3, 'z' || ?1, 1000, 1000)",
                 id, root, n));
  must(
      db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                 "VALUES ('node', ?1, ?2, 'name', 'Victim ' || ?3)",
                 id, root, n));
  if (shape == Shape::Pages) {
    must(
        db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                   "WITH RECURSIVE c(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM c WHERE j < 9) "
                   "SELECT 'canvas', ?1 || '-n' || j, ?1, 'body', 'victim note ' || j FROM c",
                   id));
  } else {
    add_table(db, id, "c" + id.substr(1), 100);
  }
}

// The notebook made once: `rows` index rows of filler pages (eleven rows a page: its name and ten
// notes; or a table of 200 rows a page, 1,001 rows), then the pages and tables each side deletes.
void make(const fs::path& path, Shape shape, std::int64_t rows) {
  std::printf("making %s ...\n", path.filename().c_str());
  std::fflush(stdout);
  fs::remove_all(path);
  ValidatedBundleRegistry registry;
  NotebookHandle handle(registry);
  auto roots = notebook_state::open_or_create_notebook(handle, registry, path.string());
  must(roots.has_value(), roots ? "" : roots.error());
  const std::string root = roots->front().id;
  {
    auto active = handle.lock_active();
    auto guard = db::lock_connection(*active->database());
    must(guard.has_value(), "lock");
    const sqlite::Database& db = **guard;
    must(db.exec("BEGIN IMMEDIATE"));
    must(db.execute(
        "INSERT INTO blobs(hash, size_bytes, refcount, created_at, updated_at) VALUES (?1, 1, 0, 1000, 1000)",
        std::string(64, 'b')));
    const std::int64_t per_page = shape == Shape::Pages ? 11 : 1001;
    const std::int64_t pages = rows / per_page;
    must(
        db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                   "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?2) "
                   "SELECT printf('f0000000-0000-4000-8000-%012x', i), 'page', ?1, 'Filler page ' || i, "
                   "printf('a%08d', i), 1000, 1000 FROM c",
                   root, pages));
    must(
        db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                   "SELECT 'node', id, ?1, 'name', name FROM nodes WHERE kind = 'page'",
                   root));
    if (shape == Shape::Pages) {
      must(
          db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                     "WITH RECURSIVE c(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM c WHERE j < 9) "
                     "SELECT 'canvas', n.id || '-n' || c.j, n.id, 'body', 'filler note ' || (abs(random()) % "
                     "5000) || ' of ' || c.j FROM nodes n, c WHERE n.kind = 'page'"));
    } else {
      // The filler tables' cells are index rows only: a deletion never reads another table's rows.
      must(
          db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                     "WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i < 199), "
                     "c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k < 4) "
                     "SELECT 'dataset_cell', 'd' || substr(n.id, 2) || printf('#r%06d#c', r.i) || c.k, n.id, "
                     "'cell', 'value ' || (abs(random()) % 20000) FROM nodes n, r, c WHERE n.kind = 'page'"));
    }
    for (char side : {'o', 'b'}) {
      for (int n = 0; n < kVictims; ++n) add_victim(db, shape, root, page_id(side, n), n);
      if (shape == Shape::Cells)
        for (int n = 0; n < kTableVictims; ++n)
          add_table(db, "f0000000-0000-4000-8000-000000000000", table_instance(side, n), 1000);
    }
    must(db.exec("COMMIT"));
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  notebook_state::record_shutdown(handle, {});
  std::FILE* done = std::fopen((path / "bench-complete").c_str(), "w");
  if (done) std::fclose(done);
}

struct Notebook {
  fs::path path;
  ValidatedBundleRegistry registry;
  std::unique_ptr<NotebookHandle> handle;
  NotebookConnection conn;
  std::int64_t index_rows = 0;
  int next_ours = 0, next_bare = 0, next_ours_table = 0, next_bare_table = 0;
};

Notebook& notebook(Shape shape, std::int64_t rows) {
  static std::map<std::pair<int, std::int64_t>, std::unique_ptr<Notebook>> open;
  auto& slot = open[{static_cast<int>(shape), rows}];
  if (slot) return *slot;
  const std::string name = std::string(shape == Shape::Pages ? "pages-" : "cells-") + std::to_string(rows);
  const fs::path made = data_dir() / (name + ".quillstow");
  if (!fs::exists(made / "bench-complete")) make(made, shape, rows);
  slot = std::make_unique<Notebook>();
  Notebook& nb = *slot;
  nb.path = data_dir() / (name + "-run.quillstow");
  fs::remove_all(nb.path);
  fs::copy(made, nb.path, fs::copy_options::recursive);
  nb.handle = std::make_unique<NotebookHandle>(nb.registry);
  auto opened = notebook_state::open_notebook(*nb.handle, nb.registry, nb.path.string());
  must(opened.has_value(), opened ? "" : opened.error());
  auto active = nb.handle->lock_active();
  nb.conn = *active->database();
  auto guard = db::lock_connection(nb.conn);
  nb.index_rows = *(*guard)->query_value<std::int64_t>("SELECT count(*) FROM search_index");
  return nb;
}

// The bare statements, prepared once.
struct Bare {
  sqlite3* db;
  sqlite3_stmt* del_node = nullptr;
  sqlite3_stmt* del_name = nullptr;
  sqlite3_stmt* del_scope = nullptr;
  sqlite3_stmt* del_instance = nullptr;
  sqlite3_stmt* del_range = nullptr;
  explicit Bare(sqlite3* handle) : db(handle) {
    prep(del_node, "DELETE FROM nodes WHERE id = ?1");
    prep(del_name, "DELETE FROM search_index WHERE source_kind = 'node' AND source_id = ?1");
    prep(del_scope, "DELETE FROM search_index WHERE scope = ?1");
    prep(del_instance, "DELETE FROM canvas_instances WHERE id = ?1");
    prep(del_range,
         "DELETE FROM search_index WHERE source_kind IN ('dataset_column', 'dataset_cell') AND source_id >= "
         "?1 "
         "AND source_id < ?2");
  }
  ~Bare() {
    for (sqlite3_stmt* s : {del_node, del_name, del_scope, del_instance, del_range}) sqlite3_finalize(s);
  }
  void prep(sqlite3_stmt*& s, const char* sql) {
    must(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
  }
  void run(sqlite3_stmt* s, std::initializer_list<std::string_view> values) {
    int i = 0;
    for (std::string_view v : values)
      sqlite3_bind_text(s, ++i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    must(sqlite3_step(s) == SQLITE_DONE, sqlite3_errmsg(db));
    sqlite3_reset(s);
  }
  void exec(const char* sql) {
    must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
  }
  void delete_page(const std::string& id) {
    exec("BEGIN IMMEDIATE");
    run(del_node, {id});
    run(del_name, {id});
    run(del_scope, {id});
    exec("COMMIT");
  }
  void delete_table(const std::string& instance) {
    const std::string lower = table_dataset(instance) + "#", upper = table_dataset(instance) + "$";
    exec("BEGIN IMMEDIATE");
    run(del_instance, {instance});
    run(del_range, {lower, upper});
    exec("COMMIT");
  }
};

void BM_DeleteNode(benchmark::State& state, Shape shape, std::int64_t rows) {
  Notebook& nb = notebook(shape, rows);
  for (auto _ : state) {
    const std::string id = page_id('o', nb.next_ours++);
    auto r = hierarchy_dispatch::delete_node(*nb.handle, id);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  state.counters["index_rows"] = static_cast<double>(nb.index_rows);
}

void BM_BareDeleteNode(benchmark::State& state, Shape shape, std::int64_t rows) {
  Notebook& nb = notebook(shape, rows);
  auto guard = db::lock_connection(nb.conn);
  Bare bare((*guard)->handle());
  for (auto _ : state) bare.delete_page(page_id('b', nb.next_bare++));
}

void BM_DeleteInstance(benchmark::State& state) {
  Notebook& nb = notebook(Shape::Cells, 1000000);
  for (auto _ : state) {
    command_dto::DeleteInstanceRequest req{table_instance('o', nb.next_ours_table++)};
    auto r = instance_dispatch::delete_instance(*nb.handle, req);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
}

void BM_BareDeleteInstance(benchmark::State& state) {
  Notebook& nb = notebook(Shape::Cells, 1000000);
  auto guard = db::lock_connection(nb.conn);
  Bare bare((*guard)->handle());
  for (auto _ : state) bare.delete_table(table_instance('b', nb.next_bare_table++));
}

struct Case {
  std::string name;
  Shape shape;
  std::int64_t rows;
};
const std::vector<Case> kCases = {{"pages/10k", Shape::Pages, 10000},
                                  {"pages/100k", Shape::Pages, 100000},
                                  {"pages/1M", Shape::Pages, 1000000},
                                  {"cells/1M", Shape::Cells, 1000000}};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::create_directories(data_dir());
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(("ours/delete_node/" + c.name).c_str(), BM_DeleteNode, c.shape, c.rows)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kVictims);
    benchmark::RegisterBenchmark(("bare/delete_node/" + c.name).c_str(), BM_BareDeleteNode, c.shape, c.rows)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kVictims);
  }
  benchmark::RegisterBenchmark("ours/delete_instance/1000-rows", BM_DeleteInstance)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(kTableVictims);
  benchmark::RegisterBenchmark("bare/delete_instance/1000-rows", BM_BareDeleteInstance)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(kTableVictims);
  quillstow::bench::RatioReporter reporter;
  try {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_delete: %s\n", e.what());
    return 1;
  }
  auto ms = [&](const std::string& name) {
    auto it = reporter.ms.find(name);
    return it == reporter.ms.end() ? 0.0 : it->second;
  };
  std::printf(
      "\ndelete (ms per call): ours / the bare statements on the same connection (goal: flat, at most 3x; "
      "delete_instance at most 1.5x)\n");
  for (const Case& c : kCases) {
    const double ours = ms("ours/delete_node/" + c.name), bare = ms("bare/delete_node/" + c.name);
    std::printf("  delete_node %-12s ours %8.3f  bare %8.3f  ratio %5.2f\n", c.name.c_str(), ours, bare,
                bare > 0 ? ours / bare : 0.0);
  }
  const double ours = ms("ours/delete_instance/1000-rows"), bare = ms("bare/delete_instance/1000-rows");
  std::printf("  delete_instance 1,000 rows  ours %8.3f  bare %8.3f  ratio %5.2f\n", ours, bare,
              bare > 0 ? ours / bare : 0.0);
  benchmark::Shutdown();
  return 0;
}
