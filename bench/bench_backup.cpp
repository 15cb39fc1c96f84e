// A backup of a notebook of about 1 GiB (4,000 blobs of random bytes from 4 KiB to 4 MiB, a
// database of about 50 MiB of rows, a few attachment and settings files) into an empty folder
// destination, then after a small change (a new 1 MiB blob, a hundred changed rows, one changed
// settings file), against `restic backup` of the same bundle folder into a local repository;
// for a plain and an encrypted destination. Each side runs as its own process (this program
// re-executed, or restic), timed from fork to exit, with its peak resident set from wait4.
// Everything lives under QS_BENCH_DIR (else TMPDIR, else /var/tmp). Prints the ratios and the
// auditor's verdict on our destinations.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/ops/backup_run.hpp"
#include "backup/ops/restore.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "base/sha256.hpp"
#include "canvas/blob_store.hpp"
#include "notebook/bundle.hpp"
#include "notebook/db.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

constexpr int kBlobs = 4000;
constexpr std::uint64_t kBundleBytes = std::uint64_t{1} << 30;
constexpr int kRows = 70'000;  // with the position index, about 50 MiB of rows
constexpr std::size_t kRowText = 250;  // the longest name a node may have is 255
constexpr std::uint32_t kChunkBytes = 1048576;
const char* const kPassphrase = "bench passphrase";

// The children re-executed from this program find the parent's folder in this variable.
constexpr const char* kDirVariable = "QS_BENCH_BACKUP_FOLDER";

fs::path bench_dir() {
  static const fs::path dir = [] {
    if (const char* set = std::getenv(kDirVariable); set && *set) return fs::path(set);
    const char* base = std::getenv("QS_BENCH_DIR");
    if (!base || !*base) base = std::getenv("TMPDIR");
    fs::path p = fs::path(base && *base ? base : "/var/tmp") / ("qs-bench-backup-" + std::to_string(::getpid()));
    fs::create_directories(p);
    ::setenv(kDirVariable, p.c_str(), 1);
    return p;
  }();
  return dir;
}
fs::path bundle_path() { return bench_dir() / "Bench.quillstow"; }
fs::path ours_dest(bool sealed) { return bench_dir() / (sealed ? "ours-sealed" : "ours-plain"); }
fs::path restic_repo(bool sealed) { return bench_dir() / (sealed ? "restic-b" : "restic-a"); }

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  for (std::size_t i = n - n % 8; i < n; ++i) out[i] = static_cast<char>(rng());
  return out;
}

std::string random_text(std::mt19937_64& rng, std::size_t n) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  std::string out(n, ' ');
  for (auto& c : out) c = alphabet[rng() % (sizeof alphabet - 1)];
  return out;
}

// A node id of the form the schema takes (36 characters), one per row.
std::string row_id(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-7000-8000-%012d", i);
  return id;
}

// Child commands -------------------------------------------------------------------------------

int build_notebook() {
  std::mt19937_64 rng(49);
  fs::create_directories(bundle_path());
  auto bundle = bundle::create(bundle_path());
  if (!bundle) return 2;
  auto store = blob_store::open(bundle_path() / "blobs", bundle->connection);
  if (!store) return 3;
  // Log-uniform sizes from 4 KiB to 4 MiB, the largest halved until the whole is about 1 GiB.
  std::vector<std::uint64_t> sizes;
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < kBlobs; ++i) sizes.push_back(static_cast<std::uint64_t>(4096.0 * std::pow(1024.0, u(rng))));
  std::uint64_t total = 0;
  for (auto s : sizes) total += s;
  std::make_heap(sizes.begin(), sizes.end());
  while (total > kBundleBytes) {
    std::pop_heap(sizes.begin(), sizes.end());
    const std::uint64_t half = std::max<std::uint64_t>(sizes.back() / 2, 4096);
    total -= sizes.back() - half;
    sizes.back() = half;
    std::push_heap(sizes.begin(), sizes.end());
  }
  for (auto s : sizes)
    if (!blob_store::put_bytes(*store, random_bytes(rng, s))) return 4;
  {
    auto guard = db::lock_connection(bundle->connection);
    if (!guard) return 5;
    const auto& db = guard->database();
    if (!db.execute("BEGIN")) return 6;
    for (int i = 0; i < kRows; ++i) {
      char position[32];
      std::snprintf(position, sizeof position, "a%08d", i);
      if (!db.execute("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
                      "VALUES (?1, 'notebook', NULL, ?2, ?3, 1, 1700000000)",
                      row_id(i), random_text(rng, kRowText),
                      std::string(position) + random_text(rng, 200)))
        return 7;
    }
    if (!db.execute("COMMIT")) return 8;
    if (!db.execute("PRAGMA wal_checkpoint(TRUNCATE)")) return 9;
  }
  fs::create_directories(bundle_path() / "attachments/json");
  fs::create_directories(bundle_path() / ".settings");
  for (int i = 0; i < 3; ++i) {
    FILE* f = std::fopen((bundle_path() / ("attachments/json/form-" + std::to_string(i) + ".json")).c_str(), "w");
    std::fprintf(f, "{\"answer\":%d,\"note\":\"%s\"}", i, random_text(rng, 200).c_str());
    std::fclose(f);
  }
  FILE* f = std::fopen((bundle_path() / ".settings/settings.json").c_str(), "w");
  std::fprintf(f, "{\"zoom\":1}");
  std::fclose(f);
  return 0;
}

int change_notebook() {
  std::mt19937_64 rng(4949);
  auto conn = db::open_connection((bundle_path() / "notebook.db").string());
  if (!conn) return 2;
  auto store = blob_store::open(bundle_path() / "blobs", *conn);
  if (!store || !blob_store::put_bytes(*store, random_bytes(rng, 1 << 20))) return 3;
  auto guard = db::lock_connection(*conn);
  if (!guard) return 4;
  for (int i = 0; i < 100; ++i)
    if (!guard->database().execute("UPDATE nodes SET name = ?1, updated_at = 1700000100 WHERE id = ?2",
                                   random_text(rng, kRowText), row_id(i * 691)))
      return 5;
  FILE* f = std::fopen((bundle_path() / ".settings/settings.json").c_str(), "w");
  std::fprintf(f, "{\"zoom\":2}");
  std::fclose(f);
  return 0;
}

int run_ours(bool sealed, const std::string& key_hex) {
  auto conn = db::open_connection((bundle_path() / "notebook.db").string());
  if (!conn) return 2;
  auto folder = backup::filesystem::open_destination(ours_dest(sealed));
  if (!folder) return 3;
  std::expected<backup_dispatch::BackupRunOutcome, FileServiceError> r;
  if (sealed) {
    std::vector<std::uint8_t> bytes(32);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
    backup::EnvelopeTransport t(std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder)),
                                envelope::SecretKey(bytes), kChunkBytes);
    r = backup_dispatch::run_backup(*conn, bundle_path(), t);
  } else {
    r = backup_dispatch::run_backup(*conn, bundle_path(), *folder);
  }
  if (!r) {
    std::fprintf(stderr, "backup failed: %s\n", r.error().message().c_str());
    return 4;
  }
  return 0;
}

fs::path restore_parent(bool ours, bool sealed) {
  return bench_dir() / (std::string(ours ? "restore-ours" : "restore-restic") + (sealed ? "-sealed" : "-plain"));
}

// Restores the newest generation of our destination into a new folder.
int restore_ours(bool sealed, const std::string& key_hex) {
  auto folder = backup::filesystem::open_destination(ours_dest(sealed));
  if (!folder) return 3;
  std::unique_ptr<backup::BackupTransport> t = std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder));
  if (sealed) {
    std::vector<std::uint8_t> bytes(32);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
    t = std::make_unique<backup::EnvelopeTransport>(std::move(t), envelope::SecretKey(bytes), kChunkBytes);
  }
  auto scope = backup::engine::RunScope::bind(*t, "bench-list");
  auto summaries = backup::engine::list_generation_summaries(*t);
  if (!summaries || summaries->empty()) return 4;
  const std::string generation = *summaries->back().generation_id;
  const fs::path parent = restore_parent(true, sealed);
  command_dto::RestoreRequest request{command_dto::DestinationRef{command_dto::destination_ref::Path{ours_dest(sealed).string()}},
                                      generation, parent.string(), "Restored"};
  auto r = backup_dispatch::restore_opened(*t, request, generation, parent, "Restored");
  if (!r) {
    std::fprintf(stderr, "restore failed: %s\n", r.error().message.c_str());
    return 5;
  }
  return 0;
}

// Parent side ---------------------------------------------------------------------------------

std::string self_exe;
std::string data_key_hex;
std::map<std::string, long> peak_kib;
std::map<std::string, double> cpu_ms;

struct ChildRun {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long max_rss_kib = 0;
  int status = -1;
};

ChildRun run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ChildRun out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.max_rss_kib = usage.ru_maxrss;
  out.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::map<std::string, std::string> restic_env(bool sealed) {
  return {{"RESTIC_REPOSITORY", restic_repo(sealed).string()},
          {"RESTIC_PASSWORD", kPassphrase},
          {"RESTIC_CACHE_DIR", (bench_dir() / "restic-cache").string()}};
}

void ensure_notebook() {
  static const bool built = [] {
    const ChildRun r = run_child({self_exe, "--build"});
    if (r.status != 0) std::fprintf(stderr, "building the notebook failed (%d)\n", r.status);
    sh("sync");
    return r.status == 0;
  }();
  (void)built;
}

void ensure_changed() {
  static const bool changed = [] {
    const ChildRun r = run_child({self_exe, "--change"});
    sh("sync");
    return r.status == 0;
  }();
  (void)changed;
}

void fresh_ours(bool sealed) {
  std::error_code ec;
  fs::remove_all(ours_dest(sealed), ec);
  auto folder = backup::filesystem::open_destination(ours_dest(sealed));
  if (!folder || !sealed) return;
  envelope::SecretKey key = envelope::SecretKey::random();
  data_key_hex = to_hex(key.data(), 32);
  (void)backup::engine::establish_encryption(std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder)),
                                             as_bytes(std::string_view(kPassphrase)), key, {19456, 2, 1});
}

void fresh_restic(bool sealed) {
  std::error_code ec;
  fs::remove_all(restic_repo(sealed), ec);
  run_child({"restic", "init", "--quiet"}, restic_env(sealed));
}

ChildRun time_child(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {}) {
  const ChildRun r = run_child(argv, env);
  if (r.status != 0) state.SkipWithError("the child failed");
  state.SetIterationTime(r.seconds);
  peak_kib[name] = std::max(peak_kib[name], r.max_rss_kib);
  cpu_ms[name] = r.cpu_seconds * 1e3;
  return r;
}

std::vector<std::string> ours_argv(bool sealed) {
  return {self_exe, sealed ? "--ours-sealed" : "--ours-plain", sealed ? data_key_hex : "-"};
}
std::vector<std::string> restic_argv() { return {"restic", "backup", "--quiet", bundle_path().string()}; }

std::string case_name(bool ours, bool first, bool sealed) {
  return std::string(ours ? "ours" : "restic") + (first ? "_first" : "_incremental") + (sealed ? "_encrypted" : "_plain");
}

// The first backups leave the state the incremental ones start from, so the order of
// registration is the order of the work, one iteration each.
void register_cases() {
  for (bool first : {true, false})
    for (bool sealed : {false, true})
      for (bool ours : {true, false}) {
        const std::string name = case_name(ours, first, sealed);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          if (first) ensure_notebook();
          else ensure_changed();
          for (auto _ : state) {
            if (first) ours ? fresh_ours(sealed) : fresh_restic(sealed);
            if (ours) time_child(state, name, ours_argv(sealed));
            else time_child(state, name, restic_argv(), restic_env(sealed));
          }
        })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      }
}

// Restores of the newest generation into an empty folder, after the backup cases.
void register_restore_cases() {
  for (bool sealed : {false, true})
    for (bool ours : {true, false}) {
      const std::string name = std::string(ours ? "ours" : "restic") + "_restore" + (sealed ? "_encrypted" : "_plain");
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
          const fs::path parent = restore_parent(ours, sealed);
          std::error_code ec;
          fs::remove_all(parent, ec);
          fs::create_directories(parent);
          if (ours)
            time_child(state, name, {self_exe, "--restore", sealed ? data_key_hex : "-"});
          else
            time_child(state, name, {"restic", "restore", "latest", "--quiet", "--target", parent.string()},
                       restic_env(sealed));
        }
      })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    const std::string mode = argv[1];
    if (mode == "--build") return build_notebook();
    if (mode == "--change") return change_notebook();
    if (mode == "--ours-plain") return run_ours(false, "");
    if (mode == "--ours-sealed" && argc >= 3) return run_ours(true, argv[2]);
    if (mode == "--restore" && argc >= 3) return restore_ours(std::string(argv[2]) != "-", argv[2]);
  }
  self_exe = fs::read_symlink("/proc/self/exe").string();
  (void)bench_dir();
  benchmark::Initialize(&argc, argv);
  register_cases();
  register_restore_cases();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (bool first : {true, false})
    for (bool sealed : {false, true}) {
      const std::string ours = case_name(true, first, sealed), theirs = case_name(false, first, sealed);
      const double a = reporter.ms[ours], b = reporter.ms[theirs];
      std::printf("%s backup, %s: ours %.0f ms, restic %.0f ms: ratio %.2f (goal: at most 1.0); peak RSS ours %ld KiB, "
                  "restic %ld KiB; CPU (user+sys) ours %.0f ms, restic %.0f ms\n",
                  first ? "first" : "incremental", sealed ? "encrypted" : "plain", a, b, b > 0 ? a / b : 0.0,
                  peak_kib[ours], peak_kib[theirs], cpu_ms[ours], cpu_ms[theirs]);
    }
  for (bool sealed : {false, true}) {
    const std::string ours = std::string("ours_restore") + (sealed ? "_encrypted" : "_plain");
    const std::string theirs = std::string("restic_restore") + (sealed ? "_encrypted" : "_plain");
    const double a = reporter.ms[ours], b = reporter.ms[theirs];
    std::printf("restore, %s: ours %.0f ms, restic %.0f ms: ratio %.2f (goal: at most 1.0); peak RSS ours %ld KiB, "
                "restic %ld KiB; CPU (user+sys) ours %.0f ms, restic %.0f ms\n",
                sealed ? "encrypted" : "plain", a, b, b > 0 ? a / b : 0.0, peak_kib[ours], peak_kib[theirs],
                cpu_ms[ours], cpu_ms[theirs]);
    // Our restored folder holds the bundle's files with the same digests, and a sound database.
    const std::string restored = (restore_parent(true, sealed) / "Restored.quillstow").string();
    const std::string files = " && find . -type f ! -name 'notebook.db*' ! -name '.quillstow.lock' -print0 | LC_ALL=C sort -z"
                              " | xargs -0 -r sha256sum";
    const int same = sh("bash -c 'diff <(cd \"" + bundle_path().string() + "\"" + files + ") <(cd \"" + restored + "\"" +
                        files + ") > /dev/null && test \"$(sqlite3 \"" + restored +
                        "/notebook.db\" \"PRAGMA integrity_check\")\" = ok'");
    std::printf("restore, %s: round trip %s\n", sealed ? "encrypted" : "plain", same == 0 ? "passes" : "FAILS");
  }
  const std::string audit = "/usr/bin/python3 " QS_SOURCE_DIR "/tests/support/backup_audit.py --reclaimed --folder ";
  std::printf("auditor, plain destination: %s\n",
              sh(audit + "'" + ours_dest(false).string() + "' > /dev/null") == 0 ? "passed" : "FAILED");
  std::printf("auditor, encrypted destination: %s\n",
              sh(audit + "'" + ours_dest(true).string() + "' --data-key " + data_key_hex + " > /dev/null") == 0
                  ? "passed"
                  : "FAILED");
  if (const char* keep = std::getenv("QS_BENCH_KEEP"); keep && *keep) {
    // For timing the restores again by hand: QS_BENCH_BACKUP_FOLDER=<folder> <this program>
    // --restore <key or ->, into the emptied restore-ours-* folder.
    std::printf("kept %s; data key %s\n", bench_dir().c_str(), data_key_hex.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
