// The first folder backup of the heavy notebook (the one bench_backup builds: 20,000 pages, 2,000
// attachments, 200 imported tables, about 1.7 GB) to an exFAT disk, against the same backup to an
// ext4 disk, in one run: both are file images of the same size on the same disk, exFAT through
// Debian's FUSE driver on a loop device (as a USB stick is used on this system, which has no
// exFAT driver in its kernel), ext4 through the kernel's own. Each backup runs as its own
// process, timed from fork to exit, after the notebook's files were read once so that both start
// from the page cache. The ratio has no goal: it shows what the disk costs (FUSE, no hard links,
// no no-replace rename). Needs root (loop devices and mounts); QS_BENCH_EXFAT_NOTEBOOK names an
// existing notebook to back up instead of building one; QS_BENCH_BACKUP_SCALE divides the built
// notebook as it does for bench_backup. Everything lives under QS_BENCH_DIR (else TMPDIR, else
// /var/tmp).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/transport/filesystem_transport.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "bench_dir.hpp"
#include "notebook/bundle.hpp"
#include "ratio_reporter.hpp"

using namespace quillstow;
namespace fs = std::filesystem;

namespace {

std::string shell_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string sh_out(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

fs::path work() {
  static const fs::path dir = bench::make_bench_dir("exfat");
  return dir;
}

std::string self_exe;
fs::path notebook;
std::string loop_device;
bool mounted_exfat = false, mounted_ext4 = false;

fs::path exfat_root() { return work() / "exfat"; }
fs::path ext4_root() { return work() / "ext4"; }

// Builds the heavy notebook with bench_backup's own builder, run as a child beside this program.
bool build_notebook() {
  if (const char* given = std::getenv("QS_BENCH_EXFAT_NOTEBOOK"); given && *given) {
    notebook = given;
    return fs::exists(notebook / "notebook.db");
  }
  const fs::path builder = fs::path(self_exe).parent_path() / "bench_backup";
  const fs::path folder = work() / "notebook";
  fs::create_directories(folder);
  const int rc = sh("QS_BENCH_BACKUP_FOLDER=" + shell_word(folder.string()) +
                    " QS_BENCH_BACKUP_SHAPE=heavy " + shell_word(builder.string()) + " --build");
  notebook = folder / "Heavy.quillstow";
  return rc == 0 && fs::exists(notebook / "notebook.db");
}

// Two images of the same size (twice the notebook, and room for the space reservation), mounted.
bool mount_disks() {
  const std::uint64_t bytes =
      std::stoull(sh_out("du -sb " + shell_word(notebook.string()) + " | cut -f1")) * 2 +
      (std::uint64_t{256} << 20);
  const std::string size = std::to_string(bytes);
  const fs::path exfat_image = work() / "exfat.img", ext4_image = work() / "ext4.img";
  fs::create_directories(exfat_root());
  fs::create_directories(ext4_root());
  if (sh("truncate -s " + size + " " + shell_word(exfat_image.string()) + " " +
         shell_word(ext4_image.string())) != 0)
    return false;
  loop_device = sh_out("losetup -f --show " + shell_word(exfat_image.string()));
  if (loop_device.empty()) return false;
  if (sh("mkfs.exfat " + shell_word(loop_device) + " > /dev/null && mount.exfat-fuse " +
         shell_word(loop_device) + " " + shell_word(exfat_root().string()) + " > /dev/null") != 0)
    return false;
  mounted_exfat = true;
  if (sh("mkfs.ext4 -q -F " + shell_word(ext4_image.string()) + " && mount -o loop " +
         shell_word(ext4_image.string()) + " " + shell_word(ext4_root().string())) != 0)
    return false;
  mounted_ext4 = true;
  return true;
}

void unmount_disks() {
  if (mounted_exfat) sh("fusermount -u -z " + shell_word(exfat_root().string()));
  if (!loop_device.empty()) sh("losetup -d " + shell_word(loop_device) + " 2> /dev/null");
  if (mounted_ext4) sh("umount " + shell_word(ext4_root().string()));
}

// The child: one backup of the notebook to the folder `dest`.
int back_up_to(const fs::path& dest) {
  auto opened = bundle::open(notebook);
  if (!opened) {
    std::fprintf(stderr, "the notebook did not open: %s\n", opened.error().message().c_str());
    return 2;
  }
  auto folder = backup::filesystem::open_destination(dest);
  if (!folder) {
    std::fprintf(stderr, "the destination did not open: %s\n", folder.error().message().c_str());
    return 3;
  }
  auto run = backup_dispatch::run_backup(opened->connection, opened->root, *folder);
  if (!run) {
    std::fprintf(stderr, "the backup failed: %s\n", run.error().message().c_str());
    return 4;
  }
  return 0;
}

void time_backup(benchmark::State& state, const fs::path& disk) {
  for (auto _ : state) {
    const fs::path dest = disk / "Backups";
    std::error_code ec;
    fs::remove_all(dest, ec);
    sh("sync; find " + shell_word(notebook.string()) + " -type f -exec cat {} + > /dev/null");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(self_exe.c_str(), self_exe.c_str(), "--back-up", dest.c_str(), notebook.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the backup failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--back-up") {
    notebook = argv[3];
    return back_up_to(argv[2]);
  }
  self_exe = fs::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (::geteuid() != 0 || !fs::exists("/dev/fuse")) {
    std::printf("bench_exfat_folder: needs root and /dev/fuse (loop devices and mounts); not run\n");
    return 0;
  }
  if (!build_notebook() || !mount_disks()) {
    std::printf("bench_exfat_folder: the notebook or the disks could not be made; not run\n");
    unmount_disks();
    std::error_code ec;
    fs::remove_all(work(), ec);
    return 1;
  }
  benchmark::RegisterBenchmark("first_backup_ext4", [](benchmark::State& s) { time_backup(s, ext4_root()); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("first_backup_exfat",
                               [](benchmark::State& s) { time_backup(s, exfat_root()); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double exfat = reporter.ms["first_backup_exfat"], ext4 = reporter.ms["first_backup_ext4"];
  std::printf(
      "first folder backup of the heavy notebook (%.1f MB): exFAT (FUSE) %.0f ms, ext4 %.0f ms: ratio %.2f "
      "(no goal)\n",
      static_cast<double>(std::stoull(sh_out("du -sb " + shell_word(notebook.string()) + " | cut -f1"))) /
          1e6,
      exfat, ext4, ext4 > 0 ? exfat / ext4 : 0.0);
  unmount_disks();
  std::error_code ec;
  fs::remove_all(work(), ec);
  return 0;
}
