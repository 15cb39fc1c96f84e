// The folder destination against the tools a user would reach for: storing a 1 GiB file with
// `put_object_from_file` against `dd bs=64k conv=fsync`, and listing 100,000 objects against
// `find -type f | LC_ALL=C sort`. Each pair runs in the same process, one after the other, on
// the same file system (QS_BENCH_DIR, else TMPDIR, else /var/tmp). Prints both ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/format/byte_stream.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "bench_dir.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

// This count sizes the source file and is also passed as the length of each upload, so the two
// must stay equal: 1 << 30 is 1,073,741,824 bytes.
constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
constexpr int kListFolders = 256;
constexpr int kFilesPerFolder = 390;  // 99,840 files, plus the side files

// The folder is made on the first call and the same path is returned from then on, so the
// benchmarks and the final cleanup in `main` all work in one place.
fs::path bench_dir() {
  static const fs::path dir = bench::make_bench_dir("folder");
  return dir;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The file is built once, on first use. Both upload benchmarks call this before their timed loop,
// so they read the same bytes and neither is charged for making them.
const fs::path& source_file() {
  static const fs::path p = [] {
    fs::path f = bench_dir() / "source.bin";
    // Written and flushed before anything is measured, so that no run pays for its writeback.
    sh("head -c " + std::to_string(kFileBytes) + " /dev/urandom > '" + f.string() + "' && sync");
    return f;
  }();
  return p;
}

backup::filesystem::FilesystemTransport& upload_destination() {
  static backup::filesystem::FilesystemTransport t =
      *backup::filesystem::open_destination(bench_dir() / "upload");
  return t;
}

void BM_PutObjectFromFile(benchmark::State& state) {
  const fs::path& src = source_file();
  auto& t = upload_destination();
  for (auto _ : state) {
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    // Each round opens the file anew, so reading starts at offset 0. A descriptor kept from the
    // last round would already stand at the end.
    FdSource source(fd);
    auto r = t.put_object_from_file("blobs/ab/big", source, kFileBytes);
    ::close(fd);
    if (!r) state.SkipWithError(r.error().message().c_str());
    // A backup stores new objects: each round starts without the last one's file.
    state.PauseTiming();
    (void)t.delete_object("blobs/ab/big");
    state.ResumeTiming();
  }
}

// `conv=fsync` makes dd flush the copy to disk before it exits, so the time covers the write
// itself and not just filling the page cache. It also includes starting the shell and dd.
void BM_DdConvFsync(benchmark::State& state) {
  const fs::path& src = source_file();
  const fs::path dst = bench_dir() / "dd-copy.bin";
  for (auto _ : state) {
    if (sh("dd if='" + src.string() + "' of='" + dst.string() + "' bs=64k conv=fsync status=none") != 0)
      state.SkipWithError("dd failed");
    // Removing the copy is not timed, and it makes the next dd create a new file, as the upload
    // rounds do.
    state.PauseTiming();
    fs::remove(dst);
    state.ResumeTiming();
  }
}

const fs::path& listing_root() {
  static const fs::path root = [] {
    fs::path r = bench_dir() / "listing";
    auto t = backup::filesystem::open_destination(r);
    if (!t) std::abort();
    for (int d = 0; d < kListFolders; ++d) {
      char folder[32];
      // Two hex digits cover the 256 folders exactly, from blobs/00 to blobs/ff.
      std::snprintf(folder, sizeof folder, "blobs/%02x", d);
      fs::create_directories(r / folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        char name[96];
        // The file name is 64 digits: the folder number padded to 60, then the file number padded
        // to 4. Folder 10, file 7 gives "blobs/0a/", 58 zeros, "10" and "0007".
        std::snprintf(name, sizeof name, "%s/%060d%04d", folder, d, i);
        // The files stay empty because a listing needs only their names. One that can't be created
        // is passed over here, and the count check in `BM_ListObjects` then fails.
        const int fd = ::open((r / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
      }
    }
    return r;
  }();
  return root;
}

void BM_ListObjects(benchmark::State& state) {
  backup::filesystem::FilesystemTransport t(listing_root(), "bench");
  for (auto _ : state) {
    auto listed = t.list_objects("");
    // The count is a lower bound, 256 * 390 = 99,840, so that side files in the listing don't fail
    // the run.
    if (!listed || listed->size() < std::size_t{kListFolders} * kFilesPerFolder)
      state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}

void BM_FindSort(benchmark::State& state) {
  const std::string cmd = "find '" + listing_root().string() + "' -type f | LC_ALL=C sort > /dev/null";
  for (auto _ : state) {
    if (sh(cmd) != 0) state.SkipWithError("find failed");
  }
}

// Wall time is what counts here: dd, find and sort run as child processes, whose CPU time is not
// this process's own.
BENCHMARK(BM_PutObjectFromFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DdConvFsync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListObjects)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FindSort)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A benchmark left out by a filter has no time and reads as 0, so its pair prints nothing. The
  // goal is only printed: 1,500 ms against 1,000 ms shows 1.50, and a missed goal doesn't change
  // the exit code.
  auto ratio = [&](const char* ours, const char* theirs, const char* what, double goal) {
    const double a = reporter.ms[ours], b = reporter.ms[theirs];
    if (a > 0 && b > 0)
      std::printf("%s: ours %.0f ms, reference %.0f ms: ratio %.2f (goal: at most %.1f)\n", what, a, b, a / b,
                  goal);
  };
  ratio("BM_PutObjectFromFile", "BM_DdConvFsync", "1 GiB put_object_from_file vs dd bs=64k conv=fsync", 1.5);
  ratio("BM_ListObjects", "BM_FindSort", "list_objects of 100,000 files vs find -type f | LC_ALL=C sort",
        2.0);
  std::error_code ec;
  // With the error code, a failed removal doesn't throw after the results are printed.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
