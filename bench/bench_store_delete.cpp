// A generation delete at an object store: `delete_backup_generation`'s body over the object-store
// transport, deleting the oldest of G generations of one notebook, against restic 0.14's
// `forget --prune` of the oldest of G snapshots of the same bundle folder, both at the same
// s3rver over HTTPS on 127.0.0.1 (behind its signature check), in the same run, G = 10 and 30.
// After each timed delete a new backup (untimed) brings the count back to G. The stand-in logs
// every request it receives (QS_S3_REQUEST_LOG), and the bench prints the requests per delete
// beside the time for both sides, and the ratios. Needs tests/support/s3rver/node_modules and
// restic (scripts/install-deps).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "backup/transport/object_store_transport.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "bench_dir.hpp"
#include "canvas/blob_store.hpp"
#include "notebook/bundle.hpp"
#include "ratio_reporter.hpp"
#include "store_stand_in.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = bench::make_bench_dir("store-delete");
  return dir;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

fs::path request_log() { return bench_dir() / "requests.log"; }

// Lines in the stand-in's request log so far.
std::size_t requests_so_far() {
  std::ifstream in(request_log());
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The store, logging every request, started once.
const bench::StoreStandIn& store() {
  static const bench::StoreStandIn s(bench_dir(), {"ours10", "ours30", "restic10", "restic30"},
                                     "QS_S3_REQUEST_LOG=" + request_log().string());
  return s;
}

// One notebook whose every backup differs from the last by one new blob.
struct Notebook {
  OpenedBundle bundle;
  int changes = 0;
  explicit Notebook(const fs::path& root)
      : bundle([&] {
          fs::remove_all(root);
          fs::create_directories(root);
          auto b = bundle::create(root);
          if (!b) std::abort();
          return std::move(*b);
        }()) {}
  void change() {
    auto blobs = blob_store::open(bundle.root / "blobs", bundle.connection);
    if (!blobs) std::abort();
    const std::string bytes = "change " + std::to_string(++changes) + std::string(4096, 'x');
    if (!blob_store::put_bytes(*blobs, bytes)) std::abort();
  }
};

std::unique_ptr<backup::transport::ObjectStoreTransport> transport_for(const std::string& bucket) {
  auto made = backup::transport::new_transport(
      bucket, {bucket, "us-east-1", store().host(), records::Addressing::Path},
      SigningCredential("S3RVER", "S3RVER"),
      backup::transport::http_agent({store().cert.string(), {"s3.store.test"}}));
  if (!made) std::abort();
  return std::move(*made);
}

std::map<std::string, double> requests_per_delete;

// Times `remove` of the oldest of `held` once per iteration, counting the requests it sends, then
// (untimed) `back_up` brings the count back; the requests per delete go under `name`. `remove`
// answers what went wrong, or nothing.
template <class BackUp, class Remove>
void time_deletes(benchmark::State& state, const std::string& name, std::deque<std::string>& held,
                  BackUp& back_up, Remove remove) {
  std::size_t requests = 0;
  for (auto _ : state) {
    const std::size_t before = requests_so_far();
    const std::optional<std::string> failed = remove(held.front());
    state.PauseTiming();
    requests += requests_so_far() - before;
    if (failed) {
      state.SkipWithError(failed->c_str());
      break;
    }
    held.pop_front();
    if (!back_up()) break;
    state.ResumeTiming();
  }
  if (state.iterations() == 0) return;
  requests_per_delete[name] = static_cast<double>(requests) / static_cast<double>(state.iterations());
  state.counters["requests"] = requests_per_delete[name];
}

void our_delete(benchmark::State& state, int generations, const std::string& name) {
  const std::string bucket = "ours" + std::to_string(generations);
  Notebook nb(bench_dir() / ("notebook-" + bucket + ".quillstow"));
  std::deque<std::string> held;
  int run = 0;
  auto back_up = [&] {
    nb.change();
    auto t = transport_for(bucket);
    t->run_binding()->bind_run("bench-backup-" + std::to_string(++run));
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.bundle.root, *t);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return false;
    }
    held.push_back(r->generation_id);
    return true;
  };
  while (static_cast<int>(held.size()) < generations)
    if (!back_up()) return;
  time_deletes(state, name, held, back_up, [&](const std::string& oldest) -> std::optional<std::string> {
    // A transport per operation, as the program opens one per command.
    auto t = transport_for(bucket);
    auto removed = backup_dispatch::delete_opened_generation(*t, oldest);
    if (!removed) return removed.error().message;
    return std::nullopt;
  });
}

std::string restic(const std::string& bucket, const std::string& args) {
  return "AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER RESTIC_PASSWORD=bench RESTIC_CACHE_DIR='" +
         (bench_dir() / ("restic-cache-" + bucket)).string() +
         "' RESTIC_REPOSITORY=s3:https://127.0.0.1:" + std::to_string(store().port) + "/" + bucket +
         " restic --cacert '" + store().cert.string() + "' " + args;
}

// The newest snapshot's id restic prints after a backup.
std::optional<std::string> restic_backup(const std::string& bucket, const fs::path& folder) {
  const fs::path out = bench_dir() / "restic-out.json";
  if (sh(restic(bucket, "backup --json -q '" + folder.string() + "' > '" + out.string() + "'")) != 0)
    return std::nullopt;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tag = "\"snapshot_id\":\"";
  const auto at = text.rfind(tag);
  if (at == std::string::npos) return std::nullopt;
  return text.substr(at + tag.size(), text.find('"', at + tag.size()) - at - tag.size());
}

void restic_forget_prune(benchmark::State& state, int generations, const std::string& name) {
  const std::string bucket = "restic" + std::to_string(generations);
  Notebook nb(bench_dir() / ("notebook-" + bucket + ".quillstow"));
  if (sh(restic(bucket, "init -q > /dev/null")) != 0) {
    state.SkipWithError("restic init failed");
    return;
  }
  std::deque<std::string> held;
  auto back_up = [&] {
    nb.change();
    auto id = restic_backup(bucket, nb.bundle.root);
    if (!id) {
      state.SkipWithError("restic backup failed");
      return false;
    }
    held.push_back(*id);
    return true;
  };
  while (static_cast<int>(held.size()) < generations)
    if (!back_up()) return;
  time_deletes(state, name, held, back_up, [&](const std::string& oldest) -> std::optional<std::string> {
    if (sh(restic(bucket, "forget --prune -q " + oldest + " > /dev/null")) != 0)
      return "restic forget --prune failed";
    return std::nullopt;
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (store().port == 0) {
    std::fprintf(stderr, "the s3rver stand-in did not start (run scripts/install-deps)\n");
    return 1;
  }
  if (sh("restic version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "restic is not installed (run scripts/install-deps)\n");
    return 1;
  }
  for (int g : {10, 30}) {
    const std::string ours = "BM_OurDelete_" + std::to_string(g),
                      theirs = "BM_ResticForgetPrune_" + std::to_string(g);
    benchmark::RegisterBenchmark(ours.c_str(), [g, ours](benchmark::State& s) { our_delete(s, g, ours); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    benchmark::RegisterBenchmark(theirs.c_str(),
                                 [g, theirs](benchmark::State& s) { restic_forget_prune(s, g, theirs); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
  }
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* g : {"10", "30"}) {
    const std::string ours = std::string("BM_OurDelete_") + g,
                      theirs = std::string("BM_ResticForgetPrune_") + g;
    const double a = reporter.ms[ours], b = reporter.ms[theirs];
    const double ra = requests_per_delete[ours], rb = requests_per_delete[theirs];
    if (a > 0 && b > 0)
      std::printf(
          "delete of the oldest of %s generations: ours %.0f ms, %.0f requests; restic forget --prune %.0f "
          "ms, "
          "%.0f requests: time ratio %.2f, request ratio %.2f\n",
          g, a, ra, b, rb, a / b, rb > 0 ? ra / rb : 0.0);
  }
  return 0;
}
