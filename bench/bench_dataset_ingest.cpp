// Importing a 50,000-row, 20-column CSV file (under the 5 MiB import limit): the file read, ingested
// and stored as a dataset in a notebook database, as the import body does it, against the sqlite3
// shell's `.import` of the same file into a plain table. Prints the ratio of the two (ours /
// shell), and the floor: the database alone running the statements a dataset's rows must be
// stored with (ids and row texts made beforehand), which no work of ours can go below.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/memory_policy.hpp"
#include "base/uuid.hpp"
#include "canvas/file_import.hpp"
#include "command_app.hpp"
#include "datasets/cells.hpp"
#include "datasets/dataset_create.hpp"
#include "datasets/ingest.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "json/codec.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"
#include "search/extract.hpp"
#include "table_notebook.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

constexpr int kRows = 50000;
constexpr int kColumns = 20;

// Columns cycle through integers, decimals, words, booleans (one quoted), dates and quoted text
// with a delimiter inside; short enough that the file stays under the import limit.
fs::path csv_file() {
  static fs::path path = [] {
    fs::path p = bench::work_dir() / "table.csv";
    std::mt19937_64 rng(42);
    std::ostringstream out;
    for (int c = 0; c < kColumns; ++c) out << (c ? "," : "") << "column " << c;
    out << "\n";
    const char* words[] = {"ab", "cd", "efg", "hi", "jkl", "mn", "op", "qr\xC3\xA9"};
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        if (c) out << ",";
        std::uint64_t x = rng();
        switch (c % 10) {
          case 0:
          case 5:
            out << static_cast<std::int64_t>(x % 100);
            break;
          case 1:
          case 6:
            out << (x % 100) / 10.0;
            break;
          case 2:
          case 7:
            out << words[x % 8];
            break;
          case 3:
            out << ((x & 1) ? "\"true\"" : "false");
            break;
          case 8:
            out << ((x & 1) ? "TRUE" : "false");
            break;
          case 4:
            out << 2000 + x % 25 << "-0" << 1 + x % 9 << "-1" << x % 10;
            break;
          case 9:
            out << "\"" << words[x % 8] << "," << x % 10 << "\"";
            break;
        }
      }
      out << "\n";
    }
    if (out.str().size() > file_import::dataset_limit_bytes)
      throw std::runtime_error("table over the import limit: " + std::to_string(out.str().size()));
    std::ofstream(p, std::ios::binary) << out.str();
    return p;
  }();
  return path;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// CPU seconds (user + system) of this process or of its waited-for children, and each timed
// case's CPU milliseconds per iteration: the machine may be shared, so the CPU ratio is printed
// next to the wall-clock one.
double cpu_seconds(int who) {
  struct rusage u {};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
std::map<std::string, double> cpu_ms;

// A migrated notebook database with one `database` instance for the table.
struct Notebook : bench::TableNotebook {
  explicit Notebook(const fs::path& path) : TableNotebook(path, "database") {}
};

// One import of the file as the import body makes it, from reading the file to the stored table
// (the body's blob, instance and search index steps left out). To time the command body instead,
// this is the one call to replace.
std::string import_file(Notebook& nb, const fs::path& csv) {
  auto bytes = file_import::read_dataset_file(csv);
  if (!bytes) return "file not read";
  auto table = localdb::ingest::ingest_csv(*bytes, true);
  if (!table || table->rows.size() != kRows) return "ingest failed";
  auto g = db::lock_connection(nb.conn);
  auto rec = localdb::create_dataset(**g, nb.instance, table->shape, "csv", table->columns, table->rows);
  return rec ? std::string() : rec.error().message();
}

void BM_QuillstowIngestAndStore(benchmark::State& state) {
  const fs::path csv = csv_file();
  double cpu = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Notebook nb(bench::work_dir() / "notebook.db");
    state.ResumeTiming();
    const double before = cpu_seconds(RUSAGE_SELF);
    if (auto failed = import_file(nb, csv); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    cpu += cpu_seconds(RUSAGE_SELF) - before;
    ++n;
  }
  if (n) cpu_ms["ours"] = cpu * 1e3 / n;
}

// The `add_dataset` command as the page sends it after a drop, each time into a new notebook:
// file checks, ingest, blob, instance, table and its search index rows.
void BM_AddDatasetCommand(benchmark::State& state) {
  const fs::path csv = csv_file();
  std::unique_ptr<bench::CommandApp> app;  // the previous round's is closed while the clock stands
  for (auto _ : state) {
    state.PauseTiming();
    app.reset();
    app = std::make_unique<bench::CommandApp>("qs-bench-import");
    const auto opened =
        app->call("open_or_create_notebook",
                  R"({"req":{"path":")" + (app->dir / "Tables.quillstow").string() + R"("}})");
    const std::string root = opened.json.substr(std::string_view(R"({"root_nodes":[{"id":")").size(), 36);
    const auto page = app->call("insert_node", R"({"req":{"kind":"page","parent_id":")" + root +
                                                   R"(","name":"P","position":{"type":"append"}}})");
    if (!opened.ok || !page.ok) {
      state.SkipWithError((opened.json + page.json).substr(0, 200).c_str());
      break;
    }
    const std::string page_id = page.json.substr(std::string_view(R"({"id":")").size(), 36);
    app->on_loop([&] {
      WindowEvent drop;
      drop.kind = WindowEvent::Kind::drag_drop;
      drop.paths = {csv.string()};
      app->app->on_window_event(drop);
    });
    const std::string args = R"({"req":{"path":")" + csv.string() + R"(","page_id":")" + page_id +
                             R"(","x":0,"y":0,"width":400,"height":300,"z_index":0,"settings":"{}"}})";
    state.ResumeTiming();
    const auto added = app->call("add_dataset", args);
    if (!added.ok || added.json.find(R"("row_count":50000)") == std::string::npos) {
      state.SkipWithError(added.json.substr(0, 200).c_str());
      break;
    }
  }
}

// Ingest alone, for telling parsing from storing.
void BM_QuillstowIngestOnly(benchmark::State& state) {
  const std::string bytes = read_all(csv_file());
  for (auto _ : state) {
    auto table = localdb::ingest::ingest_csv(bytes, true);
    benchmark::DoNotOptimize(table);
  }
}

// Dataset creation alone, from an ingested table.
void BM_QuillstowStoreOnly(benchmark::State& state) {
  auto table = localdb::ingest::ingest_csv(read_all(csv_file()), true);
  for (auto _ : state) {
    state.PauseTiming();
    Notebook nb(bench::work_dir() / "notebook.db");
    state.ResumeTiming();
    auto g = db::lock_connection(nb.conn);
    auto rec = localdb::create_dataset(**g, nb.instance, "table", "csv", table->columns, table->rows);
    if (!rec) {
      state.SkipWithError(rec.error().message().c_str());
      break;
    }
  }
}

// The row statement alone (the one creation runs), straight on the SQLite C API, with the ids and
// the cells texts made before the clock starts: the database's own share of storing the rows,
// commit included.
void BM_RowStatementsOnly(benchmark::State& state) {
  auto table = localdb::ingest::ingest_csv(read_all(csv_file()), true);
  std::vector<std::string> ids, texts;
  for (const auto& row : table->rows) {
    ids.push_back(uuid::new_v7());
    texts.push_back(*localdb::json_text(row));  // as creation writes it
  }
  for (auto _ : state) {
    state.PauseTiming();
    Notebook nb(bench::work_dir() / "notebook.db");
    auto g = db::lock_connection(nb.conn);
    const std::string dataset_id = uuid::new_v7();
    bench::must((**g).execute(
        "INSERT INTO datasets(id, instance_id, shape, source_kind, row_count, schema_version, "
        "created_at, updated_at) VALUES (?1, ?2, 'table', 'csv', ?3, 1, unixepoch(), unixepoch())",
        dataset_id, nb.instance, ids.size()));
    sqlite3* h = (**g).handle();
    state.ResumeTiming();
    sqlite3_stmt* st = nullptr;
    bool ok =
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(h,
                           "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
                           "VALUES (?1, ?2, ?3, ?4, unixepoch(), unixepoch())",
                           -1, &st, nullptr) == SQLITE_OK;
    if (ok) sqlite3_bind_text(st, 2, dataset_id.data(), static_cast<int>(dataset_id.size()), SQLITE_STATIC);
    for (std::size_t i = 0; ok && i < ids.size(); ++i) {
      sqlite3_bind_text(st, 1, ids[i].data(), static_cast<int>(ids[i].size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(i));
      sqlite3_bind_text(st, 4, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
      ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(h));
      break;
    }
  }
}

// The index rows alone (the ones the command writes for the table), made before the clock
// starts and written straight with the SQLite C API in one transaction: staged in a temporary
// table, then inserted by one INSERT ... SELECT, the schema's triggers feeding both full-text
// indexes. This is the floor under the command's search indexing that no work of ours removes.
void BM_IndexStatementsOnly(benchmark::State& state) {
  auto table = localdb::ingest::ingest_csv(read_all(csv_file()), true);
  const std::string dataset_id = uuid::new_v7(), page_id = uuid::new_v7();
  std::vector<search::IndexRow> rows;
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    auto cells = json::parse(table->rows.text(i));
    const std::string row_id = uuid::new_v7();
    for (const auto& [key, value] : cells->as_object()) {
      auto cell = search::extract::dataset_cell(dataset_id, row_id, page_id, key, value);
      rows.insert(rows.end(), cell.begin(), cell.end());
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    Notebook nb(bench::work_dir() / "notebook.db");
    auto g = db::lock_connection(nb.conn);
    sqlite3* h = (**g).handle();
    state.ResumeTiming();
    sqlite3_stmt* st = nullptr;
    bool ok =
        sqlite3_exec(h, "BEGIN IMMEDIATE; CREATE TEMP TABLE staged(n INTEGER PRIMARY KEY, k, i, s, f, t)",
                     nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(h, "INSERT INTO staged(k, i, s, f, t) VALUES (?1, ?2, ?3, ?4, ?5)", -1, &st,
                           nullptr) == SQLITE_OK;
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
      int c = 0;
      for (const std::string* v :
           {&rows[i].source_kind, &rows[i].source_id, &rows[i].scope, &rows[i].field, &rows[i].text})
        sqlite3_bind_text(st, ++c, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
      ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(h,
                            "INSERT INTO search_index(source_kind, source_id, scope, field, text) "
                            "SELECT k, i, s, f, t FROM staged ORDER BY n; DROP TABLE staged; COMMIT",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(h));
      break;
    }
  }
}

// `sqlite3 new.db` with `.import --csv`, the whole process timed.
void BM_Sqlite3CliImport(benchmark::State& state) {
  const fs::path csv = csv_file();
  const fs::path db = bench::work_dir() / "cli.db";
  const std::string command =
      "sqlite3 -batch '" + db.string() + "' \".import --csv '" + csv.string() + "' t\"";
  double cpu = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(db);
    state.ResumeTiming();
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 .import failed");
      break;
    }
    cpu += cpu_seconds(RUSAGE_CHILDREN) - before;  // the shell and the sqlite3 it starts
    ++n;
  }
  if (n) cpu_ms["cli"] = cpu * 1e3 / n;
  if (sqlite3* h = nullptr; sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT count(*) FROM t", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) != kRows)
      state.SkipWithError("wrong row count");
    sqlite3_finalize(st);
    sqlite3_close(h);
  }
}

BENCHMARK(BM_QuillstowIngestAndStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AddDatasetCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_QuillstowIngestOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_QuillstowStoreOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RowStatementsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_IndexStatementsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sqlite3CliImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // As the program starts; QS_BENCH_DEFAULT_MALLOC=1 keeps glibc's own thresholds, for the
  // figures before the setting.
  const char* keep = std::getenv("QS_BENCH_DEFAULT_MALLOC");
  if (!(keep && *keep == '1')) (void)quillstow::memory_policy::apply();
  benchmark::Initialize(&argc, argv);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.ms.find("BM_QuillstowIngestAndStore");
  auto cli = reporter.ms.find("BM_Sqlite3CliImport");
  if (ours != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    std::printf("ingest+store %.1f ms, sqlite3 .import %.1f ms, ratio %.2f (goal: at most 2.6)\n",
                ours->second, cli->second, ours->second / cli->second);
    if (cpu_ms["cli"] > 0)
      std::printf("CPU (user+sys): ingest+store %.1f ms, sqlite3 .import %.1f ms, ratio %.2f\n",
                  cpu_ms["ours"], cpu_ms["cli"], cpu_ms["ours"] / cpu_ms["cli"]);
  }
  auto command = reporter.ms.find("BM_AddDatasetCommand");
  if (command != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    std::printf("add_dataset command %.1f ms, ratio %.2f to sqlite3 .import (goal: at most 3)\n",
                command->second, command->second / cli->second);
  }
  auto index = reporter.ms.find("BM_IndexStatementsOnly");
  if (index != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    std::printf("floor: the table's index rows written bare %.1f ms, ratio %.2f to sqlite3 .import",
                index->second, index->second / cli->second);
    if (command != reporter.ms.end())
      std::printf("; add_dataset / (floor + .import) %.2f", command->second / (index->second + cli->second));
    std::printf("\n");
  }
  auto rows = reporter.ms.find("BM_RowStatementsOnly");
  if (rows != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    std::printf(
        "floor: the row statements alone %.1f ms, ratio %.2f before any reading, ingest or id of ours\n",
        rows->second, rows->second / cli->second);
  }
  std::error_code ec;
  fs::remove_all(bench::work_dir(), ec);
  benchmark::Shutdown();
}
