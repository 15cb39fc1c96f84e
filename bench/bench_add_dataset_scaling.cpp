// Storing and indexing a table (the store side of `add_dataset`: ingest, table rows, search index
// rows) in notebooks of 10,000, 100,000 and 1,000,000 nodes whose names are all indexed. The table
// is the same each time (5,000 rows of 20 columns), so the time must not grow with the notebook:
// the summary prints each size's time and its ratio to the 10,000-node one, beside the
// `sqlite3 .import` of the same file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/memory_policy.hpp"
#include "base/uuid.hpp"
#include "datasets/dataset_create.hpp"
#include "datasets/ingest.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "notebook/nodes_position.hpp"
#include "notebook/position_key.hpp"
#include "search/canvas_upkeep.hpp"
#include "table_notebook.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

// The ingest check in BM_StoreAndIndexTable compares against this count. csv_text writes 5,001
// lines, so the header line must not come back as a row.
constexpr int kRows = 5000;
constexpr int kColumns = 20;
// Each group takes 100 nodes: itself and 99 pages. A size of 10,000 gives 100 groups, so 10,000
// nodes plus the root. A size below 100 would make no group and leave no page for the tables.
constexpr int kPagesPerGroup = 100;

// Built once from a fixed seed and then shared, so each notebook size and the sqlite3 import read
// the same bytes.
const std::string& csv_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    std::ostringstream out;
    for (int c = 0; c < kColumns; ++c) out << (c ? "," : "") << "column " << c;
    out << "\n";
    const char* words[] = {"ab", "cd", "efg", "hi", "jkl", "mn", "op", "qr\xC3\xA9"};
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        // One draw fills one cell, and the column number picks the form. With x = 1234, column 0
        // holds "234", column 1 holds "efg" (1234 % 8 = 2) and column 2 holds "efg 34". No form
        // contains a comma or a quote, so the cells need no CSV quoting.
        const std::uint64_t x = rng();
        out << (c ? "," : "");
        if (c % 3 == 0)
          out << x % 1000;
        else
          out << words[x % 8] << (c % 3 == 1 ? "" : " " + std::to_string(x % 50));
      }
      out << "\n";
    }
    return out.str();
  }();
  return text;
}

// A notebook of `size` nodes (a root, groups of 100 pages), every name indexed as the index
// keeps node names, and one page that receives the tables.
struct Notebook {
  NotebookConnection conn;
  // root is also the scope of the indexed names. page is overwritten for each page added and ends
  // as the last one, which new_instance then uses.
  std::string root, page;

  explicit Notebook(int size) {
    const fs::path path = bench::work_dir() / ("notebook-" + std::to_string(size) + ".db");
    conn = *db::open_connection(path.string());
    if (!migrations::migrate_to_latest(conn)) throw std::runtime_error("migration failed");
    auto g = db::lock_connection(conn);
    const sqlite::Database& db = **g;
    // One transaction around the whole fill, since SQLite would otherwise commit each of up to a
    // million inserts on its own.
    bench::must(db.exec("BEGIN IMMEDIATE"));
    auto insert = db.prepare(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, unixepoch(), unixepoch())");
    auto add = [&](const std::string& id, const char* kind, const std::optional<std::string>& parent,
                   const std::string& name, const std::string& key) {
      // SQLite refuses new bindings on a statement that has run and was not reset, so the reset
      // comes first.
      insert->reset();
      bench::must(insert->bind_all(id, kind, parent, name, key));
      bench::must(insert->run());
    };
    root = uuid::new_v7();
    add(root, "notebook", std::nullopt, "Notebook", "80");
    // Appended keys would pass the length cap after about 8,000 sections: these are spaced.
    const auto group_keys = nodes::respaced_positions(static_cast<std::size_t>(size / kPagesPerGroup));
    for (int i = 0; i < size / kPagesPerGroup; ++i) {
      const std::string group = uuid::new_v7();
      add(group, "group", root, "Section " + std::to_string(i), group_keys[static_cast<std::size_t>(i)]);
      // Page keys start again at "80" in each group, so a chain of position_after calls covers
      // just 99 siblings and never runs on through the notebook.
      std::string page_key = "80";
      for (int j = 0; j < kPagesPerGroup - 1; ++j) {
        page = uuid::new_v7();
        add(page, "page", group, "Page " + std::to_string(i) + " " + std::to_string(j), page_key);
        page_key = *nodes::position_after(page_key);
      }
    }
    // Runs inside the same transaction, so it sees the nodes just inserted, and gives each of
    // them, the root included, one name row.
    bench::must(
        db.execute("INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                   "SELECT 'node', id, ?1, 'name', name FROM nodes",
                   root));
    // The row that the source_hash of every instance from new_instance names; both spell the hash
    // as 64 times 'b'.
    bench::must(
        db.execute("INSERT INTO blobs(hash, size_bytes, refcount, created_at, updated_at) "
                   "VALUES (?1, 1, 0, unixepoch(), unixepoch())",
                   std::string(64, 'b')));
    bench::must(db.exec("COMMIT"));
    // Has to follow the COMMIT, as SQLite cannot checkpoint inside an open write transaction. It
    // empties the write-ahead log so that the timed part does not start with the fill's pages in
    // it.
    bench::must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }

  // Gives each iteration an instance of its own to hang its table on. The lock is released on
  // return, before the timed part takes it again.
  std::string new_instance() {
    const std::string id = uuid::new_v7();
    auto g = db::lock_connection(conn);
    bench::must(
        (*g)->execute("INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, "
                      "schema_version, created_at, updated_at) VALUES (?1, ?2, 'database', ?3, 0, 0, 10, 10, "
                      "1, unixepoch(), unixepoch())",
                      id, page, std::string(64, 'b')));
    return id;
  }
};

// Builds a notebook the first time its size is asked for and keeps it until the process ends. If
// the constructor throws, the map entry stays null and the next call tries again.
Notebook& notebook(int size) {
  static std::map<int, std::unique_ptr<Notebook>> all;
  auto& n = all[size];
  if (!n) n = std::make_unique<Notebook>(size);
  return *n;
}

void BM_StoreAndIndexTable(benchmark::State& state) {
  Notebook& nb = notebook(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string instance = nb.new_instance();
    state.ResumeTiming();
    auto table = localdb::ingest::ingest_csv(csv_text(), true);
    if (!table || table->rows.size() != kRows) {
      state.SkipWithError("ingest failed");
      break;
    }
    {
      // This block ends the lock before index_dataset, which is handed the connection and not the
      // locked database.
      auto g = db::lock_connection(nb.conn);
      auto rec = localdb::create_dataset(**g, instance, table->shape, "csv", table->columns, table->rows);
      if (!rec) {
        state.SkipWithError(rec.error().message().c_str());
        break;
      }
    }
    search_index::index_dataset(nb.conn, instance);
  }
}

void BM_Sqlite3CliImport(benchmark::State& state) {
  const fs::path csv = bench::work_dir() / "table.csv";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before sqlite3 reads it.
  std::ofstream(csv, std::ios::binary) << csv_text();
  const fs::path db = bench::work_dir() / "cli.db";
  const std::string command =
      "sqlite3 -batch '" + db.string() + "' \".import --csv '" + csv.string() + "' t\"";
  for (auto _ : state) {
    state.PauseTiming();
    // Without this the second import would find table t already there and append to it, header
    // line included.
    fs::remove(db);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 .import failed");
      break;
    }
  }
}

// The argument, the iteration count and UseRealTime all become part of the reported name, such as
// "BM_StoreAndIndexTable/10000/iterations:3/real_time". main looks results up by that text, so a
// change here must be made there too.
BENCHMARK(BM_StoreAndIndexTable)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Sqlite3CliImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.iterations == 0) continue;
      // The accumulated time is in seconds over all iterations: 0.6 s over 3 iterations is stored
      // as 200 ms.
      ms[r.benchmark_name()] = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
      cpu_ms[r.benchmark_name()] = r.cpu_accumulated_time * 1e3 / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, double> ms, cpu_ms;
};

}  // namespace

int main(int argc, char** argv) {
  const char* keep = std::getenv("QS_BENCH_DEFAULT_MALLOC");
  if (!(keep && *keep == '1')) (void)memory_policy::apply();
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A case left out by a filter has no entry, and operator[] then yields 0. The checks below use
  // that to skip its line or its ratio.
  const double cli = reporter.ms["BM_Sqlite3CliImport/iterations:5/real_time"];
  const double base = reporter.ms["BM_StoreAndIndexTable/10000/iterations:3/real_time"];
  const double cpu_base = reporter.cpu_ms["BM_StoreAndIndexTable/10000/iterations:3/real_time"];
  std::printf("\nadd_dataset (store and index, %d x %d) by notebook size:\n", kRows, kColumns);
  for (int size : {10000, 100000, 1000000}) {
    const double t = reporter.ms["BM_StoreAndIndexTable/" + std::to_string(size) + "/iterations:3/real_time"];
    if (t <= 0) continue;
    const double cpu =
        reporter.cpu_ms["BM_StoreAndIndexTable/" + std::to_string(size) + "/iterations:3/real_time"];
    std::printf("  %8d nodes %9.1f ms   %.2fx the 10k-node time (CPU %.2fx)", size, t,
                base > 0 ? t / base : 0.0, cpu_base > 0 ? cpu / cpu_base : 0.0);
    if (cli > 0) std::printf("   %.1fx sqlite3 .import (%.1f ms)", t / cli, cli);
    std::printf("\n");
  }
  benchmark::Shutdown();
  std::error_code ec;
  // The notebooks are static and still open here; on Linux their files can be unlinked all the
  // same. The error code keeps a failed removal from throwing.
  fs::remove_all(bench::work_dir(), ec);
  return 0;
}
