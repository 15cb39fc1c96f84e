// A notebook of 1,000,000 small files (blobs of 64 to 1,024 bytes under the names the blob store
// gives them, beside a small database), against restic 0.14 on the same bundle folder in the same
// run: the first backup to a plain folder destination, verify of that generation (against
// `restic check --read-data`) and restore (against `restic restore`). Each side runs as its own
// process (this program re-executed, or restic), timed from fork to exit, with its peak resident
// set from wait4; the ratios and our peak memory per file are printed at the end. Both sides store
// every object with a sync, so the folders live under QS_BENCH_DIR, else /dev/shm (where a sync
// costs nothing: the run measures the programs, not a disk's sync latency), else TMPDIR.
// QS_BENCH_MANY_FILES=n sets another number of files. The trees are removed as soon as a step no
// longer needs them, so at most three copies of the files exist at once.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "notebook/bundle.hpp"
#include "notebook/db.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

// The parent puts its chosen folder in this variable, and each re-executed step inherits it.
// Without it a child would build a folder name from its own process id and find no notebook there.
constexpr const char* kDirVariable = "QS_BENCH_MANY_FOLDER";
const char* const kPassphrase = "bench passphrase";

// Unset, zero, negative and non-numeric values all give 1,000,000, since `atol` answers 0 for
// text. Child steps read the same inherited variable, so the build and the per-file figures use
// one count.
long files() {
  const char* set = std::getenv("QS_BENCH_MANY_FILES");
  const long n = set ? std::atol(set) : 1'000'000;
  return n > 0 ? n : 1'000'000;
}

// Settled once per process. The parent has to call this before its first fork, because `setenv` is
// what passes the folder on to the children.
fs::path bench_dir() {
  static const fs::path dir = [] {
    if (const char* set = std::getenv(kDirVariable); set && *set) return fs::path(set);
    const char* base = std::getenv("QS_BENCH_DIR");
    // An empty QS_BENCH_DIR counts as unset. The process id in the name below keeps two runs at
    // the same time apart.
    fs::path root = base && *base            ? fs::path(base)
                    : fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                             : fs::temp_directory_path();
    fs::path p = root / ("qs-bench-many-" + std::to_string(::getpid()));
    fs::create_directories(p);
    ::setenv(kDirVariable, p.c_str(), 1);
    return p;
  }();
  return dir;
}
fs::path bundle_path() { return bench_dir() / "Many.quillstow"; }
fs::path ours_dest() { return bench_dir() / "ours"; }
fs::path restic_repo() { return bench_dir() / "restic"; }
fs::path restore_parent(bool ours) { return bench_dir() / (ours ? "restore-ours" : "restore-restic"); }

// Child steps ----------------------------------------------------------------------------------

int build_notebook() {
  // Runs as the `--build` child; the return value becomes its exit status, and any value but 0
  // makes the parent stop. The fixed seed gives the same sizes and contents on each run with the
  // same count.
  fs::create_directories(bundle_path());
  auto bundle = bundle::create(bundle_path());
  if (!bundle) return 2;
  std::mt19937_64 rng(82);
  std::uniform_int_distribution<int> size(64, 1024);
  std::string bytes;
  for (long i = 0; i < files(); ++i) {
    bytes.resize(static_cast<std::size_t>(size(rng)));
    // Each draw fills eight bytes, lowest byte first. A blob of 100 bytes takes 13 draws, and the
    // last one, at k = 96, gives only four bytes.
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      const std::uint64_t v = rng();
      for (std::size_t b = 0; b < 8 && k + b < bytes.size(); ++b)
        bytes[k + b] = static_cast<char>(v >> (8 * b));
    }
    const std::string digest = sha256_hex(bytes);
    // The name is the digest of the content, under two levels of two hex digits: a digest starting
    // "ab12" goes to blobs/sha256/ab/12. That spreads 1,000,000 files over up to 65,536 folders,
    // about 15 in each.
    const fs::path dir = bundle_path() / "blobs" / "sha256" / digest.substr(0, 2) / digest.substr(2, 2);
    fs::create_directories(dir);
    FILE* f = std::fopen((dir / (digest + ".bin")).c_str(), "wb");
    // `fclose` is checked as well, because buffered bytes may reach the file only then, and a full
    // disk would show up there.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) return 3;
  }
  return 0;
}

// Opening the notebook and the destination happens inside this child, so both are part of the
// measured time and memory. Each failure has its own exit code, which the parent shows as FAILED.
int run_ours() {
  auto conn = db::open_connection((bundle_path() / "notebook.db").string());
  if (!conn) return 2;
  auto folder = backup::filesystem::open_destination(ours_dest());
  if (!folder) return 3;
  backup::filesystem::FilesystemTransport t(std::move(*folder));
  auto r = backup_dispatch::run_backup(*conn, bundle_path(), t);
  if (!r) {
    std::fprintf(stderr, "backup failed: %s\n", r.error().message().c_str());
    return 4;
  }
  return 0;
}

int verify_ours() {
  auto folder = backup::filesystem::open_destination(ours_dest());
  if (!folder) return 3;
  backup::filesystem::FilesystemTransport t(std::move(*folder));
  // The scope is a named local so that it stays bound until the verify has returned.
  auto scope = backup::engine::RunScope::bind(t, "bench-verify");
  auto r = backup::engine::verify_with_events(t, std::nullopt);
  if (!r) {
    std::fprintf(stderr, "verify failed: %s\n", r.error().message().c_str());
    return 4;
  }
  return 0;
}

int restore_ours() {
  auto folder = backup::filesystem::open_destination(ours_dest());
  if (!folder) return 3;
  backup::filesystem::FilesystemTransport t(std::move(*folder));
  std::string generation;
  {
    // The inner block ends this scope before the restore begins; only the generation id is carried
    // out of it.
    auto scope = backup::engine::RunScope::bind(t, "bench-list");
    auto summaries = backup::engine::list_generation_summaries(t);
    if (!summaries || summaries->empty()) return 4;
    // The emptiness check above makes `back()` valid. The destination has received a single
    // backup, so the order of the list doesn't matter.
    generation = *summaries->back().generation_id;
  }
  const fs::path parent = restore_parent(true);
  fs::create_directories(parent);
  command_dto::RestoreRequest request{
      command_dto::DestinationRef{command_dto::destination_ref::Path{ours_dest().string()}}, generation,
      parent.string(), "Restored"};
  // "Restored" must agree with the path Restored.quillstow that the parent's `diff` compares.
  auto r = backup_dispatch::restore_opened(t, request, generation, parent, "Restored");
  if (!r) {
    std::fprintf(stderr, "restore failed: %s\n", r.error().message.c_str());
    return 5;
  }
  return 0;
}

// Parent side ----------------------------------------------------------------------------------

struct ChildRun {
  double seconds = 0;
  // Linux reports `ru_maxrss` in KiB, hence the factors of 1,024 where it is printed.
  long max_rss_kib = 0;
  int status = -1;
};

// The extra variables are set after the fork, so they reach this one child and leave the parent's
// environment as it was.
ChildRun run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // The pointers refer to the strings in `argv`, which live until `execvp` replaces the process.
    // The list must end in a null pointer. If the program can't be started, the child leaves with
    // 127, as a shell would.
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
  // A child killed by a signal gets 128 plus the signal number, so an out-of-memory kill (signal
  // 9) shows as 137 and counts as a failure.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::map<std::string, std::string> restic_env() {
  return {{"RESTIC_REPOSITORY", restic_repo().string()},
          {"RESTIC_PASSWORD", kPassphrase},
          {"RESTIC_CACHE_DIR", (bench_dir() / "restic-cache").string()}};
}

ChildRun step(const char* name, const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {}) {
  const ChildRun r = run_child(argv, env);
  std::printf("%-16s %9.1f s  peak %8.1f MiB%s\n", name, r.seconds,
              static_cast<double>(r.max_rss_kib) / 1024.0, r.status == 0 ? "" : "  FAILED");
  // Steps can take minutes; without the flush, output sent to a pipe or file would appear late.
  std::fflush(stdout);
  return r;
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    const std::string mode = argv[1];
    if (mode == "--build") return build_notebook();
    if (mode == "--ours") return run_ours();
    if (mode == "--verify") return verify_ours();
    if (mode == "--restore") return restore_ours();
  }
  // The resolved path of the running program lets the steps re-execute it whatever `argv[0]` or
  // the working directory is.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  (void)bench_dir();
  const double n = static_cast<double>(files());
  std::printf("a notebook of %ld small files in %s\n", files(), bench_dir().c_str());
  if (step("build", {self, "--build"}).status != 0) return 1;

  // The order matters: verify and restore both read the destination that the backup fills.
  const ChildRun ours_backup = step("ours_backup", {self, "--ours"});
  const ChildRun ours_verify = step("ours_verify", {self, "--verify"});
  const ChildRun ours_restore = step("ours_restore", {self, "--restore"});
  // This must run before the restored tree is removed. A missing folder also makes `diff` answer
  // non-zero, so it is reported as DIFFER.
  const bool same =
      std::system(("cd '" + bench_dir().string() +
                   "' && diff -rq Many.quillstow/blobs restore-ours/Restored.quillstow/blobs > /dev/null")
                      .c_str()) == 0;
  std::printf("restore, ours: the blobs %s\n", same ? "match the notebook's" : "DIFFER");
  remove_tree(restore_parent(true));
  remove_tree(ours_dest());

  // Creating the repository is kept out of `step`, so its time isn't counted in the first backup.
  run_child({"restic", "init", "--quiet"}, restic_env());
  const ChildRun restic_backup =
      step("restic_backup", {"restic", "backup", "--quiet", bundle_path().string()}, restic_env());
  const ChildRun restic_check =
      step("restic_check", {"restic", "check", "--read-data", "--quiet"}, restic_env());
  fs::create_directories(restore_parent(false));
  const ChildRun restic_restore = step(
      "restic_restore",
      {"restic", "restore", "latest", "--quiet", "--target", restore_parent(false).string()}, restic_env());
  remove_tree(restore_parent(false));
  remove_tree(restic_repo());

  // Below 1 means ours took less. 30 s against 20 s gives 1.50, and a zero divisor gives 0 instead
  // of infinity.
  const auto ratio = [](const ChildRun& a, const ChildRun& b) {
    return b.seconds > 0 ? a.seconds / b.seconds : 0.0;
  };
  const auto mem = [](const ChildRun& a, const ChildRun& b) {
    return b.max_rss_kib > 0 ? static_cast<double>(a.max_rss_kib) / static_cast<double>(b.max_rss_kib) : 0.0;
  };
  std::printf("ratio ours/restic: first backup time %.2f, peak memory %.2f\n",
              ratio(ours_backup, restic_backup), mem(ours_backup, restic_backup));
  std::printf("ratio ours/restic: verify time %.2f, peak memory %.2f\n", ratio(ours_verify, restic_check),
              mem(ours_verify, restic_check));
  std::printf("ratio ours/restic: restore time %.2f, peak memory %.2f\n", ratio(ours_restore, restic_restore),
              mem(ours_restore, restic_restore));
  // The whole peak is divided by the file count, fixed costs included: 102,400 KiB over 1,000,000
  // files prints as 105 B. With few files the fixed part dominates.
  std::printf(
      "peak memory per file: ours backup %.0f B, verify %.0f B, restore %.0f B; restic backup %.0f B\n",
      static_cast<double>(ours_backup.max_rss_kib) * 1024.0 / n,
      static_cast<double>(ours_verify.max_rss_kib) * 1024.0 / n,
      static_cast<double>(ours_restore.max_rss_kib) * 1024.0 / n,
      static_cast<double>(restic_backup.max_rss_kib) * 1024.0 / n);
  remove_tree(bench_dir());
  return 0;
}
