// Taking a backup snapshot of a notebook database of about 512 MiB with snapshot::take, against
// the sqlite3 shell doing the same work by hand (`VACUUM INTO`, `PRAGMA integrity_check` on the
// copy, `sha256sum` of it), in one run. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/format/snapshot.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillstow;

struct Setup {
  fs::path dir;
  fs::path db_path;
  NotebookConnection conn;

  Setup() {
    const char* base = std::getenv("QS_BENCH_DIR");
    std::string tmpl = (fs::path(base ? base : "/var/tmp") / "qs-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    db_path = dir / "notebook.db";
    conn = db::open_connection(db_path.string()).value();
    if (!migrations::migrate_to_latest(conn)) std::abort();
    auto guard = db::lock_connection(conn).value();
    // A notebook of 200,000 pages under one root, and about 440 MiB of table rows with an
    // index (as imported tables would hold), so that both the copy and the checks have work.
    const char* fill =
        "BEGIN;"
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
        "('00000000-0000-7000-8000-000000000000', 'notebook', NULL, 'Bench', 'a0', 1, 1);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200000) "
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "SELECT printf('%08x-0000-7000-8000-%012x', i, i), 'page', '00000000-0000-7000-8000-000000000000', "
        "'page ' || i, printf('b%08d', i), 1, i FROM c;"
        "CREATE TABLE bench_rows(id INTEGER PRIMARY KEY, label TEXT, body BLOB);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1800000) "
        "INSERT INTO bench_rows SELECT i, hex(randomblob(16)), randomblob(200) FROM c;"
        "CREATE INDEX bench_rows_label ON bench_rows(label);"
        "COMMIT;"
        "PRAGMA wal_checkpoint(TRUNCATE);";
    if (!guard->exec(fill)) std::abort();
    std::fprintf(stderr, "notebook database: %.0f MiB\n",
                 static_cast<double>(fs::file_size(db_path)) / (1 << 20));
  }
  ~Setup() { fs::remove_all(dir); }
};

Setup& setup() {
  static Setup s;
  return s;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double take_s = 0, shell_s = 0;

// One iteration runs both cases, one after the other, so that the load of a shared machine
// drifts over both alike.
void BM_TakeAgainstShellVacuumCheckAndSha256sum(benchmark::State& state) {
  Setup& s = setup();
  const fs::path copy = s.dir / "copy.db";
  const std::string q = "'" + copy.string() + "'";
  const std::string shell = "sqlite3 '" + s.db_path.string() + "' \"VACUUM INTO " + q +
                            "\" && sqlite3 -readonly " + q +
                            " 'PRAGMA integrity_check' >/dev/null && sha256sum " + q + " >/dev/null";
  setenv("TMPDIR", s.dir.c_str(), 1);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    {
      auto start = std::chrono::steady_clock::now();
      auto guard = db::lock_connection(s.conn).value();
      auto snap = snapshot::take(*guard);
      if (!snap) state.SkipWithError(snap.error().message().c_str());
      ours += seconds(start);  // deleting the copy is not part of the work
    }
    fs::remove(copy);
    auto start = std::chrono::steady_clock::now();
    if (std::system(shell.c_str()) != 0) state.SkipWithError("reference failed");
    theirs += seconds(start);
    fs::remove(copy);
  }
  if (state.error_occurred()) return;
  const auto runs = static_cast<double>(state.iterations());
  take_s = ours / runs;
  shell_s = theirs / runs;
  state.counters["take_s"] = take_s;
  state.counters["shell_s"] = shell_s;
}

BENCHMARK(BM_TakeAgainstShellVacuumCheckAndSha256sum)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (shell_s > 0)
    std::printf(
        "snapshot::take / (sqlite3 VACUUM INTO + integrity_check + sha256sum): %.2f (%.2f s / %.2f s; goal "
        "<= 1.3)\n",
        take_s / shell_s, take_s, shell_s);
  benchmark::Shutdown();
  return 0;
}
