// A backup of a small notebook (2,000 nodes, 200 attachments of 16 KiB) to a folder while the
// application data folder holds 20,000 stale run records (the records many crashed runs leave),
// against the same backup with no records there, alternating in one run (each timed backup's
// generation is taken away again, untimed, so that each finds the same history): the goal is at
// most 1.5 times the time, median against median. For scale it prints what removing all 20,000
// records takes with GNU find (the least a sweep of every record would pay). Everything lives
// under QS_BENCH_DIR (else TMPDIR, else /var/tmp). The program is registered by bench/CMakeLists.txt's
// glob of bench_*.cpp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"
#include "bench_dir.hpp"
#include "canvas/blob_store.hpp"
#include "notebook/bundle.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

constexpr int kStaleRecords = 20'000;
constexpr int kNodes = 2'000;
constexpr int kAttachments = 200;
constexpr std::size_t kAttachmentBytes = 16384;

fs::path bench_dir() {
  static const fs::path dir = bench::make_bench_dir("stale-runs");
  return dir;
}

struct Fixture {
  std::optional<OpenedBundle> bundle;
  std::optional<backup::filesystem::FilesystemTransport> destination;
  fs::path clean_app = bench_dir() / "clean-data";
  fs::path stale_app = bench_dir() / "stale-data";
  std::vector<std::pair<fs::path, std::string>> stale;  // each stale record's file and bytes

  Fixture() {
    const fs::path root = bench_dir() / "Bench.quillstow";
    fs::create_directories(root);
    auto made = bundle::create(root);
    if (!made) throw std::runtime_error(made.error().message());
    bundle.emplace(std::move(*made));
    {
      auto guard = db::lock_connection(bundle->connection);
      const auto& db = guard->database();
      (void)db.execute("BEGIN");
      for (int i = 0; i < kNodes; ++i)
        (void)db.execute(
            "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
            "VALUES (?1, 'notebook', NULL, ?2, ?3, 1, 1700000000)",
            uuid::new_v7(), "node " + std::to_string(i), "a" + std::to_string(i));
      (void)db.execute("COMMIT");
    }
    auto store = blob_store::open(root / "blobs", bundle->connection);
    if (!store) throw std::runtime_error(store.error().message());
    std::mt19937_64 rng(5);
    for (int i = 0; i < kAttachments; ++i) {
      std::string bytes(kAttachmentBytes, '\0');
      for (auto& c : bytes) c = static_cast<char>(rng());
      if (!blob_store::put_bytes(*store, bytes)) throw std::runtime_error("blob");
    }
    const fs::path dest = bench_dir() / "dest";
    fs::create_directories(dest);
    auto opened = backup::filesystem::open_destination(dest);
    if (!opened) throw std::runtime_error(opened.error().message());
    destination.emplace(std::move(*opened));

    // The stale records: left two days ago by runs of this computer's earlier boots.
    fs::create_directories(clean_app);
    fs::create_directories(stale_app);
    const fs::path records = backup::run_journal::folder_in(stale_app);
    fs::create_directories(records);
    backup::run_journal::set_folder(records);
    const auto two_days_ago = static_cast<std::uint64_t>(std::time(nullptr)) - 2 * 86400;
    backup::run_journal::RunRecord model = backup::run_journal::this_process("stale-run-0", two_days_ago);
    model.boot_id = "an-earlier-boot";
    backup::run_journal::put(model);
    const fs::path model_file = records / (sha256_hex("stale-run-0") + ".json");
    std::ifstream in(model_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(model_file);
    const std::string model_id = "stale-run-0";
    for (int i = 0; i < kStaleRecords; ++i) {
      const std::string id = "stale-run-" + std::to_string(i);
      std::string bytes = text;
      bytes.replace(bytes.find(model_id), model_id.size(), id);
      stale.emplace_back(records / (sha256_hex(id) + ".json"), std::move(bytes));
    }
    top_up();
    // A first generation, so that every timed backup is the next one of an existing history.
    use(clean_app);
    if (!back_up()) throw std::runtime_error("first backup");
  }

  // Writes again the stale records a backup removed, so that every timed backup finds 20,000.
  void top_up() {
    for (const auto& [path, bytes] : stale) {
      if (fs::exists(path)) continue;
      std::ofstream(path, std::ios::binary) << bytes;
    }
  }
  void use(const fs::path& app) { backup::run_journal::set_folder(backup::run_journal::folder_in(app)); }
  bool back_up() {
    auto r = backup_dispatch::run_backup(bundle->connection, bundle->root, *destination);
    if (!r) std::fprintf(stderr, "backup failed: %s\n", r.error().message().c_str());
    return r.has_value();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One timed backup with the records folder of `app`. Its generation is taken away again
// afterwards (untimed), so that every timed backup finds the same history.
double timed_backup(Fixture& f, const fs::path& app) {
  f.top_up();
  f.use(app);
  ::sync();  // what the steps before left unwritten is not this backup's to write
  const auto start = std::chrono::steady_clock::now();
  auto r = backup_dispatch::run_backup(f.bundle->connection, f.bundle->root, *f.destination);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!r) throw std::runtime_error("backup failed: " + r.error().message());
  fs::remove_all(bench_dir() / "dest" / "generations" / r->generation_id);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> clean_ms, stale_ms;

// The two backups alternate (and which goes first alternates), so that a machine whose load
// changes meanwhile weighs on both alike; each side's median is reported.
void BM_BackupNoneAndTwentyThousandStaleRecords(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (int i = 0; i < 15; ++i) {
      if (i % 2 == 0) {
        clean_ms.push_back(timed_backup(f, f.clean_app));
        stale_ms.push_back(timed_backup(f, f.stale_app));
      } else {
        stale_ms.push_back(timed_backup(f, f.stale_app));
        clean_ms.push_back(timed_backup(f, f.clean_app));
      }
    }
  }
  state.counters["none_ms"] = median(clean_ms);
  state.counters["stale_ms"] = median(stale_ms);
}

// For scale: every record removed by an outside tool, as a sweep of them all would.
void BM_FindDeleteOf20000Records(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string cmd =
      "find '" + backup::run_journal::folder_in(f.stale_app).string() + "' -type f -delete";
  for (auto _ : state) {
    state.PauseTiming();
    f.top_up();
    ::sync();
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  }
}

BENCHMARK(BM_BackupNoneAndTwentyThousandStaleRecords)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FindDeleteOf20000Records)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double none = median(clean_ms);
  const double stale = median(stale_ms);
  std::printf("\nbackup with no run records (median of %zu):            %9.1f ms\n", clean_ms.size(), none);
  std::printf("backup with 20,000 stale run records (median of %zu):  %9.1f ms\n", stale_ms.size(), stale);
  std::printf("ratio (20,000 stale / none):           %9.2f  (goal <= 1.5)\n", none > 0 ? stale / none : 0.0);
  std::printf("for scale, find -delete of every record: %7.1f ms\n",
              reporter.ms["BM_FindDeleteOf20000Records"]);
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
