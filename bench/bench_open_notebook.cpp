// Opening a notebook as at start-up: `open_notebook` then `check_notebook_health` with `quick`,
// both through the command channel and the dispatcher, on a notebook of 50,000 nodes and 20,000
// canvases whose search index is full, against the sqlite3 shell opening the same database file
// and running `PRAGMA quick_check`. Prints both times and the ratio (commands / shell).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/uuid.hpp"
#include "command_app.hpp"
#include "dispatch/notebook_state.hpp"
#include "dispatch/search_dispatch.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

constexpr int kRootPages = 99;
constexpr int kGroups = 499;
constexpr int kPagesPerGroup = 99;
// The root, its 99 pages, 499 groups and their pages: 1 + 99 + 499 + 499 * 99 = 50,000.
constexpr int kNodes = 1 + kRootPages + kGroups + kGroups * kPagesPerGroup;
static_assert(kNodes == 50000);
constexpr int kCanvases = 20000;

void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

// `harness` has to stay the first member: `bundle` and `app` are initialised from it, in the order
// of declaration.
struct Bench {
  bench::CommandApp harness{"qs-bench-open"};
  fs::path bundle = harness.dir / "Large.quillstow";
  std::unique_ptr<app::App>& app = harness.app;

  Bench() { fill(); }

  commands::Answer call(std::string name, std::string args) {
    return harness.call(std::move(name), std::move(args));
  }

  // Writes the rows by SQL, then has the index rebuilt from them. The inner block ends first,
  // letting go of the statements and then the connection's lock before the rebuild gets the same
  // handle.
  void fill() {
    auto& handle = *app->states().get<NotebookHandle>();
    fs::create_directories(bundle);
    auto opened = notebook_state::open_or_create(handle, *app->states().get<ValidatedBundleRegistry>(),
                                                 bundle.string(), true);
    if (!opened || opened->empty()) throw std::runtime_error("cannot create the notebook");
    const std::string root = opened->front().id;
    {
      auto active = notebook_state::lock_active(handle);
      auto g = db::lock_connection(*active->database());
      const sqlite::Database& db = **g;
      // One transaction covers the roughly 70,000 inserts, so SQLite commits once and not after
      // each row.
      must(db.exec("BEGIN IMMEDIATE"));
      // Positions are zero-padded text so that they sort as numbers do: 2 becomes '00000002',
      // before '00000010', where a bare '10' would sort ahead of '2'.
      auto node = db.prepare(
          "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, printf('%08d', ?5), 1000, 1000)");
      auto canvas = db.prepare(
          "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
          "schema_version, "
          "created_at, updated_at) VALUES (?1, ?2, 'rich_text', ?3, 0, 0, 10, 10, '{}', 1, 1000, 1000)");
      // Resetting first lets one prepared statement serve many rows: SQLite refuses new values on
      // a statement that has been stepped and not reset.
      auto run = [](sqlite::Result<sqlite::Statement>& s, const auto&... args) {
        s->reset();
        must(s->bind_all(args...));
        must(s->run());
      };
      const std::string blob(64, 'a');
      must(db.execute(
          "INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES (?1, 1, 1000, 1000)", blob));
      std::vector<std::string> pages;
      int seq = 0;
      for (int p = 0; p < kRootPages; ++p) {
        pages.push_back(uuid::new_v7());
        run(node, pages.back(), "page", root, "Page " + std::to_string(p), ++seq);
      }
      // A group goes in ahead of the pages that name it as parent. `seq` runs on across parents:
      // the root's pages take 1 to 99, the first group 100, its pages 101 to 199.
      for (int g2 = 0; g2 < kGroups; ++g2) {
        const std::string group = uuid::new_v7();
        run(node, group, "group", root, "Group " + std::to_string(g2), ++seq);
        for (int p = 0; p < kPagesPerGroup; ++p) {
          pages.push_back(uuid::new_v7());
          run(node, pages.back(), "page", group, "Page " + std::to_string(g2) + "." + std::to_string(p),
              ++seq);
        }
      }
      // With 99 + 499 * 99 = 49,500 pages, the first 20,000 get one canvas each; the modulo would
      // wrap only with more canvases than pages.
      for (int c = 0; c < kCanvases; ++c)
        run(canvas, uuid::new_v7(), pages[static_cast<std::size_t>(c) % pages.size()], blob);
      must(db.exec("COMMIT"));
    }
    // A notebook at start-up has its search index filled already.
    if (auto rebuilt = search_dispatch::rebuild_search_index(handle); !rebuilt)
      throw std::runtime_error(rebuilt.error());
    notebook_state::record_shutdown(handle, {true, 0, false});
  }
};

// Built on the first call, which each benchmark makes before its `state` loop, so the filling
// stays out of the measured time; later callers get the same notebook and App.
Bench& bench() {
  static Bench b;
  return b;
}

void BM_OpenThenQuickCheckCommands(benchmark::State& state) {
  Bench& b = bench();
  const std::string open_args = "{\"req\":{\"path\":\"" + b.bundle.string() + "\"}}";
  for (auto _ : state) {
    const auto opened = b.call("open_notebook", open_args);
    const auto checked = b.call("check_notebook_health", R"({"req":{"quick":true}})");
    // The health answer is compared as a whole string: a single finding, or an error in place of
    // the report, differs from it and stops the row.
    if (!opened.ok || checked.json != R"({"findings":[],"has_critical":false})") {
      state.SkipWithError((opened.json + " " + checked.json).c_str());
      return;
    }
  }
}

// The two halves alone, to show where the time goes.
void BM_OpenNotebookCommand(benchmark::State& state) {
  Bench& b = bench();
  const std::string open_args = "{\"req\":{\"path\":\"" + b.bundle.string() + "\"}}";
  for (auto _ : state) {
    if (!b.call("open_notebook", open_args).ok) {
      state.SkipWithError("open_notebook failed");
      return;
    }
  }
}

// Opens nothing itself: it checks the notebook left open by the benchmarks registered ahead of it,
// so it has to stay after them.
void BM_QuickCheckCommand(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    if (!b.call("check_notebook_health", R"({"req":{"quick":true}})").ok) {
      state.SkipWithError("check_notebook_health failed");
      return;
    }
  }
}

// The whole sqlite3 process is timed: starting, opening the file, the check.
void BM_Sqlite3QuickCheck(benchmark::State& state) {
  Bench& b = bench();
  const std::string command =
      "sqlite3 -batch '" + (b.bundle / "notebook.db").string() + "' 'PRAGMA quick_check' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 PRAGMA quick_check failed");
      return;
    }
  }
}

// Wall time, because work in a child process or on another thread is missing from the benchmark
// thread's processor time.
BENCHMARK(BM_OpenThenQuickCheckCommands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_OpenNotebookCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_QuickCheckCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Sqlite3QuickCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A filter on the command line can leave out either row; the ratio needs both, and a shell time
  // above zero to divide by.
  auto ours = reporter.ms.find("BM_OpenThenQuickCheckCommands");
  auto cli = reporter.ms.find("BM_Sqlite3QuickCheck");
  if (ours != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    std::printf(
        "%d nodes, %d canvases: open_notebook + quick check %.1f ms, sqlite3 quick_check %.1f ms, ratio "
        "%.2f\n",
        kNodes, kCanvases, ours->second, cli->second, ours->second / cli->second);
  }
  benchmark::Shutdown();
  // The App's runtime threads are joined by the Bench's destructor at exit.
}
