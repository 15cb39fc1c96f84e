// The node store on trees of 10,000 and 100,000 nodes: insert, move and list-children through
// the store, each beside the same statement run straight on SQLite (prepared once, no lock, no
// checks, no events). Per-operation times must not grow with the tree; the summary prints the
// 100,000 / 10,000 ratio of each, and the store / plain SQLite ratio at each size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/memory_policy.hpp"
#include "base/uuid.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "notebook/nodes.hpp"
#include "notebook/nodes_move.hpp"
#include "notebook/position_key.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

// Every group holds this many pages, so a listing costs the same in both trees.
constexpr int kPagesPerGroup = 100;

// `mkdtemp` replaces the X characters in place, so the string holds the real folder name
// afterwards. Both trees' databases live here until the end of `main`.
fs::path work_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qs-bench-nodes-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
  }();
  return dir;
}

// Turns a failed statement into an exception. Nothing here catches it, so a broken setup ends the
// program instead of giving a meaningless time.
void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

// A notebook: the root, `size / 100` groups under it and 100 pages in each, written in one
// transaction. The bench keeps what it needs to pick nodes and keys without asking the store.
struct Tree {
  NotebookConnection conn;
  std::string root;
  // `groups`, `pages` and `last_key` share one index: entry i of each describes the same group.
  // Benchmarks that change the tree must update them in step with the database.
  std::vector<std::string> groups;
  std::vector<std::vector<std::string>> pages;  // per group
  // The key given to the latest page appended to the group. The next key is derived from it, so
  // picking a position needs no query.
  std::vector<std::string> last_key;            // per group
  // The fixed seed makes the picks repeatable. The generator belongs to the tree, so each
  // benchmark continues the sequence where the previous one left it.
  std::mt19937_64 rng{7};

  // `size` counts the pages only: 10,000 gives 100 groups of 100 pages, and with the groups and
  // the root 10,101 rows.
  explicit Tree(int size) {
    const fs::path path = work_dir() / ("tree-" + std::to_string(size) + ".db");
    conn = *db::open_connection(path.string());
    if (!migrations::migrate_to_latest(conn)) throw std::runtime_error("migration failed");
    auto g = db::lock_connection(conn);
    const sqlite::Database& db = **g;
    // One transaction for all rows avoids a commit per row, which would make building the large
    // tree very slow.
    must(db.exec("BEGIN IMMEDIATE"));
    auto insert = db.prepare(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, unixepoch(), unixepoch())");
    auto add = [&](const std::string& id, const char* kind, const std::optional<std::string>& parent,
                   const std::string& key) {
      // SQLite refuses new bindings on a statement that has run and not been reset, so the reset
      // comes first.
      insert->reset();
      must(insert->bind_all(id, kind, parent, "node", key));
      must(insert->run());
    };
    root = uuid::new_v7();
    add(root, "notebook", std::nullopt, "80");
    std::string group_key = "80";
    const int group_count = size / kPagesPerGroup;
    for (int i = 0; i < group_count; ++i) {
      groups.push_back(uuid::new_v7());
      add(groups.back(), "group", root, group_key);
      group_key = *nodes::position_after(group_key);
      pages.emplace_back();
      // Keys order siblings only, so each group can start again from the same key.
      std::string page_key = "80";
      for (int j = 0; j < kPagesPerGroup; ++j) {
        pages.back().push_back(uuid::new_v7());
        add(pages.back().back(), "page", groups.back(), page_key);
        // The list grows by one on a group's first page; later pages overwrite that entry, which
        // ends as the key of the hundredth.
        last_key.resize(groups.size());
        last_key.back() = page_key;
        page_key = *nodes::position_after(page_key);
      }
    }
    must(db.exec("COMMIT"));
    // Moves the build's write-ahead log into the database file and empties it, so the measured
    // operations don't start with a huge log.
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }

  // The bounds are inclusive, hence the minus one. It needs at least one group, so a tree of at
  // least 100 pages.
  std::size_t any_group() { return std::uniform_int_distribution<std::size_t>(0, groups.size() - 1)(rng); }
};

// One tree per size, built once and shared by the benchmarks of that size.
Tree& tree(int size) {
  // A tree is built on the first request for its size. The benchmarks ask for it before their
  // timed loop, so building is never measured. Later benchmarks get the tree as earlier ones left
  // it.
  static std::map<int, std::unique_ptr<Tree>> trees;
  auto& t = trees[size];
  if (!t) t = std::make_unique<Tree>(size);
  return *t;
}

void BM_StoreInsert(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::size_t g = t.any_group();
    // The store chooses the position itself. The key it answers is recorded below, so that the
    // plain insert, which runs later on the same tree, continues after it.
    auto row =
        nodes::insert_node(t.conn, NewNode{NodeKind::Page, t.groups[g], "new page", node_position::Append{}});
    if (!row) {
      state.SkipWithError(row.error().message().c_str());
      break;
    }
    t.pages[g].push_back(row->id);
    t.last_key[g] = row->position;
  }
}

// The same row written with one prepared statement.
void BM_SqliteInsert(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)));
  // The lock is taken and the statement prepared once, outside the timed loop. Making the key and
  // the id stays inside it.
  auto g = db::lock_connection(t.conn);
  auto insert = (*g)->prepare(
      "INSERT INTO nodes(id, kind, parent_id, name, position, child_count, is_template, created_at, "
      "updated_at) "
      "VALUES (?1, 'page', ?2, 'new page', ?3, 0, 0, unixepoch(), unixepoch())");
  for (auto _ : state) {
    const std::size_t i = t.any_group();
    const std::string key = *nodes::position_after(t.last_key[i]);
    const std::string id = uuid::new_v7();
    insert->reset();
    must(insert->bind_all(id, t.groups[i], key));
    must(insert->run());
    t.pages[i].push_back(id);
    t.last_key[i] = key;
  }
}

void BM_StoreMove(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::size_t from = t.any_group(), to = t.any_group();
    if (t.pages[from].empty()) continue;
    // The id is copied because the list entry is popped below. `from` and `to` may be the same
    // group; the page then moves to the end of its own group, and the pop and push leave the list
    // correct.
    const std::string page = t.pages[from].back();
    const std::string key = *nodes::position_after(t.last_key[to]);
    auto moved = nodes::move_node(t.conn, page, t.groups[to], key);
    // A call that succeeds but reports no move also counts as a failure, since it would time work
    // that wasn't done.
    if (!moved || !moved->moved()) {
      state.SkipWithError("move failed");
      break;
    }
    t.pages[from].pop_back();
    t.pages[to].push_back(page);
    // The key of `from` is left as it is: it is still not below any remaining page's key, so keys
    // derived from it sort last.
    t.last_key[to] = key;
  }
}

void BM_SqliteMove(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)));
  auto g = db::lock_connection(t.conn);
  // Writes only the parent, the position and the time of the row, and reads nothing first. This is
  // the floor the store's move is compared with.
  auto update =
      (*g)->prepare("UPDATE nodes SET parent_id = ?1, position = ?2, updated_at = unixepoch() WHERE id = ?3");
  for (auto _ : state) {
    const std::size_t from = t.any_group(), to = t.any_group();
    if (t.pages[from].empty()) continue;
    const std::string page = t.pages[from].back();
    const std::string key = *nodes::position_after(t.last_key[to]);
    update->reset();
    must(update->bind_all(t.groups[to], key, page));
    must(update->run());
    t.pages[from].pop_back();
    t.pages[to].push_back(page);
    t.last_key[to] = key;
  }
}

void BM_StoreListChildren(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    auto children = nodes::list_children(t.conn, t.groups[t.any_group()]);
    if (!children) {
      state.SkipWithError(children.error().message().c_str());
      break;
    }
    rows += children->size();
  }
  // Averaged per iteration, so it should show 100 for both sizes; another number means the
  // listings aren't comparable.
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_SqliteListChildren(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)));
  auto g = db::lock_connection(t.conn);
  auto select = (*g)->prepare(
      "SELECT id, kind, parent_id, name, position, child_count, is_template, created_at, updated_at, "
      "is_archived, "
      "settings FROM nodes WHERE parent_id = ?1 ORDER BY position ASC");
  std::size_t rows = 0;
  for (auto _ : state) {
    select->reset();
    must(select->bind(1, t.groups[t.any_group()]));
    // Stepping through to the end makes SQLite produce each row. Only the id is copied out, and
    // `DoNotOptimize` keeps that copy from being dropped.
    while (select->step().value()) {
      benchmark::DoNotOptimize(select->column<std::string>(0));
      ++rows;
    }
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

// Listing first, so that both trees still have 100 pages in every group when it runs.
BENCHMARK(BM_StoreListChildren)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteListChildren)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The count is fixed so that both trees, and both sides, undergo the same 3,000 moves. A count
// chosen by the library could differ with speed and change the trees unequally.
BENCHMARK(BM_StoreMove)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(3000);
BENCHMARK(BM_SqliteMove)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(3000);
// Inserts come last because they grow the trees: the two benchmarks add 6,000 pages to each,
// taking the small one from 10,000 to 16,000.
BENCHMARK(BM_StoreInsert)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(3000);
BENCHMARK(BM_SqliteInsert)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(3000);

// Keeps each run's mean real time per iteration, keyed by benchmark and tree size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // A run that was skipped with an error may have no iterations, and the division below would
      // fail.
      if (r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const auto slash = name.find('/');
      const std::string base = name.substr(0, slash);
      // The name looks like BM_StoreMove/10000/iterations:3000/real_time. `stoi` stops at the
      // second slash and yields 10000. A benchmark registered without an argument has no number
      // here and would throw.
      const int size = std::stoi(name.substr(slash + 1));
      // The accumulated time is in seconds for all iterations: 0.03 s over 3,000 iterations gives
      // 10 us.
      us[base][size] = r.real_accumulated_time * 1e6 / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, std::map<int, double>> us;
};

}  // namespace

int main(int argc, char** argv) {
  // As the program starts; QS_BENCH_DEFAULT_MALLOC=1 keeps glibc's own thresholds, for the
  // figures before the setting.
  const char* keep = std::getenv("QS_BENCH_DEFAULT_MALLOC");
  // Applied before the library starts and before any tree is built, so that all the measured
  // allocations happen under the same setting.
  if (!(keep && *keep == '1')) (void)quillstow::memory_policy::apply();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-14s %12s %12s %10s   %s\n", "operation", "10k nodes", "100k nodes", "100k/10k",
              "store / plain SQLite (10k, 100k)");
  for (const char* op : {"Insert", "Move", "ListChildren"}) {
    auto store = reporter.us.find(std::string("BM_Store") + op);
    auto plain = reporter.us.find(std::string("BM_Sqlite") + op);
    // A filter on the command line can leave out an operation or a size. Checking for both sizes
    // first keeps `operator[]` from adding a zero entry.
    if (store == reporter.us.end() || store->second.size() < 2) continue;
    const double small = store->second[10000], large = store->second[100000];
    // The last figure is the growth: 12 us and 15 us print 1.25x, and a value near 1 means the
    // cost doesn't depend on the tree size.
    std::printf("%-14s %9.1f us %9.1f us %9.2fx", op, small, large, large / small);
    if (plain != reporter.us.end() && plain->second.size() == 2)
      std::printf("   %.1fx, %.1fx", small / plain->second[10000], large / plain->second[100000]);
    std::printf("\n");
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
