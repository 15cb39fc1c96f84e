// Storing a 1 GiB file with blob_store::put_file, against `sha256sum` followed by `cp` of the
// same file, in one run. Both read the same cached source; put_file also makes its copy durable
// (fsync of the file and its folder), which the plain reference does not, so a third case adds
// `sync` of the copy to the reference. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/random.hpp"
#include "canvas/blob_store.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillstow;

constexpr std::size_t source_bytes = std::size_t{1} << 30;

struct Setup {
  fs::path dir;
  fs::path source;
  NotebookConnection conn;

  Setup() {
    const char* base = std::getenv("QS_BENCH_DIR");
    std::string tmpl = (fs::path(base ? base : "/var/tmp") / "qs-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    source = dir / "source.bin";
    // Random bytes, so nothing along the way can shortcut the work.
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string chunk(1 << 20, '\0');
    for (std::size_t done = 0; done < source_bytes; done += chunk.size()) {
      random_fill(chunk.data(), chunk.size());
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    ::fsync(fd);
    ::close(fd);
    conn = db::open_connection((dir / "notebook.db").string()).value();
    if (!migrations::migrate_to_latest(conn)) std::abort();
  }
  ~Setup() { fs::remove_all(dir); }

  // Reads the source once more so that every case starts from the page cache.
  void warm() const {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    static char buf[1 << 20];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per run of each case, for the ratios printed at the end.
double put_file_s = 0, reference_s = 0, reference_sync_s = 0;

// One iteration runs every case once, one after the other, so that the load of a shared
// machine drifts over all of them alike.
void BM_PutFileAgainstSha256sumAndCp(benchmark::State& state) {
  Setup& s = setup();
  const fs::path root = s.dir / "bundle" / "blobs";
  const fs::path copy = s.dir / "copy.bin";
  const std::string reference = "sha256sum '" + s.source.string() + "' >/dev/null && cp '" +
                                s.source.string() + "' '" + copy.string() + "'";
  const std::string reference_sync = reference + " && sync '" + copy.string() + "'";
  double ours = 0, plain = 0, synced = 0;
  for (auto _ : state) {
    fs::remove_all(s.dir / "bundle");
    (void)db::lock_connection(s.conn).value()->exec("DELETE FROM blobs");
    s.warm();
    auto start = std::chrono::steady_clock::now();
    auto store = blob_store::open(root, s.conn);
    auto put = blob_store::put_file(*store, UniqueFd(::open(s.source.c_str(), O_RDONLY | O_CLOEXEC)));
    ours += seconds(start);
    if (!put || put->size_bytes != source_bytes) state.SkipWithError("put_file failed");

    for (auto [cmd, total] : {std::pair{&reference, &plain}, std::pair{&reference_sync, &synced}}) {
      fs::remove(copy);
      s.warm();
      start = std::chrono::steady_clock::now();
      if (std::system(cmd->c_str()) != 0) state.SkipWithError("reference failed");
      *total += seconds(start);
    }
    fs::remove(copy);
  }
  if (state.error_occurred()) return;  // no ratio from a failed run
  const auto runs = static_cast<double>(state.iterations());
  put_file_s = ours / runs;
  reference_s = plain / runs;
  reference_sync_s = synced / runs;
  state.counters["put_file_s"] = put_file_s;
  state.counters["sha256sum_cp_s"] = reference_s;
  state.counters["sha256sum_cp_sync_s"] = reference_sync_s;
}

BENCHMARK(BM_PutFileAgainstSha256sumAndCp)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (put_file_s > 0 && reference_s > 0) {
    std::printf("1 GiB: put_file %.2f s, sha256sum + cp %.2f s: ratio %.2f (goal: at most 1.2)\n", put_file_s,
                reference_s, put_file_s / reference_s);
    std::printf("1 GiB: put_file %.2f s, sha256sum + cp + sync %.2f s: ratio %.2f\n", put_file_s,
                reference_sync_s, put_file_s / reference_sync_s);
  }
  return 0;
}
