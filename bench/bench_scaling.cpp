// How the everyday operations grow with a notebook: opening it with its quick check, listing a
// group of 10,000 pages and ranked search, over notebooks of 10,000, 100,000 and 1,000,000 nodes,
// each beside its outside reference in the same run:
//   open      `open_notebook` + `check_notebook_health` quick through the command channel, against
//             the sqlite3 shell running `PRAGMA quick_check` on the same file;
//   listing   `get_children` of the 10,000-page group through the command channel, against the
//             sqlite3 shell printing the same rows with -json;
//   search    `search_query` (limit 200) for a word found in 1,000 pages at every size ("harbour":
//             the same work whatever the size) and for a word in every page ("page": work that
//             grows with the notebook), against the same FTS5 query run bare: the matching rows
//             ordered by bm25, the first 200 with their snippets (every matching row is scored,
//             as the order by score needs).
// Each row prints the time per size, the reference and the ratio, and how the time grew from one
// size to the next against how the work grew.
//
// The notebooks are made once and kept in the build folder (bench_scaling_data/; delete it to make
// them again). They are created by our own `open_or_create_notebook`; the nodes are then written
// by bulk SQL into the store's own tables (the triggers keep child counts as for any insert), and
// their index rows likewise: one row ('node', id, the notebook's id, 'name', name) per node, which
// is what the node indexer writes for a node in a notebook (the 10,000-node notebook's rows are
// checked against a rebuild by our own indexer when it is made). The store's insert would take
// hours at a million nodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "command_app.hpp"
#include "dispatch/notebook_state.hpp"
#include "dispatch/search_dispatch.hpp"
#include "dispatch/search_dispatch_query.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

const std::int64_t kSizes[] = {10000, 100000, 1000000};
constexpr std::int64_t kBigGroup = 10000;
constexpr std::int64_t kHarbour = 1000;

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
void must(const sqlite::Result<void>& r) { must(r.has_value(), r ? "" : r.error().message); }

fs::path data_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "bench_scaling_data"; }

// Root, the group "Big" with 10,000 pages, then groups of 1,000 pages up to `size` nodes. Every
// page's name holds "Page"; the first 1,000 pages of "Big" also hold "harbour".
void fill(const sqlite::Database& db, const std::string& root, std::int64_t size) {
  must(db.exec("BEGIN IMMEDIATE"));
  must(db.execute(
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
      "('b0000000-0000-4000-8000-000000000000', 'group', ?1, 'Big', printf('%x80', 4096), 1000, 1000)",
      root));
  must(
      db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                 "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?1) "
                 "SELECT printf('b0000000-0000-4000-8000-%012x', i + 1), 'page', "
                 "'b0000000-0000-4000-8000-000000000000', CASE WHEN i < ?2 THEN 'Page ' || i || ' harbour' "
                 "ELSE 'Page ' || i END, "
                 "printf('%x80', i + 4096), 1000, 1000 FROM c",
                 kBigGroup, kHarbour));
  const std::int64_t rest = std::max<std::int64_t>(0, size - 2 - kBigGroup);
  const std::int64_t groups = (rest + 1000) / 1001;
  must(db.execute(
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(g) AS (SELECT 0 WHERE ?1 > 0 UNION ALL SELECT g + 1 FROM c WHERE g + 1 < ?1) "
      "SELECT printf('g0000000-0000-4000-8000-%012x', g), 'group', ?2, 'Group ' || g, "
      "printf('%x80', g + 8192), 1000, 1000 FROM c",
      groups, root));
  const std::int64_t pages = rest - groups;
  must(db.execute(
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 0 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?1) "
      "SELECT printf('p0000000-0000-4000-8000-%012x', i), 'page', "
      "printf('g0000000-0000-4000-8000-%012x', i / 1000), "
      "'Page ' || (i + ?2), printf('%x80', i % 1000 + 4096), 1000, 1000 FROM c",
      pages, kBigGroup));
  must(
      db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                 "SELECT 'node', id, ?1, 'name', name FROM nodes ORDER BY id",
                 root));
  must(db.exec("COMMIT"));
}

struct Notebook {
  std::int64_t size = 0;
  fs::path path;
  std::string big;
};

void make(const Notebook& nb) {
  std::printf("making the notebook of %lld nodes in %s ...\n", static_cast<long long>(nb.size),
              nb.path.c_str());
  std::fflush(stdout);
  fs::remove_all(nb.path);
  ValidatedBundleRegistry registry;
  NotebookHandle handle(registry);
  auto roots = notebook_state::open_or_create_notebook(handle, registry, nb.path.string());
  must(roots.has_value(), roots ? "" : roots.error());
  {
    auto active = handle.lock_active();
    auto guard = db::lock_connection(*active->database());
    must(guard.has_value(), "lock");
    const sqlite::Database& db = **guard;
    must(db.exec("DELETE FROM search_index"));
    fill(db, roots->front().id, nb.size);
    if (nb.size <= 10000) {
      // Our own indexer must write exactly the bulk rows.
      must(db.exec(
          "CREATE TEMP TABLE bulk AS SELECT source_kind, source_id, scope, field, text FROM search_index"));
    }
  }
  if (nb.size <= 10000) {
    auto rebuilt = search_dispatch::rebuild_search_index(handle);
    must(rebuilt.has_value(), rebuilt ? "" : rebuilt.error());
    auto active = handle.lock_active();
    auto guard = db::lock_connection(*active->database());
    const sqlite::Database& db = **guard;
    const auto differ = db.query_value<std::int64_t>(
        "SELECT count(*) FROM (SELECT source_kind, source_id, scope, field, text FROM search_index EXCEPT "
        "SELECT * FROM "
        "temp.bulk UNION ALL SELECT * FROM temp.bulk EXCEPT SELECT source_kind, source_id, scope, field, "
        "text FROM "
        "search_index)");
    must(differ.has_value() && *differ == 0, "the bulk index rows differ from the indexer's");
    must(db.exec("DROP TABLE temp.bulk"));
  }
  {
    auto active = handle.lock_active();
    auto guard = db::lock_connection(*active->database());
    must((**guard).exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  notebook_state::record_shutdown(handle, {true, 0, false});
  std::FILE* done = std::fopen((nb.path / "bench-complete").c_str(), "w");
  if (done) std::fclose(done);
}

struct App {
  bench::CommandApp app{"qs-bench-scaling"};
  std::int64_t open_size = 0;
  NotebookHandle& handle() { return *app.app->states().get<NotebookHandle>(); }
};
App& app() {
  static App a;
  return a;
}

Notebook& notebook(std::int64_t size) {
  static std::map<std::int64_t, Notebook> made;
  Notebook& nb = made[size];
  if (nb.size) return nb;
  nb.size = size;
  nb.path = data_dir() / ("notebook-" + std::to_string(size) + ".quillstow");
  nb.big = "b0000000-0000-4000-8000-000000000000";
  if (!fs::exists(nb.path / "bench-complete")) make(nb);
  return nb;
}

// Makes `size` the open notebook of the App (opening it if another one is open).
void open(std::int64_t size) {
  App& a = app();
  if (a.open_size == size) return;
  const auto opened =
      a.app.call("open_notebook", R"({"req":{"path":")" + notebook(size).path.string() + R"("}})");
  must(opened.ok, opened.json);
  a.open_size = size;
}

std::string key(const char* what, std::int64_t size) {
  return std::string(what) + "/" + std::to_string(size);
}

void sh(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void register_size(std::int64_t size) {
  const std::string db = (notebook(size).path / "notebook.db").string();
  benchmark::RegisterBenchmark(
      key("open", size).c_str(),
      [size](benchmark::State& state) {
        App& a = app();
        const std::string args = R"({"req":{"path":")" + notebook(size).path.string() + R"("}})";
        for (auto _ : state) {
          const auto opened = a.app.call("open_notebook", args);
          const auto checked = a.app.call("check_notebook_health", R"({"req":{"quick":true}})");
          if (!opened.ok || checked.json != R"({"findings":[],"has_critical":false})") {
            state.SkipWithError((opened.json + " " + checked.json).c_str());
            return;
          }
          a.open_size = size;
        }
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark(key("open-sqlite3", size).c_str(),
                               [db](benchmark::State& state) {
                                 for (auto _ : state)
                                   sh(state, "sqlite3 -batch '" + db + "' 'PRAGMA quick_check' >/dev/null");
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);

  benchmark::RegisterBenchmark(key("listing", size).c_str(),
                               [size](benchmark::State& state) {
                                 open(size);
                                 const std::string args =
                                     R"({"req":{"parent_id":")" + notebook(size).big + R"("}})";
                                 for (auto _ : state) {
                                   const auto answer = app().app.call("get_children", args);
                                   if (!answer.ok || answer.json.size() < kBigGroup * 100) {
                                     state.SkipWithError(answer.json.substr(0, 200).c_str());
                                     return;
                                   }
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20);
  benchmark::RegisterBenchmark(
      key("listing-sqlite3", size).c_str(),
      [db, size](benchmark::State& state) {
        const std::string command =
            "sqlite3 -json '" + db +
            "' \"SELECT id, kind, parent_id, name, position, child_count, is_template = 1 AS is_template, "
            "is_archived = 1 AS is_archived, settings, created_at, updated_at FROM nodes WHERE parent_id = "
            "'" +
            notebook(size).big + "' ORDER BY position\" >/dev/null";
        for (auto _ : state) sh(state, command);
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20);

  for (const char* word : {"harbour", "page"}) {
    const std::string w = word;
    benchmark::RegisterBenchmark(key(("search-" + w).c_str(), size).c_str(),
                                 [size, w](benchmark::State& state) {
                                   open(size);
                                   command_dto::SearchQueryRequest req{search::leaf::Text{w, false}, 200, 0};
                                   (void)search_dispatch::search_query(app().handle(), req);
                                   std::size_t hits = 0;
                                   for (auto _ : state) {
                                     auto reply = search_dispatch::search_query(app().handle(), req);
                                     if (!reply) {
                                       state.SkipWithError(reply.error().c_str());
                                       return;
                                     }
                                     hits = reply->hits.size();
                                   }
                                   state.counters["hits"] = static_cast<double>(hits);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(
        key(("search-" + w + "-fts").c_str(), size).c_str(),
        [size, w](benchmark::State& state) {
          open(size);
          auto active = app().handle().lock_active();
          auto guard = db::lock_connection(*active->database());
          auto stmt = (**guard).prepare(
              "SELECT rowid, snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM "
              "search_index_fts WHERE search_index_fts MATCH ?1 "
              "ORDER BY bm25(search_index_fts) LIMIT 200");
          const std::string match = "\"" + w + "\"";
          for (auto _ : state) {
            stmt->reset();
            must(stmt->bind(1, match));
            while (*stmt->step()) {
            }
          }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::create_directories(data_dir());
  try {
    for (std::int64_t size : kSizes) notebook(size);
    for (std::int64_t size : kSizes) register_size(size);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scaling: %s\n", e.what());
    return 1;
  }
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ms = [&](const std::string& name) {
    auto it = reporter.ms.find(name);
    return it == reporter.ms.end() ? 0.0 : it->second;
  };
  struct Row {
    const char* what;
    const char* reference;
    bool work_grows;  // the work grows with the notebook (else it is the same at every size)
  };
  const Row rows[] = {{"open", "open-sqlite3", true},
                      {"listing", "listing-sqlite3", false},
                      {"search-harbour", "search-harbour-fts", false},
                      {"search-page", "search-page-fts", true}};
  std::printf("\nscaling (ms): ours, reference, ratio; growth from the size before (ours / reference)\n");
  for (const Row& r : rows) {
    std::printf("%s (reference: %s; the work %s):\n", r.what, r.reference,
                r.work_grows ? "grows with the notebook" : "is the same at every size");
    double before = 0, before_ref = 0;
    for (std::int64_t size : kSizes) {
      const double ours = ms(key(r.what, size)), ref = ms(key(r.reference, size));
      if (ours <= 0) continue;
      std::printf("  %8lld nodes: %9.2f  %9.2f  ratio %6.2f", static_cast<long long>(size), ours, ref,
                  ref > 0 ? ours / ref : 0.0);
      if (before > 0 && before_ref > 0) std::printf("   grew x%.2f / x%.2f", ours / before, ref / before_ref);
      std::printf("\n");
      before = ours;
      before_ref = ref;
    }
  }
  benchmark::Shutdown();
}
