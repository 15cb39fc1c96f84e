// Listing a 50,000-row editable table of 8 columns sorted descending by a text column, as the
// listing body reads it (the dataset of the instance, its columns, its rows in that order cut to
// the first 1,000), against the sqlite3 shell running the same ordered query with `LIMIT 1000`
// on the same file, process start included. Prints the ratio (ours / shell).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "datasets/dataset_create.hpp"
#include "datasets/dataset_reads.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"
#include "table_notebook.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

constexpr int kRows = 50000;
constexpr int kColumns = 8;
constexpr std::size_t kListed = 1000;   // what the listing sends
constexpr const char* kSortKey = "c2";  // a text column

struct Table : bench::TableNotebook {
  fs::path path = bench::work_dir() / "notebook.db";
  std::string dataset_id;

  Table() : TableNotebook(bench::work_dir() / "notebook.db", "spreadsheet") {
    auto g = db::lock_connection(conn);
    std::vector<localdb::NewColumn> columns;
    for (int c = 0; c < kColumns; ++c) {
      columns.push_back({"c" + std::to_string(c), "Column " + std::to_string(c + 1),
                         c == 2 ? localdb::ColumnTypeHint::Text : localdb::ColumnTypeHint::Unknown, c});
    }
    const char* words[] = {"alpha", "Beta", "gamma", "delta", "\xC3\xA9psilon", "zeta", "eta", "theta"};
    std::mt19937_64 rng(5);
    std::vector<json::Value> rows;
    rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
      json::Object row;
      std::uint64_t x = rng();
      row.insert("c0", json::Value(static_cast<std::int64_t>(r)));
      row.insert("c1", json::Value((x % 100000) / 100.0));
      if (x % 50 != 0)
        row.insert("c2", json::Value(std::string(words[x % 8]) + " " + std::to_string((x >> 8) % 20000)));
      row.insert("c3", json::Value(((x >> 20) & 1) != 0));
      row.insert("c4", json::Value("2024-0" + std::to_string(1 + (x >> 24) % 9) + "-1" +
                                   std::to_string((x >> 28) % 10)));
      row.insert("c5", json::Value(std::string(words[(x >> 32) % 8]) + " and " + words[(x >> 36) % 8]));
      if ((x >> 40) % 3 != 0) row.insert("c6", json::Value(static_cast<std::int64_t>(x >> 44)));
      row.insert("c7", json::Value("note " + std::to_string(r)));
      rows.emplace_back(std::move(row));
    }
    auto rec = localdb::create_dataset(**g, instance, "table", "paste", columns, rows);
    if (!rec) throw std::runtime_error(rec.error().message());
    dataset_id = rec->id;
  }
};

Table& table() {
  static Table t;
  return t;
}

// The rows in the listing's order, cut to what is sent: by the query once the store takes a
// limit, otherwise by reading them all as the listing did before.
template <class... Args>
auto sorted_rows(const Args&... args) {
  if constexpr (requires { localdb::list_rows_sorted(args..., std::optional<std::size_t>(kListed)); }) {
    return localdb::list_rows_sorted(args..., std::optional<std::size_t>(kListed));
  } else {
    auto all = localdb::list_rows_sorted(args...);
    if (all && all->size() > kListed) all->resize(kListed);
    return all;
  }
}

// One listing as the listing body reads it, under the connection lock; the number of rows sent.
// To time the command body instead, this is the one call to replace.
std::size_t list_once(Table& t) {
  auto g = db::lock_connection(t.conn);
  auto dataset = localdb::dataset_of_instance(**g, t.instance);
  if (!dataset || !*dataset) return 0;
  auto columns = localdb::list_columns(**g, (*dataset)->id);
  auto rows =
      sorted_rows(**g, std::string_view((*dataset)->id), std::optional<std::string_view>(kSortKey), true);
  if (!columns || !rows) return 0;
  benchmark::DoNotOptimize(columns);
  return rows->size();
}

void BM_QuillstowListSorted(benchmark::State& state) {
  Table& t = table();
  for (auto _ : state) {
    if (list_once(t) != kListed) {
      state.SkipWithError("listing failed");
      break;
    }
  }
}

// The same ordered query in the sqlite3 shell, its 1,000 rows written to /dev/null.
void BM_Sqlite3CliOrderedQuery(benchmark::State& state) {
  Table& t = table();
  const std::string sql =
      "SELECT id, dataset_id, seq, cells, created_at, updated_at FROM dataset_rows WHERE dataset_id = '" +
      t.dataset_id + "' ORDER BY cells ->> '$.\"" + kSortKey + "\"' DESC, id LIMIT 1000;";
  const std::string command = "sqlite3 -batch '" + t.path.string() + "' \"" + [&] {
    std::string escaped;
    for (char c : sql) {
      if (c == '"' || c == '$' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }() + "\"";
  if (FILE* p = popen(command.c_str(), "r")) {  // the shell must answer the 1,000 rows
    int lines = 0;
    for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
    if (pclose(p) != 0 || lines != static_cast<int>(kListed)) {
      state.SkipWithError("sqlite3 did not answer 1,000 rows");
      return;
    }
  }
  const std::string quiet = command + " > /dev/null";
  for (auto _ : state) {
    if (std::system(quiet.c_str()) != 0) {
      state.SkipWithError("sqlite3 query failed");
      break;
    }
  }
}

BENCHMARK(BM_QuillstowListSorted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Sqlite3CliOrderedQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  table();  // built before any clock starts
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.ms.find("BM_QuillstowListSorted");
  auto cli = reporter.ms.find("BM_Sqlite3CliOrderedQuery");
  if (ours != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    std::printf("list sorted %.1f ms, sqlite3 ordered query %.1f ms, ratio %.2f (goal: at most 2)\n",
                ours->second, cli->second, ours->second / cli->second);
  }
  std::error_code ec;
  fs::remove_all(bench::work_dir(), ec);
  benchmark::Shutdown();
}
