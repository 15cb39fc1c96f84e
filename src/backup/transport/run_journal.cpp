#include "backup/transport/run_journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "backup/format/records_folder.hpp"
#include "backup/memory/destination_memory.hpp"
#include "base/file_ops.hpp"
#include "base/sha256.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow::backup::run_journal {
namespace {

namespace fs = std::filesystem;

// A record older than this (seconds) names a lease that is stale by now.
constexpr std::uint64_t kKeepSecs = 3600;
// No record comes near this; anything larger in the folder is not one.
constexpr std::size_t kMaxRecordBytes = 4096;

RecordsFolder& records() {
  static RecordsFolder folder;
  return folder;
}

// The runs this process has under way, from their record until they give their lease back: a
// record that names this process and a run not among them is a run that is over.
struct LiveRuns {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};
LiveRuns& live_runs() {
  static LiveRuns runs;
  return runs;
}
void set_live(std::string_view run_id, bool live) {
  LiveRuns& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  if (live)
    runs.ids.emplace(run_id);
  else if (auto it = runs.ids.find(run_id); it != runs.ids.end())
    runs.ids.erase(it);
}
bool is_live(std::string_view run_id) {
  LiveRuns& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  return runs.ids.contains(run_id);
}

const json::RecordCodec<RunRecord>& codec() {
  using json::required;
  static const json::RecordCodec<RunRecord> c(
      "RunRecord",
      {
          required("run_id", &RunRecord::run_id, json::text()),
          required("pid", &RunRecord::pid, json::i64()),
          required("start_ticks", &RunRecord::start_ticks, json::u64()),
          required("boot_id", &RunRecord::boot_id, json::text()),
          required("recorded_at", &RunRecord::recorded_at, json::u64()),
          json::defaulted("restore_folder", &RunRecord::restore_folder, json::text()).skip_when_default(),
          json::defaulted("machine_id", &RunRecord::machine_id, json::text()),
          json::defaulted("host_name", &RunRecord::host_name, json::text()),
          json::defaulted("pid_namespace", &RunRecord::pid_namespace, json::text()),
          json::defaulted("finished", &RunRecord::finished, json::boolean()).skip_when_default(),
      });
  return c;
}

// A run id is any text; the file is named by its digest so that no id can name another path.
std::string file_name(std::string_view run_id) { return sha256_hex(run_id) + ".json"; }

std::optional<std::string> read_small(const fs::path& path) {
  auto fd = file_ops::open_regular_nofollow(path);
  if (!fd) return std::nullopt;
  auto bytes = file_ops::read_to_end(fd->get(), kMaxRecordBytes + 1);
  if (!bytes || bytes->size() > kMaxRecordBytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<RunRecord> read_record(const fs::path& path) {
  auto bytes = read_small(path);
  if (!bytes) return std::nullopt;
  auto record = json::decode_text(codec(), *bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::string first_line(const fs::path& path) {
  auto text = read_small(path);
  if (!text) return {};
  if (const auto end = text->find('\n'); end != std::string::npos) text->resize(end);
  while (!text->empty() && text->back() == ' ') text->pop_back();
  return *text;
}

HostFacts read_host_facts() {
  HostFacts out;
  out.machine_id = first_line("/etc/machine-id");
  if (out.machine_id.empty()) out.machine_id = first_line("/var/lib/dbus/machine-id");
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) out.host_name = name;
  out.boot_id = first_line("/proc/sys/kernel/random/boot_id");
  std::error_code ec;
  out.pid_namespace = fs::read_symlink("/proc/self/ns/pid", ec).string();
  return out;
}

// The state letter and the start time (field 22 of /proc/<pid>/stat, clock ticks since boot).
struct ProcessStat {
  char state = '?';
  std::uint64_t start_ticks = 0;
};

std::optional<ProcessStat> process_stat(std::int64_t pid) {
  auto text = read_small("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name in field 2 may hold spaces and parentheses: the fields after it start
  // after the last ')'.
  const std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // fields[0] is field 3 (the state); field 22 is fields[19].
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  ProcessStat out{.state = fields[0][0]};
  const std::string ticks(fields[19]);
  char* end = nullptr;
  out.start_ticks = std::strtoull(ticks.c_str(), &end, 10);
  if (end == ticks.c_str() || *end != '\0') return std::nullopt;
  return out;
}

// The most records one sweep judges, and the most entries it looks at. Many crashed runs may
// have left thousands of records; each run removes a few of them on its way, so that none pays
// for all of them at once. Only records read count as judged: a run of files that cannot be read
// (never removed) ahead in the listing would otherwise stop every sweep short of the records
// behind it.
constexpr std::size_t kSweepPerRun = 32;
constexpr std::size_t kSweepLooksPerRun = 8 * kSweepPerRun;

bool older_than_keep(std::uint64_t then, std::uint64_t now_secs) {
  return now_secs >= then && now_secs - then >= kKeepSecs;
}

// Judges the first `kSweepPerRun` records the listing names (within its first
// `kSweepLooksPerRun` entries) and removes those old enough. The listing goes no further than
// that, so a folder of any size costs the same; what is removed is gone from the next run's
// listing, which then reaches the records behind it.
void sweep_old(const fs::path& dir, std::uint64_t now_secs) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  std::size_t judged = 0, looked = 0;
  while (judged < kSweepPerRun && looked < kSweepLooksPerRun) {
    const dirent* e = ::readdir(listing.get());
    if (!e) break;
    const std::string_view name = e->d_name;
    if (!name.ends_with(".json") || name.starts_with(".")) continue;
    ++looked;
    const fs::path path = dir / name;
    const auto rec = read_record(path);
    // A young record (a run at work, or one over within the hour whose record stays for a lease
    // of it landing late) costs a look only: however many there are, the sweep reaches the
    // stale records behind them.
    if (!rec || !older_than_keep(rec->recorded_at, now_secs)) continue;
    ++judged;
    (void)::unlink(path.c_str());
  }
}

void write_record(const fs::path& dir, const RunRecord& rec) {
  const std::string text = json::encode(codec(), rec, json::Style::Compact);
  (void)file_ops::write_atomic(dir / file_name(rec.run_id), text);
}

}  // namespace

HostFacts host_facts() {
  // Read each time: a process forked into a new namespace must not answer with its parent's.
  return read_host_facts();
}

void set_folder(const fs::path& dir) { records().set(dir); }

fs::path folder() { return records().get(); }

fs::path folder_in(const fs::path& app_data_dir) { return destination_memory::kRuns.in(app_data_dir); }

RunRecord this_process(std::string_view run_id, std::uint64_t now_secs) {
  const HostFacts facts = host_facts();
  RunRecord out{.run_id = std::string(run_id),
                .pid = ::getpid(),
                .boot_id = facts.boot_id,
                .recorded_at = now_secs,
                .machine_id = facts.machine_id,
                .host_name = facts.host_name,
                .pid_namespace = facts.pid_namespace};
  if (auto stat = process_stat(out.pid)) out.start_ticks = stat->start_ticks;
  return out;
}

bool process_alive(const RunRecord& record) {
  // Only a process of this computer, this boot and this PID namespace can be looked up here:
  // a process id of any other is a number this process cannot judge, so such a run counts as
  // alive (its lease then ages out by the ordinary rule).
  const HostFacts mine = host_facts();
  const bool judgeable = !mine.machine_id.empty() && !mine.boot_id.empty() && !mine.pid_namespace.empty() &&
                         record.machine_id == mine.machine_id && record.host_name == mine.host_name &&
                         record.boot_id == mine.boot_id && record.pid_namespace == mine.pid_namespace;
  if (!judgeable) return true;
  if (record.pid <= 0) return false;
  auto stat = process_stat(record.pid);
  if (!stat) return false;  // no such process
  if (stat->state == 'Z' || stat->state == 'X') return false;
  return stat->start_ticks == record.start_ticks;
}

void record(std::string_view run_id, std::uint64_t now_secs) {
  set_live(run_id, true);
  const auto writable = records().writable();
  if (!writable) return;
  const fs::path& dir = *writable;
  sweep_old(dir, now_secs);
  write_record(dir, this_process(run_id, now_secs));
}

void put(const RunRecord& rec) {
  if (const auto dir = records().writable()) write_record(*dir, rec);
}

void refresh(std::string_view run_id, std::uint64_t now_secs) {
  const auto writable = records().writable();
  if (!writable) return;
  auto rec = read_record(*writable / file_name(run_id));
  if (!rec || rec->run_id != run_id) return;
  rec->recorded_at = now_secs;
  write_record(*writable, *rec);
}

void forget(std::string_view run_id) {
  set_live(run_id, false);
  const fs::path dir = folder();
  if (dir.empty()) return;
  (void)::unlink((dir / file_name(run_id)).c_str());
}

void finish(std::string_view run_id) {
  set_live(run_id, false);
  const auto writable = records().writable();
  if (!writable) return;
  auto rec = read_record(*writable / file_name(run_id));
  if (!rec || rec->run_id != run_id || rec->finished) return;
  rec->finished = true;
  write_record(*writable, *rec);
}

std::optional<RunRecord> finished_holder(std::string_view run_id) {
  const fs::path dir = folder();
  if (dir.empty()) return std::nullopt;
  auto rec = read_record(dir / file_name(run_id));
  if (!rec || rec->run_id != run_id) return std::nullopt;
  if (rec->finished) return rec;
  // Only a record of this very process can be judged by what this process runs now: a process
  // id of another process, computer, boot or namespace says nothing here.
  const RunRecord self = this_process(run_id, rec->recorded_at);
  const bool this_very_process = !self.machine_id.empty() && !self.boot_id.empty() &&
                                 !self.pid_namespace.empty() && self.start_ticks != 0 &&
                                 rec->pid == self.pid && rec->start_ticks == self.start_ticks &&
                                 rec->machine_id == self.machine_id && rec->host_name == self.host_name &&
                                 rec->boot_id == self.boot_id && rec->pid_namespace == self.pid_namespace;
  if (!this_very_process || is_live(run_id)) return std::nullopt;
  return rec;
}

std::optional<RunRecord> let_go_holder(std::string_view run_id) {
  if (auto dead = dead_holder(run_id)) return dead;
  return finished_holder(run_id);
}

std::optional<RunRecord> dead_holder(std::string_view run_id) {
  const fs::path dir = folder();
  if (dir.empty()) return std::nullopt;
  auto rec = read_record(dir / file_name(run_id));
  if (!rec || rec->run_id != run_id) return std::nullopt;
  if (process_alive(*rec)) return std::nullopt;
  return rec;
}

}  // namespace quillstow::backup::run_journal
