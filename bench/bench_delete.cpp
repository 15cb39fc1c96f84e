// Deleting one page at a time, as a person does from the tree: `delete_node` of a page without
// children through the command channel and the dispatcher (the store's delete with its cascade, the
// index upkeep, the tag and metadata purge, the audit records, the reply), twice: in this process
// (the App's channel, called from here) and as the window calls it (the program in a process of its
// own, `qs_invoke`, after its setup with the audit trail written to files, each request a line of
// JSON text on a pipe answered before the next goes), in notebooks whose search
// index holds 10,000, 100,000 and 1,000,000 rows (each page deleted there holds one rich-text canvas;
// the page and its note are tagged), and in one whose million rows are mostly table cells (the page
// deleted there holds a table of 100 rows); and `delete_instance` of a table of 1,000 rows in that
// notebook.
//
// The floor is what a person would write instead with the SQLite library on the same file, with the
// store's PRAGMAs, one delete at a time in one transaction, the fixed statements below:
//   page      the tags and metadata of the page and of what it holds (its canvases, tables and
//             table rows), the node row (its canvases and tables go by the schema's cascade), its
//             index row by (source_kind, source_id), its own tag and metadata index rows, and the
//             index rows scoped to the page;
//   table     the instance row (its dataset and rows by cascade), and the index rows of its columns
//             and cells by source id range.
// Each of these statements finds its rows through an index (the tags and metadata one statement
// per kind of source); the benchmark reads their query plans before timing and stops if one of them
// reads a whole table, since the floor is the fastest form a person would write.
// Both sides remove the same rows: each round counts, on a connection of neither side, the rows of
// every table a delete touches before and after each side's deletes, and the benchmark fails when
// the two sides removed different counts. Both run on the one processor the benchmark starts on,
// once the notebook's open-time work has ended.
// Each row runs three rounds; a round deletes a few items untimed (the warm-up: the first deletes
// after the other side wrote to the file read it again), then times each of the next deletes one at a
// time, ours and then the floor; printed is the median of the rounds' medians and the ratio. Through
// the program the same rounds follow once the App has closed the notebook and the program has opened
// it, against the floor again, beside the bare round trip of a line the program answers without the
// dispatcher.
//
// The notebooks are made once and kept in the build folder (bench_delete_data/); each run works on
// a copy, since deleting consumes the pages made for it. Delete that folder to make them again.
#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_app.hpp"
#include "dispatch/notebook_handle.hpp"
#include "dispatch/notebook_state.hpp"
#include "invoke_child.hpp"
#include "notebook/db.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

constexpr int kRounds = 3;

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

fs::path data_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "bench_delete_data"; }

enum class Shape { Pages, Cells };

// How many items each side deletes in a round, untimed and timed.
struct Counts {
  int warm;
  int timed;
  int per_side() const { return kRounds * (warm + timed); }
};
constexpr Counts kPageCounts{20, 100};
constexpr Counts kCellPageCounts{5, 20};
constexpr Counts kTableCounts{1, 4};

Counts page_counts(Shape shape) { return shape == Shape::Pages ? kPageCounts : kCellPageCounts; }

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
std::string note_instance(const std::string& page) { return "n" + page.substr(1); }

// The families of pages: ours in this process, the floor beside it, ours through the program, the
// floor beside that.
constexpr char kSides[] = {'o', 'b', 'q', 'c'};

const std::string kBlob(64, 'b');
const std::string kTablePage = "h0000000-0000-4000-8000-000000000000";

// A canvas of `kind` on `page`.
void add_canvas(const sqlite::Database& db, const std::string& instance, const std::string& page,
                const std::string& kind) {
  must(db.execute(
      "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
      "schema_version, created_at, updated_at) VALUES (?1, ?2, ?4, ?3, 0, 0, 10, 10, '{}', 1, 1000, 1000)",
      instance, page, kBlob, kind));
}

// A table of `rows` rows and five columns on `page`, its columns and cells in the index.
void add_table(const sqlite::Database& db, const std::string& page, const std::string& instance, int rows) {
  const std::string dataset = table_dataset(instance);
  add_canvas(db, instance, page, "spreadsheet");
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

const std::string kTag = "g0000000-0000-4000-8000-000000000001";

// The item `kind`:`id` tagged with the benchmark's tag, and the tag's index row for it in `scope`.
void tag_item(const sqlite::Database& db, std::string_view kind, const std::string& id,
              const std::string& scope) {
  must(
      db.execute("INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) "
                 "VALUES ('i' || substr(?2, 2, 1) || substr(?1, 1, 1) || substr(?2, 4), ?3, ?1, ?2, 1000)",
                 kind, id, kTag));
  must(
      db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                 "VALUES ('tag', ?1 || ':' || ?2, ?3, 'tag', 'Victim')",
                 kind, id, scope));
}

// A page the benchmark deletes: its name row, and one rich-text canvas with its title and body rows,
// or a table of 100 rows.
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
  // The page is tagged: its tag row and its index row (scoped to the notebook, as a node's are).
  tag_item(db, "node", id, root);
  if (shape == Shape::Pages) {
    const std::string note = note_instance(id);
    add_canvas(db, note, id, "rich_text");
    must(
        db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                   "VALUES ('canvas', ?1, ?2, 'title', 'Victim note ' || ?3), "
                   "('canvas', ?1, ?2, 'body', 'what the victim note ' || ?3 || ' says')",
                   note, id, n));
    // So is its note (scoped to the page, as a canvas's rows are).
    tag_item(db, "instance", note, id);
  } else {
    add_table(db, id, "c" + id.substr(1), 100);
  }
}

// The notebook made once: the pages and tables each side deletes, then filler pages up to `rows`
// index rows in all (eleven rows a page: its name and ten notes; or a table of 200 rows a page,
// 1,001 rows).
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
        kBlob));
    must(
        db.execute("INSERT INTO tags(id, name, name_folded, created_at, updated_at) "
                   "VALUES (?1, 'Victim', 'victim', 1000, 1000)",
                   kTag));
    // The tables deleted on their own sit on a page of their own, which stays.
    if (shape == Shape::Cells)
      must(
          db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                     "VALUES (?1, 'page', ?2, 'Tables', 'y', 1000, 1000)",
                     kTablePage, root));
    for (char side : kSides) {
      for (int n = 0; n < page_counts(shape).per_side(); ++n)
        add_victim(db, shape, root, page_id(side, n), n);
      // The tables are deleted in this process only.
      if (shape == Shape::Cells && (side == 'o' || side == 'b'))
        for (int n = 0; n < kTableCounts.per_side(); ++n)
          add_table(db, kTablePage, table_instance(side, n), 1000);
    }
    const std::int64_t made = *db.query_value<std::int64_t>("SELECT count(*) FROM search_index");
    const std::int64_t per_page = shape == Shape::Pages ? 11 : 1001;
    const std::int64_t pages = std::max<std::int64_t>(1, (rows - made) / per_page);
    must(
        db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                   "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?2) "
                   "SELECT printf('f0000000-0000-4000-8000-%012x', i), 'page', ?1, 'Filler page ' || i, "
                   "printf('a%08d', i), 1000, 1000 FROM c",
                   root, pages));
    must(
        db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                   "SELECT 'node', id, ?1, 'name', name FROM nodes WHERE kind = 'page' AND id LIKE 'f%'",
                   root));
    if (shape == Shape::Pages) {
      must(
          db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                     "WITH RECURSIVE c(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM c WHERE j < 9) "
                     "SELECT 'canvas', n.id || '-n' || c.j, n.id, 'body', 'filler note ' || (abs(random()) % "
                     "5000) || ' of ' || c.j FROM nodes n, c WHERE n.kind = 'page' AND n.id LIKE 'f%'"));
    } else {
      // The filler tables' cells are index rows only: a deletion never reads another table's rows.
      must(
          db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                     "WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i < 199), "
                     "c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k < 4) "
                     "SELECT 'dataset_cell', 'd' || substr(n.id, 2) || printf('#r%06d#c', r.i) || c.k, n.id, "
                     "'cell', 'value ' || (abs(random()) % 20000) FROM nodes n, r, c "
                     "WHERE n.kind = 'page' AND n.id LIKE 'f%'"));
    }
    must(db.exec("COMMIT"));
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  notebook_state::record_shutdown(handle, {});
  std::FILE* done = std::fopen((path / "bench-complete").c_str(), "w");
  if (done) std::fclose(done);
}

// The floor's connection: the SQLite library on the notebook's file, with the store's PRAGMAs, and
// the fixed statements prepared once.
class Floor {
 public:
  explicit Floor(const fs::path& file) {
    must(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "open floor");
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
    exec("PRAGMA foreign_keys = ON");
    exec("PRAGMA recursive_triggers = ON");
    exec("PRAGMA busy_timeout = 5000");
    exec("PRAGMA cache_size = -16384");
    // The tags and metadata of the page and of what it holds (its canvases, tables and table rows):
    // one statement per kind of source, each through the table's (source_kind, source_id) index.
    // One statement over every kind at once (a row-value IN over a UNION ALL) scans the whole table.
    for (const char* table : {"item_tags", "item_meta"}) {
      const std::string del = std::string("DELETE FROM ") + table;
      prep(del_items_.emplace_back(), del + " WHERE source_kind = 'node' AND source_id = ?1");
      prep(del_items_.emplace_back(), del +
                                          " WHERE source_kind = 'instance' AND source_id IN "
                                          "(SELECT id FROM canvas_instances WHERE page_id = ?1)");
      prep(del_items_.emplace_back(),
           del +
               " WHERE source_kind = 'dataset' AND source_id IN (SELECT d.id FROM datasets d JOIN "
               "canvas_instances ci ON ci.id = d.instance_id WHERE ci.page_id = ?1)");
      prep(del_items_.emplace_back(),
           del +
               " WHERE source_kind = 'dataset_row' AND source_id IN (SELECT dr.id FROM dataset_rows dr "
               "JOIN datasets d ON d.id = dr.dataset_id JOIN canvas_instances ci ON ci.id = d.instance_id "
               "WHERE ci.page_id = ?1)");
    }
    prep(del_node_, "DELETE FROM nodes WHERE id = ?1");
    prep(del_name_, "DELETE FROM search_index WHERE source_kind = 'node' AND source_id = ?1");
    // The page's own tag and metadata rows are scoped to its notebook; those of what it holds, to the
    // page.
    prep(del_tag_rows_, "DELETE FROM search_index WHERE source_kind = 'tag' AND source_id = 'node:' || ?1");
    prep(del_meta_rows_,
         "DELETE FROM search_index WHERE source_kind = 'meta' AND source_id >= 'node:' || ?1 || '#' "
         "AND source_id < 'node:' || ?1 || '$'");
    prep(del_scope_, "DELETE FROM search_index WHERE scope = ?1");
    prep(del_instance_, "DELETE FROM canvas_instances WHERE id = ?1");
    prep(del_range_,
         "DELETE FROM search_index WHERE source_kind IN ('dataset_column', 'dataset_cell') "
         "AND source_id >= ?1 AND source_id < ?2");
  }
  ~Floor() {
    for (sqlite3_stmt* s :
         {del_node_, del_name_, del_tag_rows_, del_meta_rows_, del_scope_, del_instance_, del_range_})
      sqlite3_finalize(s);
    for (sqlite3_stmt* s : del_items_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // Every fixed statement finds its rows through an index: none reads a whole table (a SCAN in its
  // query plan), or the floor would not be the fastest form a person would write. Returns how many
  // statements it checked.
  std::size_t check_plans() {
    std::vector<sqlite3_stmt*> all = del_items_;
    for (sqlite3_stmt* s :
         {del_node_, del_name_, del_tag_rows_, del_meta_rows_, del_scope_, del_instance_, del_range_})
      all.push_back(s);
    for (sqlite3_stmt* s : all) {
      sqlite3_stmt* plan = nullptr;
      prep(plan, std::string("EXPLAIN QUERY PLAN ") + sqlite3_sql(s));
      std::string steps;
      bool scans = false;
      while (sqlite3_step(plan) == SQLITE_ROW) {
        const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        steps += " / " + detail;
        if (detail.starts_with("SCAN ") && detail != "SCAN CONSTANT ROW") scans = true;
      }
      sqlite3_finalize(plan);
      must(!scans,
           std::string("the floor's statement reads a whole table: ") + sqlite3_sql(s) + " —" + steps);
    }
    return all.size();
  }

  void delete_page(const std::string& id) {
    exec("BEGIN IMMEDIATE");
    for (sqlite3_stmt* s : del_items_) run(s, {id});
    run(del_node_, {id});
    run(del_name_, {id});
    run(del_tag_rows_, {id});
    run(del_meta_rows_, {id});
    run(del_scope_, {id});
    exec("COMMIT");
  }
  void delete_table(const std::string& instance) {
    const std::string lower = table_dataset(instance) + "#", upper = table_dataset(instance) + "$";
    exec("BEGIN IMMEDIATE");
    run(del_instance_, {instance});
    run(del_range_, {lower, upper});
    exec("COMMIT");
  }
  // The pages this connection has written (to the write-ahead log) so far.
  std::int64_t pages_written() const { return cache_writes(db_); }
  static std::int64_t cache_writes(sqlite3* db) {
    int now = 0, high = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 0);
    return now;
  }
  // The pages and tables still in the file among those given.
  std::int64_t count(const char* sql) {
    sqlite3_stmt* s = nullptr;
    prep(s, sql);
    must(sqlite3_step(s) == SQLITE_ROW, sqlite3_errmsg(db_));
    const std::int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }

 private:
  void prep(sqlite3_stmt*& s, const std::string& sql) {
    must(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK, sqlite3_errmsg(db_));
  }
  void run(sqlite3_stmt* s, std::initializer_list<std::string_view> values) {
    int i = 0;
    for (std::string_view v : values)
      sqlite3_bind_text(s, ++i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    must(sqlite3_step(s) == SQLITE_DONE, sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }
  void exec(const char* sql) {
    must(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* del_node_ = nullptr;
  sqlite3_stmt* del_name_ = nullptr;
  sqlite3_stmt* del_tag_rows_ = nullptr;
  sqlite3_stmt* del_meta_rows_ = nullptr;
  std::vector<sqlite3_stmt*> del_items_;
  sqlite3_stmt* del_scope_ = nullptr;
  sqlite3_stmt* del_instance_ = nullptr;
  sqlite3_stmt* del_range_ = nullptr;
};

constexpr const char* kDeletedFrom[] = {"nodes",        "canvas_instances", "datasets", "dataset_rows",
                                        "search_index", "item_tags",        "item_meta"};

// A working copy of a made notebook, open in the App through the command channel and on the
// floor's own connection.
struct Notebook {
  bench::CommandApp app{"qs-bench-delete"};
  fs::path path;
  std::unique_ptr<Floor> floor;
  std::unique_ptr<Floor> judge;
  std::int64_t index_rows = 0;
  bool closed = false;

  Notebook(Shape shape, std::int64_t rows) {
    const std::string name = std::string(shape == Shape::Pages ? "pages-" : "cells-") + std::to_string(rows);
    const fs::path made = data_dir() / (name + "-v4.quillstow");
    if (!fs::exists(made / "bench-complete")) make(made, shape, rows);
    path = data_dir() / (name + "-run.quillstow");
    fs::remove_all(path);
    fs::copy(made, path, fs::copy_options::recursive);
    const auto opened = app.call("open_notebook", R"({"req":{"path":")" + path.string() + R"("}})");
    must(opened.ok, opened.json);
    // The open-time work (the check of the index and whatever it refills) runs in the background:
    // the deletes are timed once it has ended.
    {
      auto& slot = app.app->states().get<NotebookHandle>()->maintenance();
      for (;;) {
        {
          std::lock_guard lock(slot.mutex);
          if (!slot.running) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    floor = std::make_unique<Floor>(path / "notebook.db");
    judge = std::make_unique<Floor>(path / "notebook.db");
    std::printf("  the floor's %zu statements each go through an index (no SCAN in their query plans)\n",
                floor->check_plans());
    index_rows = judge->count("SELECT count(*) FROM search_index");
  }
  // The rows of every table a page delete removes from, counted on a connection of neither side.
  std::vector<std::int64_t> table_rows() {
    std::vector<std::int64_t> out;
    for (const char* table : kDeletedFrom)
      out.push_back(judge->count((std::string("SELECT count(*) FROM ") + table).c_str()));
    return out;
  }
  // The pages the App's own connection has written so far; none once it has closed the notebook.
  std::optional<std::int64_t> pages_written() {
    if (closed) return std::nullopt;
    std::int64_t n = 0;
    app.on_loop([&] {
      auto active = app.app->states().get<NotebookHandle>()->lock_active();
      auto guard = db::lock_connection(*active->database());
      n = Floor::cache_writes((*guard)->handle());
    });
    return n;
  }
  // The App lets the notebook go (as at the end of a run), so that another program may open it.
  void close_in_app() {
    app.on_loop([&] { notebook_state::record_shutdown(*app.app->states().get<NotebookHandle>(), {}); });
    closed = true;
  }
};

// The machine's load, as `uptime` gives it.
std::string load() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char buf[64] = {};
  if (f) {
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string out(buf);
  const std::size_t third = out.find(' ', out.find(' ', out.find(' ') + 1) + 1);
  return "load " + out.substr(0, third);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The processor time this process has used, in milliseconds. Both sides run in it (the floor on
// the calling thread, ours on the App's threads while the caller waits), and on a loaded machine the
// time other programs take from the shared processor is counted against neither.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A side's round: the median of its calls' times, by the clock and in processor time.
struct Median {
  double wall, cpu;
};

// One side's round: `warm` calls untimed, then `timed` calls timed one by one; their median.
Median round_median(const Counts& counts, int& next, const std::function<void(int)>& call,
                    const std::function<double()>& processor_ms) {
  for (int i = 0; i < counts.warm; ++i) call(next++);
  std::vector<double> times, cpu;
  times.reserve(static_cast<std::size_t>(counts.timed));
  for (int i = 0; i < counts.timed; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processor_ms();
    call(next++);
    times.push_back(ms_since(t0));
    cpu.push_back(processor_ms() - c0);
  }
  return {median(times), median(cpu)};
}

struct Row {
  std::string name;
  std::int64_t index_rows;
  double ours, floor;
  double ours_cpu, floor_cpu;
  std::optional<double> ours_pages;  // pages written per call, where ours runs in this process
  double floor_pages;
  double bare = 0;  // through the program: the median round trip of a line it answers itself
};

// Three rounds of ours then the floor; the median of each side's round medians.
// `ours_cpu_ms` is the processor time ours has used so far (by default this process's).
Row compare(Notebook& nb, const std::string& name, const Counts& counts, const std::function<void(int)>& ours,
            const std::function<void(int)>& floor, const std::function<double()>& ours_cpu_ms = cpu_ms) {
  std::vector<double> o, f, oc, fc;
  int next_ours = 0, next_floor = 0;
  const std::optional<std::int64_t> ours_pages0 = nb.pages_written();
  const std::int64_t floor_pages0 = nb.floor->pages_written();
  // What each side removed, table by table: the floor is a fair reference only when it removes
  // the same rows.
  std::vector<std::int64_t> ours_removed(std::size(kDeletedFrom)), floor_removed(std::size(kDeletedFrom));
  auto removed = [&](const std::vector<std::int64_t>& before, const std::vector<std::int64_t>& after,
                     std::vector<std::int64_t>& into) {
    for (std::size_t i = 0; i < into.size(); ++i) into[i] += before[i] - after[i];
  };
  for (int r = 0; r < kRounds; ++r) {
    const auto at_start = nb.table_rows();
    const Median ours_round = round_median(counts, next_ours, ours, ours_cpu_ms);
    const auto between = nb.table_rows();
    const Median floor_round = round_median(counts, next_floor, floor, cpu_ms);
    o.push_back(ours_round.wall);
    oc.push_back(ours_round.cpu);
    f.push_back(floor_round.wall);
    fc.push_back(floor_round.cpu);
    removed(at_start, between, ours_removed);
    removed(between, nb.table_rows(), floor_removed);
    std::printf("  %-28s round %d  ours %8.3f ms  floor %8.3f ms  (processor time %.3f / %.3f; %s)\n",
                name.c_str(), r + 1, o.back(), f.back(), oc.back(), fc.back(), load().c_str());
    std::fflush(stdout);
  }
  std::string rows_removed;
  for (std::size_t i = 0; i < ours_removed.size(); ++i) {
    if (ours_removed[i] == 0 && floor_removed[i] == 0) continue;
    rows_removed += std::string(rows_removed.empty() ? "" : ", ") + kDeletedFrom[i] + " " +
                    std::to_string(ours_removed[i]) + "/" + std::to_string(floor_removed[i]);
  }
  std::printf("  %-28s rows removed, ours/floor: %s\n", name.c_str(), rows_removed.c_str());
  must(ours_removed == floor_removed, name + ": the two sides removed different rows (" + rows_removed + ")");
  const double calls = counts.per_side();
  std::optional<double> ours_pages;
  if (const auto now = nb.pages_written(); now && ours_pages0)
    ours_pages = static_cast<double>(*now - *ours_pages0) / calls;
  return {name,       nb.index_rows,
          median(o),  median(f),
          median(oc), median(fc),
          ours_pages, static_cast<double>(nb.floor->pages_written() - floor_pages0) / calls};
}

void call_ok(Notebook& nb, const char* command, const std::string& args) {
  const auto answer = nb.app.call(command, args);
  must(answer.ok, std::string(command) + ": " + answer.json);
}

std::vector<Row> run_pages(Shape shape, std::int64_t rows, const std::string& label) {
  Notebook nb(shape, rows);
  std::vector<Row> out;
  out.push_back(compare(
      nb, "delete_node " + label, page_counts(shape),
      [&](int n) { call_ok(nb, "delete_node", R"({"req":{"node_id":")" + page_id('o', n) + R"("}})"); },
      [&](int n) { nb.floor->delete_page(page_id('b', n)); }));
  // The same as the window calls it: the program opens the notebook the App has let go.
  nb.close_in_app();
  {
    bench::InvokeChild program(nb.app.dir / "program-data");
    bench::InvokeChild::ok_json(
        program.call("open_notebook", R"({"req":{"path":")" + nb.path.string() + R"("}})"));
    std::vector<double> bare;
    for (int i = 0; i < 200; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      program.bare();
      bare.push_back(ms_since(t0));
    }
    Row row = compare(
        nb, "delete_node " + label + " program", page_counts(shape),
        [&](int n) {
          bench::InvokeChild::ok_json(
              program.call("delete_node", R"({"req":{"node_id":")" + page_id('q', n) + R"("}})"));
        },
        [&](int n) { nb.floor->delete_page(page_id('c', n)); }, [&] { return cpu_ms() + program.cpu_ms(); });
    row.bare = median(bare);
    out.push_back(std::move(row));
  }
  // Every page either side deleted is gone, with everything it held.
  const std::int64_t left = nb.floor->count(
      "SELECT (SELECT count(*) FROM nodes WHERE id LIKE 'v%') + "
      "(SELECT count(*) FROM canvas_instances WHERE page_id LIKE 'v%') + "
      "(SELECT count(*) FROM item_tags WHERE source_id LIKE 'v%' OR source_id LIKE 'n%') + "
      "(SELECT count(*) FROM search_index WHERE source_id LIKE 'v%' OR source_id LIKE 'node:v%' "
      "OR source_id LIKE 'instance:n%' OR scope LIKE 'v%')");
  must(left == 0, "deleted pages left rows behind");
  if (shape == Shape::Cells) {
    // Through the App again (the program has let the notebook go).
    const auto reopened = nb.app.call("open_notebook", R"({"req":{"path":")" + nb.path.string() + R"("}})");
    must(reopened.ok, reopened.json);
    nb.closed = false;
    out.push_back(compare(
        nb, "delete_instance 1,000 rows", kTableCounts,
        [&](int n) {
          call_ok(nb, "delete_instance", R"({"req":{"id":")" + table_instance('o', n) + R"("}})");
        },
        [&](int n) { nb.floor->delete_table(table_instance('b', n)); }));
  }
  return out;
}

}  // namespace

// With arguments, only the notebooks named (pages/10k, pages/100k, pages/1M, cells/1M).
int main(int argc, char** argv) {
  const std::vector<std::string> only(argv + 1, argv + argc);
  // Both sides on the one processor this starts on (every thread of ours and the floor's
  // connection, which runs on the caller's): the machine's processors differ in speed.
  if (const int cpu = ::sched_getcpu(); cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) std::printf("both sides on processor %d\n", cpu);
  }
  try {
    fs::create_directories(data_dir());
    std::vector<Row> rows;
    for (auto [shape, count, label] : {std::tuple{Shape::Pages, std::int64_t{10000}, "pages/10k"},
                                       std::tuple{Shape::Pages, std::int64_t{100000}, "pages/100k"},
                                       std::tuple{Shape::Pages, std::int64_t{1000000}, "pages/1M"},
                                       std::tuple{Shape::Cells, std::int64_t{1000000}, "cells/1M"}}) {
      if (!only.empty() && std::find(only.begin(), only.end(), label) == only.end()) continue;
      for (Row& r : run_pages(shape, count, label)) rows.push_back(std::move(r));
    }
    std::printf(
        "\ndelete, one at a time (ms per call, median of %d rounds): ours through the command channel, in "
        "this "
        "process and (\"program\") as the window calls it, / the floor (the fixed statements on the same "
        "file); "
        "goal: at most 2x, and flat in the notebook's size\n",
        kRounds);
    for (const Row& r : rows) {
      const double ratio = r.floor > 0 ? r.ours / r.floor : 0.0;
      std::printf("  %-36s index rows %9lld  ours %8.3f  floor %8.3f  ratio %5.2f%-7s", r.name.c_str(),
                  static_cast<long long>(r.index_rows), r.ours, r.floor, ratio, ratio > 2 ? " MISSED" : "");
      const double cpu_ratio = r.floor_cpu > 0 ? r.ours_cpu / r.floor_cpu : 0.0;
      std::printf(" | processor time: ours %8.3f  floor %8.3f  ratio %5.2f%-7s", r.ours_cpu, r.floor_cpu,
                  cpu_ratio, cpu_ratio > 2 ? " MISSED" : "");
      if (r.ours_pages)
        std::printf(" (pages written per call: ours %.1f, floor %.1f)\n", *r.ours_pages, r.floor_pages);
      else
        std::printf(" (the bare round trip %.3f)\n", r.bare);
    }
    // Flat in the notebook's size: ours grows no more than the floor does.
    auto find = [&](const std::string& name) -> const Row* {
      for (const Row& r : rows)
        if (r.name == name) return &r;
      return nullptr;
    };
    for (const char* way : {"", " program"}) {
      const Row* small = find(std::string("delete_node pages/10k") + way);
      const Row* large = find(std::string("delete_node pages/1M") + way);
      if (!small || !large) continue;
      std::printf("  from 10k to 1M index rows%s: ours %+.3f ms (x%.2f), floor %+.3f ms (x%.2f)\n", way,
                  large->ours - small->ours, large->ours / small->ours, large->floor - small->floor,
                  large->floor / small->floor);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_delete: %s\n", e.what());
    return 1;
  }
  return 0;
}
