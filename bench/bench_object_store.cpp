// The object-store transport against curl's own SigV4 client on the same s3rver over HTTPS on
// 127.0.0.1: a 256 MiB object uploaded with `put_object_from_file` and `curl --aws-sigv4 -T`,
// and downloaded with `get_object_to` and `curl --aws-sigv4 -o`; then 2,000 objects of 256 KiB
// uploaded through the transport on one thread and on as many as it declares upload workers,
// against one curl sending them one after the other and `curl --parallel` with as many
// connections, each side hashing every body for its signature. All in one run. Needs
// tests/support/s3rver/node_modules (scripts/install-deps). Prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "backup/format/byte_stream.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "base/parallel_each.hpp"
#include "bench_dir.hpp"
#include "ratio_reporter.hpp"
#include "store_stand_in.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

constexpr std::uint64_t kObjectBytes = std::uint64_t{256} << 20;
constexpr std::size_t kManyObjects = 2000;
constexpr std::uint64_t kSmallObjectBytes = std::uint64_t{256} << 10;

fs::path bench_dir() {
  static const fs::path dir = bench::make_bench_dir("s3");
  return dir;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The store, started once for the whole run.
const bench::StoreStandIn& store() {
  static const bench::StoreStandIn s(bench_dir(), {"bench"});
  return s;
}

// A curl command line signing for the store, with `args`, for the object `key_name`.
std::string curl(const std::string& args, const std::string& key_name) {
  const bench::StoreStandIn& s = store();
  return "curl -sS --fail --cacert '" + s.cert.string() +
         "' --resolve s3.store.test:" + std::to_string(s.port) +
         ":127.0.0.1 --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER " + args + " 'https://" +
         s.host() + "/bench/" + key_name + "'";
}

const fs::path& source_file() {
  static const fs::path p = [] {
    fs::path f = bench_dir() / "source.bin";
    sh("head -c " + std::to_string(kObjectBytes) + " /dev/urandom > '" + f.string() + "' && sync");
    return f;
  }();
  return p;
}

backup::transport::ObjectStoreTransport& transport() {
  static std::unique_ptr<backup::transport::ObjectStoreTransport> t = [] {
    auto made = backup::transport::new_transport(
        "bench", {"bench", "us-east-1", store().host(), records::Addressing::Path},
        SigningCredential("S3RVER", "S3RVER"),
        backup::transport::http_agent({store().cert.string(), {"s3.store.test"}}));
    if (!made) std::abort();
    (*made)->run_binding()->bind_run("bench-run");
    return std::move(*made);
  }();
  return *t;
}

void BM_PutObjectFromFile(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::open(source_file().c_str(), O_RDONLY | O_CLOEXEC);
    FdSource source(fd);
    auto r = transport().put_object_from_file("ours", source, kObjectBytes);
    ::close(fd);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}

void BM_CurlPut(benchmark::State& state) {
  // curl hashes the body itself for x-amz-content-sha256, as the transport's spool does.
  const std::string cmd =
      "sum=$(sha256sum < '" + source_file().string() + "' | cut -c1-64) && " +
      curl("-H \"x-amz-content-sha256: $sum\" -T '" + source_file().string() + "'", "theirs") +
      " > /dev/null";
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("curl put failed");
}

void BM_GetObjectTo(benchmark::State& state) {
  const fs::path out = bench_dir() / "ours.back";
  for (auto _ : state) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FdSink sink(fd);
    auto r = transport().get_object_to("ours", sink);
    ::close(fd);
    if (!r || *r != kObjectBytes) state.SkipWithError("get_object_to failed");
  }
}

void BM_CurlGet(benchmark::State& state) {
  const std::string cmd =
      curl("-H x-amz-content-sha256:UNSIGNED-PAYLOAD -o '" + (bench_dir() / "theirs.back").string() + "'",
           "theirs");
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("curl get failed");
}

// The many small objects: "part0000" to "part1999" in one folder.
const fs::path& many_dir() {
  static const fs::path dir = [] {
    fs::path d = bench_dir() / "many";
    fs::create_directories(d);
    sh("head -c " + std::to_string(kManyObjects * kSmallObjectBytes) + " /dev/urandom | split -b " +
       std::to_string(kSmallObjectBytes) + " -d -a 4 - '" + (d / "part").string() + "' && sync");
    return d;
  }();
  return dir;
}

std::string part_name(std::size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "part%04zu", i);
  return name;
}

std::size_t connections() { return transport().put_workers(); }

void put_many(benchmark::State& state, std::size_t threads) {
  const fs::path& dir = many_dir();
  const auto job = [&](std::size_t i) -> std::expected<void, FileServiceError> {
    const std::string name = part_name(i);
    const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    FdSource source(fd);
    auto r = transport().put_object_from_file("ours/" + name, source, kSmallObjectBytes);
    ::close(fd);
    return r;
  };
  for (auto _ : state)
    if (auto r = parallel::for_each_index<FileServiceError>(kManyObjects, threads, job); !r)
      state.SkipWithError(r.error().message().c_str());
}

void BM_PutManyOneConnection(benchmark::State& state) { put_many(state, 1); }
void BM_PutManyConnections(benchmark::State& state) { put_many(state, connections()); }

// One curl run over a config that names every part with its own body digest: the digests on as
// many processes as the transport has workers, then the uploads one after the other or on
// `parallel` connections. Writing the config is timed with them; it takes a few milliseconds.
void curl_many(benchmark::State& state, std::size_t parallel) {
  const bench::StoreStandIn& s = store();
  const fs::path sums = bench_dir() / "many.sha256";
  const fs::path config = bench_dir() / "many.curlrc";
  const std::string hash = "cd '" + many_dir().string() + "' && ls | xargs -P " +
                           std::to_string(connections()) + " -n 64 sha256sum > '" + sums.string() + "'";
  const std::string send =
      std::string("curl -sS ") +
      (parallel > 1 ? "--parallel --parallel-immediate --parallel-max " + std::to_string(parallel) + " "
                    : "") +
      "-K '" + config.string() + "' > /dev/null";
  for (auto _ : state) {
    if (sh(hash) != 0) state.SkipWithError("sha256sum of the parts failed");
    std::ifstream in(sums);
    std::ofstream out(config);
    std::string digest, name;
    // "next" parts one transfer's options from the next; none may follow the last.
    for (bool first = true; in >> digest >> name; first = false)
      out << (first ? "" : "next\n") << "url = \"https://" << s.host() << "/bench/theirs/" << name
          << "\"\nupload-file = \"" << (many_dir() / name).string()
          << "\"\nheader = \"x-amz-content-sha256: " << digest << "\"\ncacert = \"" << s.cert.string()
          << "\"\nresolve = \"s3.store.test:" << s.port
          << ":127.0.0.1\"\naws-sigv4 = \"aws:amz:us-east-1:s3\"\nuser = \"S3RVER:S3RVER\"\n"
          << "silent\nshow-error\nfail\n";
    out.close();
    if (sh(send) != 0) state.SkipWithError("curl put of the parts failed");
  }
}

void BM_CurlPutManyOneConnection(benchmark::State& state) { curl_many(state, 1); }
void BM_CurlPutManyParallel(benchmark::State& state) { curl_many(state, connections()); }

BENCHMARK(BM_PutObjectFromFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlPut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GetObjectTo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlGet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PutManyOneConnection)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlPutManyOneConnection)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PutManyConnections)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlPutManyParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (store().port == 0) {
    std::fprintf(stderr, "the s3rver stand-in did not start (run scripts/install-deps)\n");
    return 1;
  }
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* ours, const char* theirs, const char* what) {
    const double a = reporter.ms[ours], b = reporter.ms[theirs];
    if (a > 0 && b > 0)
      std::printf("%s: ours %.0f ms, reference %.0f ms: ratio %.2f (goal: at most 1.5)\n", what, a, b, a / b);
  };
  ratio("BM_PutObjectFromFile", "BM_CurlPut", "256 MiB put_object_from_file vs curl --aws-sigv4 -T");
  ratio("BM_GetObjectTo", "BM_CurlGet", "256 MiB get_object_to vs curl --aws-sigv4 -o");
  const std::string n = std::to_string(connections());
  ratio("BM_PutManyOneConnection", "BM_CurlPutManyOneConnection",
        "2,000 x 256 KiB put_object_from_file on 1 thread vs one curl, one connection");
  ratio("BM_PutManyConnections", "BM_CurlPutManyParallel",
        ("2,000 x 256 KiB put_object_from_file on " + n + " threads vs curl --parallel-max " + n).c_str());
  ratio("BM_PutManyConnections", "BM_PutManyOneConnection",
        ("2,000 x 256 KiB put_object_from_file, " + n + " threads vs 1 (ours alone)").c_str());
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
