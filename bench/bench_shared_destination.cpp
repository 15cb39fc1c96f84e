// Two notebooks backed up to one folder destination, against one of them with a folder to
// itself, in the same run on the same disk. Alpha (2,000 pages, 1,500 attachments of 4 to 64 KiB,
// about 50 MB) shares the folder with Beta (half of that): each round Beta backs up (one page
// changed, so that its run writes), then Alpha, unchanged, is timed. Beside it Alpha backs up,
// unchanged, to a folder that holds only its own generations. Printed: both times, their ratio
// (the goal is at most 1.2) and how many objects Alpha's timed run wrote at the shared folder
// (the goal is at most 3: its format record, its manifest's draft and its manifest), and the bytes Alpha's
// unchanged run reads at its own folder beside its stored snapshot's size. Then the delete of a generation at
// a folder holding 2, 17 and 57 generations of a small notebook (Gamma: 200 pages, 100 attachments), timed
// with the manifest reads it made (the goal is one read of each manifest). Everything lives under
// QS_BENCH_DIR (else TMPDIR, else /var/tmp) and is removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backup/transport/filesystem_transport.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "base/uuid.hpp"
#include "bench_dir.hpp"
#include "canvas/blob_store.hpp"
#include "forwarding_transport.hpp"
#include "notebook/bundle.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

fs::path work_dir() {
  static const fs::path dir = bench::make_bench_dir("shared");
  return dir;
}

// Counts the objects a run stores (puts, exclusive creates and content-named writes that wrote,
// side records aside) and the bytes it reads back, and hands every call on to the folder.
class CountingFolder final : public test::ForwardingTransport {
 public:
  explicit CountingFolder(backup::filesystem::FilesystemTransport& inner) : ForwardingTransport(inner) {}
  std::uint64_t stored() const { return stored_; }
  std::uint64_t bytes_read() const { return read_; }
  std::uint64_t snapshot_bytes_read() const { return snapshot_read_; }

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    auto r = ForwardingTransport::get_object(key);
    if (r) note_read(key, r->size());
    return r;
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    auto r = ForwardingTransport::get_record(key, limit);
    if (r) note_read(key, r->size());
    return r;
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    auto r = ForwardingTransport::get_object_to(key, sink);
    if (r) note_read(key, *r);
    return r;
  }

  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    count(key);
    return ForwardingTransport::put_object(key, bytes);
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    count(key);
    return ForwardingTransport::put_object_from_file(key, source, length);
  }
  std::expected<backup::ExclusiveCreate, FileServiceError> create_object_exclusive(
      std::string_view key, std::string_view bytes) override {
    auto r = ForwardingTransport::create_object_exclusive(key, bytes);
    if (r && *r == backup::ExclusiveCreate::Created) count(key);
    return r;
  }
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    auto r = ForwardingTransport::put_content_object(key, source, length, check);
    if (r && *r != backup::ContentWrite::Present) count(key);
    return r;
  }

 private:
  void count(std::string_view key) {
    if (!backup::is_reserved_name(key)) ++stored_;
  }
  void note_read(std::string_view key, std::uint64_t bytes) {
    read_ += bytes;
    if (key.starts_with("snapshots/")) snapshot_read_ += bytes;
  }
  std::atomic<std::uint64_t> stored_ = 0;
  std::atomic<std::uint64_t> read_ = 0;
  std::atomic<std::uint64_t> snapshot_read_ = 0;
};

// Counts the reads of generation manifests and hands every call on to the folder.
class ManifestReadCounting final : public test::ForwardingTransport {
 public:
  explicit ManifestReadCounting(backup::BackupTransport& inner) : ForwardingTransport(inner) {}
  std::uint64_t reads() const { return reads_; }

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    count(key);
    return ForwardingTransport::get_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    count(key);
    return ForwardingTransport::get_object_to(key, sink);
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    count(key);
    return ForwardingTransport::get_record(key, limit);
  }

 private:
  void count(std::string_view key) {
    if (key.ends_with("/manifest.json")) ++reads_;
  }
  std::uint64_t reads_ = 0;
};

struct Notebook {
  OpenedBundle bundle;
  int pages = 0;
};

Notebook make_notebook(const std::string& name, int pages, int attachments, std::uint64_t seed) {
  const fs::path root = work_dir() / (name + ".quillstow");
  fs::create_directories(root);
  auto bundle = bundle::create(root);
  if (!bundle) throw std::runtime_error(bundle.error().message());
  auto store = blob_store::open(root / "blobs", bundle->connection);
  if (!store) throw std::runtime_error(store.error().message());
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> size(4096, 65536);
  for (int i = 0; i < attachments; ++i) {
    std::string bytes(size(rng), '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      const std::uint64_t word = rng();
      for (std::size_t b = 0; b < 8 && k + b < bytes.size(); ++b)
        bytes[k + b] = static_cast<char>(word >> (8 * b));
    }
    if (!blob_store::put_bytes(*store, bytes)) throw std::runtime_error("blob");
  }
  Notebook nb{std::move(*bundle), 0};
  auto guard = db::lock_connection(nb.bundle.connection);
  if (!guard) throw std::runtime_error("connection");
  const auto& db = guard->database();
  (void)db.execute("BEGIN");
  for (int i = 0; i < pages; ++i) {
    char position[16];
    std::snprintf(position, sizeof position, "a%08d", i);
    if (!db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                    "VALUES (?1, 'notebook', NULL, ?2, ?3, 1700000000, 1700000000)",
                    uuid::new_v7(), "page " + std::to_string(i), std::string(position)))
      throw std::runtime_error("rows");
  }
  (void)db.execute("COMMIT");
  nb.pages = pages;
  return nb;
}

void add_page(Notebook& nb) {
  auto guard = db::lock_connection(nb.bundle.connection);
  char position[16];
  std::snprintf(position, sizeof position, "b%08d", nb.pages++);
  (void)guard->database().execute(
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "VALUES (?1, 'notebook', NULL, 'more', ?2, 1700000000, 1700000000)",
      uuid::new_v7(), std::string(position));
}

backup::filesystem::FilesystemTransport open_folder(const std::string& name) {
  auto opened = backup::filesystem::open_destination(work_dir() / name);
  if (!opened) throw std::runtime_error(opened.error().message());
  return std::move(*opened);
}

std::string back_up(Notebook& nb, backup::BackupTransport& t) {
  auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.bundle.root, t);
  if (!r) throw std::runtime_error(r.error().message());
  return r->generation_id;
}

Notebook* alpha = nullptr;
Notebook* beta = nullptr;
Notebook* gamma_nb = nullptr;
std::map<int, std::uint64_t> delete_manifest_reads;  // by the number of generations, the most seen
std::uint64_t most_written_shared = 0;

// Alpha, unchanged, right after Beta's run at the folder they share.
void BM_UnchangedAfterTheOthersRun(benchmark::State& state) {
  auto folder = open_folder("shared");
  CountingFolder counting(folder);
  back_up(*alpha, counting);
  back_up(*beta, counting);
  for (auto _ : state) {
    state.PauseTiming();
    add_page(*beta);
    back_up(*beta, counting);
    const std::uint64_t before = counting.stored();
    state.ResumeTiming();
    back_up(*alpha, counting);
    state.PauseTiming();
    most_written_shared = std::max(most_written_shared, counting.stored() - before);
    state.ResumeTiming();
  }
}

std::uint64_t most_read_alone = 0;
std::uint64_t most_snapshot_read_alone = 0;
std::uint64_t snapshot_bytes_alone = 0;

// Alpha, unchanged, at a folder of its own.
void BM_UnchangedAlone(benchmark::State& state) {
  auto folder = open_folder("own");
  CountingFolder counting(folder);
  back_up(*alpha, counting);
  for (auto _ : state) {
    const std::uint64_t before = counting.bytes_read();
    const std::uint64_t snapshot_before = counting.snapshot_bytes_read();
    back_up(*alpha, counting);
    state.PauseTiming();
    most_read_alone = std::max(most_read_alone, counting.bytes_read() - before);
    most_snapshot_read_alone =
        std::max(most_snapshot_read_alone, counting.snapshot_bytes_read() - snapshot_before);
    state.ResumeTiming();
  }
  // The one snapshot an unchanged notebook's generations share.
  if (auto listed = folder.list_objects("snapshots/"); listed && listed->size() == 1)
    snapshot_bytes_alone = listed->front().size;
}

// The oldest of `generations` generations deleted; a new one takes its place untimed.
void BM_DeleteGeneration(benchmark::State& state, int generations) {
  auto folder = open_folder("delete-" + std::to_string(generations));
  std::vector<std::string> ids;
  for (int i = 0; i < generations; ++i) {
    add_page(*gamma_nb);
    ids.push_back(back_up(*gamma_nb, folder));
  }
  ManifestReadCounting counting(folder);
  std::uint64_t& most = delete_manifest_reads[generations];
  for (auto _ : state) {
    state.PauseTiming();
    const std::string oldest = ids.front();
    ids.erase(ids.begin());
    const std::uint64_t before = counting.reads();
    state.ResumeTiming();
    auto r = backup_dispatch::delete_opened_generation(counting, oldest);
    state.PauseTiming();
    if (!r) throw std::runtime_error(r.error().message);
    most = std::max(most, counting.reads() - before);
    add_page(*gamma_nb);
    ids.push_back(back_up(*gamma_nb, folder));
    state.ResumeTiming();
  }
}

const int kDeleteSizes[] = {2, 17, 57};

std::string delete_name(int generations) { return "BM_DeleteGeneration_" + std::to_string(generations); }

}  // namespace

BENCHMARK(BM_UnchangedAfterTheOthersRun)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_UnchangedAlone)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

int main(int argc, char** argv) {
  Notebook a = make_notebook("Alpha", 2000, 1500, 1);
  Notebook b = make_notebook("Beta", 1000, 750, 2);
  Notebook c = make_notebook("Gamma", 200, 100, 3);
  alpha = &a;
  beta = &b;
  gamma_nb = &c;
  for (const int n : kDeleteSizes)
    benchmark::RegisterBenchmark(delete_name(n).c_str(), BM_DeleteGeneration, n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double shared = reporter.ms["BM_UnchangedAfterTheOthersRun"];
  const double alone = reporter.ms["BM_UnchangedAlone"];
  std::printf("unchanged notebook after the other's run, shared folder: %.1f ms, %llu objects written\n",
              shared, static_cast<unsigned long long>(most_written_shared));
  std::printf("unchanged notebook, folder to itself (reference):       %.1f ms\n", alone);
  std::printf(
      "unchanged notebook, bytes read at the destination per run: %llu, of which its stored snapshot "
      "%llu (%.2f x the snapshot's %llu bytes; goal 1.00), the rest manifests\n",
      static_cast<unsigned long long>(most_read_alone),
      static_cast<unsigned long long>(most_snapshot_read_alone),
      snapshot_bytes_alone > 0 ? static_cast<double>(most_snapshot_read_alone) / snapshot_bytes_alone : 0.0,
      static_cast<unsigned long long>(snapshot_bytes_alone));
  if (alone > 0)
    std::printf(
        "ratio shared / alone: %.2f (goal <= 1.20; objects goal <= 3: format record, draft, manifest)\n",
        shared / alone);
  for (const int n : kDeleteSizes)
    std::printf(
        "generation delete among %2d generations: %.1f ms, %llu manifest reads (goal: %d, each once)\n", n,
        reporter.ms[delete_name(n)], static_cast<unsigned long long>(delete_manifest_reads[n]), n);
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
