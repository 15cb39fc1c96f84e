// Appending one row to a table, as the row-insert command's body does it (the row stored, then
// indexed for search), on a table of 10 rows and on one of 100,000 rows, each table indexed
// before the clock starts; beside it the row's INSERT run straight on SQLite. A form submission
// must cost the same whatever the table's length: the summary prints the 100,000 / 10 ratio
// (goal: at most 1.2) and each size's ratio to the plain INSERT.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/memory_policy.hpp"
#include "base/uuid.hpp"
#include "datasets/cells.hpp"
#include "datasets/dataset_create.hpp"
#include "datasets/dataset_edits.hpp"
#include "datasets/ingest.hpp"
#include "json/codec.hpp"
#include "notebook/db.hpp"
#include "search/canvas_upkeep.hpp"
#include "table_notebook.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

constexpr int kColumns = 8;

// A spreadsheet of `rows` rows of short words and numbers, stored and indexed as an import
// leaves it.
struct Sheet : bench::TableNotebook {
  std::string dataset_id;
  explicit Sheet(int rows)
      : TableNotebook(bench::work_dir() / ("sheet-" + std::to_string(rows) + ".db"), "spreadsheet") {
    std::ostringstream csv;
    for (int c = 0; c < kColumns; ++c) csv << (c ? "," : "") << "column " << c;
    csv << "\n";
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kColumns; ++c)
        csv << (c ? "," : "") << (c % 2 ? "word" + std::to_string(r % 97) : std::to_string(r * c));
      csv << "\n";
    }
    auto table = localdb::ingest::ingest_csv(csv.str(), true);
    if (!table) throw std::runtime_error("ingest failed");
    {
      auto g = db::lock_connection(conn);
      auto rec = localdb::create_dataset(**g, instance, table->shape, "csv", table->columns, table->rows);
      if (!rec) throw std::runtime_error(rec.error().message());
      dataset_id = rec->id;
    }
    search_index::index_dataset(conn, instance);
    auto g = db::lock_connection(conn);
    bench::must((*g)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
};

Sheet& sheet(int rows) {
  static std::map<int, std::unique_ptr<Sheet>> sheets;
  auto& s = sheets[rows];
  if (!s) s = std::make_unique<Sheet>(rows);
  return *s;
}

const json::Value& answer() {
  static const json::Value cells = *json::parse(
      R"({"c0":"42","c1":"submitted answer","c2":"7","c3":"yes","c4":"2026-12-14","c5":"x","c6":"1","c7":"done"})");
  return cells;
}

void BM_StoreAppendRow(benchmark::State& state) {
  Sheet& s = sheet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto row = [&] {
      auto g = db::lock_connection(s.conn);
      return localdb::append_row(**g, s.dataset_id, answer());
    }();
    if (!row) {
      state.SkipWithError(row.error().message().c_str());
      break;
    }
    search_index::index_dataset_row(s.conn, s.instance, *row);
  }
}

// What each append cost before only the new row was indexed: the row stored, then the whole
// table's index rows upserted again.
void BM_AppendRowReindexingTheTable(benchmark::State& state) {
  Sheet& s = sheet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    {
      auto g = db::lock_connection(s.conn);
      if (auto row = localdb::append_row(**g, s.dataset_id, answer()); !row) {
        state.SkipWithError(row.error().message().c_str());
        break;
      }
    }
    search_index::index_dataset(s.conn, s.instance);
  }
}

// The row stored without its index rows, for telling the two steps apart.
void BM_StoreAppendRowUnindexed(benchmark::State& state) {
  Sheet& s = sheet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto g = db::lock_connection(s.conn);
    if (auto row = localdb::append_row(**g, s.dataset_id, answer()); !row) {
      state.SkipWithError(row.error().message().c_str());
      break;
    }
  }
}

// The row's INSERT alone, prepared once, in its own transaction as the store's is.
void BM_SqliteAppendRow(benchmark::State& state) {
  Sheet& s = sheet(static_cast<int>(state.range(0)));
  auto g = db::lock_connection(s.conn);
  auto insert = (*g)->prepare(
      "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
      "VALUES (?1, ?2, (SELECT COALESCE(MAX(seq), -1) + 1 FROM dataset_rows WHERE dataset_id = ?2), ?3, "
      "unixepoch(), unixepoch())");
  const std::string text = *localdb::json_text(answer());
  for (auto _ : state) {
    insert->reset();
    bench::must(insert->bind_all(uuid::new_v7(), s.dataset_id, text));
    bench::must(insert->run());
  }
}

// The floor under the index step: the same eight index rows upserted by one statement straight
// on SQLite, prepared once, in a transaction of their own. The schema's triggers still feed both
// full-text indexes, whose segment merges grow with the index.
void BM_SqliteIndexRow(benchmark::State& state) {
  Sheet& s = sheet(static_cast<int>(state.range(0)));
  auto g = db::lock_connection(s.conn);
  std::string sql = "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ";
  for (int c = 0; c < kColumns; ++c) sql += c ? ", (?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?)";
  sql +=
      " ON CONFLICT(source_kind, source_id, field) DO UPDATE SET scope = excluded.scope, text = "
      "excluded.text";
  auto upsert = (*g)->prepare(sql);
  const auto& cells = answer().as_object();
  for (auto _ : state) {
    const std::string row = s.dataset_id + "#" + uuid::new_v7() + "#";
    bench::must((*g)->exec("BEGIN IMMEDIATE"));
    upsert->reset();
    int i = 0;
    for (const auto& [key, value] : cells) {
      bench::must(upsert->bind(++i, "dataset_cell"));
      bench::must(upsert->bind(++i, row + key));
      bench::must(upsert->bind(++i, "scope"));
      bench::must(upsert->bind(++i, "cell"));
      bench::must(upsert->bind(++i, value.as_string()));
    }
    bench::must(upsert->run());
    bench::must((*g)->exec("COMMIT"));
  }
}

BENCHMARK(BM_StoreAppendRow)
    ->Arg(10)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000);
BENCHMARK(BM_StoreAppendRowUnindexed)
    ->Arg(10)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000);
BENCHMARK(BM_AppendRowReindexingTheTable)
    ->Arg(10)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SqliteIndexRow)
    ->Arg(10)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000);
BENCHMARK(BM_SqliteAppendRow)
    ->Arg(10)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const auto slash = name.find('/');
      us[name.substr(0, slash)][std::stoi(name.substr(slash + 1))] =
          r.real_accumulated_time * 1e6 / static_cast<double>(r.iterations);
      cpu_us[name.substr(0, slash)][std::stoi(name.substr(slash + 1))] =
          r.cpu_accumulated_time * 1e6 / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, std::map<int, double>> us, cpu_us;
};

}  // namespace

int main(int argc, char** argv) {
  const char* keep = std::getenv("QS_BENCH_DEFAULT_MALLOC");
  if (!(keep && *keep == '1')) (void)memory_policy::apply();
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& store = reporter.us["BM_StoreAppendRow"];
  auto& plain = reporter.us["BM_SqliteAppendRow"];
  if (store.size() == 2 && plain.size() == 2) {
    std::printf(
        "\nappend_row: 10 rows %.1f us, 100,000 rows %.1f us, ratio %.2f (goal: at most 1.2); "
        "CPU ratio %.2f\n",
        store[10], store[100000], store[100000] / store[10],
        reporter.cpu_us["BM_StoreAppendRow"][100000] / reporter.cpu_us["BM_StoreAppendRow"][10]);
    std::printf("store / plain INSERT: %.1fx at 10 rows, %.1fx at 100,000 rows\n", store[10] / plain[10],
                store[100000] / plain[100000]);
  }
  auto& floor = reporter.us["BM_SqliteIndexRow"];
  if (floor.size() == 2)
    std::printf(
        "floor: the row's eight index rows upserted bare %.1f us at 10 rows, %.1f us at 100,000 rows, "
        "ratio %.2f (CPU %.2f)\n",
        floor[10], floor[100000], floor[100000] / floor[10],
        reporter.cpu_us["BM_SqliteIndexRow"][100000] / reporter.cpu_us["BM_SqliteIndexRow"][10]);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench::work_dir(), ec);
  return 0;
}
