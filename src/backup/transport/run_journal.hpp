// This computer's record of the runs it started against destinations: which process, started
// when, holds which run's lease, so that a lease a killed run left behind can be taken over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::backup::run_journal {

// Where a process runs, as far as another process can tell: the computer (its machine id and
// host name), the boot, and the PID namespace its process ids belong to. Two processes that
// share an application data folder (a network home, a sandbox) can differ in any of these.
struct HostFacts {
  std::string machine_id;
  std::string host_name;
  std::string boot_id;
  std::string pid_namespace;  // the namespace's inode text, "pid:[4026531836]"
  friend bool operator==(const HostFacts&, const HostFacts&) = default;
};

// This process's facts, read from the system each time.
HostFacts host_facts();

// One run started against a destination: the run's id and the process that runs it. A process
// is the same one only when its id, its start time (in clock ticks since boot) and every one of
// the host facts agree.
struct RunRecord {
  std::string run_id;
  std::int64_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;
  std::uint64_t recorded_at = 0;  // Unix seconds
  std::string restore_folder;     // read from records of earlier versions; nothing writes it now
  std::string machine_id;
  std::string host_name;
  std::string pid_namespace;
  // The run gave the destination back but could not remove its lease there (a read or a delete
  // failed): the lease names no work any more.
  bool finished = false;
  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

// The folder the records are kept in, inside the application data folder. Until one is set
// (or after an empty path) nothing is recorded and no lease counts as this computer's.
void set_folder(const std::filesystem::path& folder);
std::filesystem::path folder();

// The folder below an application data folder that holds the records.
std::filesystem::path folder_in(const std::filesystem::path& app_data_dir);

// Records that this process starts `run_id`. Best effort: a record that cannot be written only
// means a lease of the run, left behind by a crash, waits out its hour. Records older than a
// lease stays fresh are removed on the way, their leases being abandoned by then anyway: a few
// each time, so that a folder that crashed runs filled costs a run no more than an empty one.
void record(std::string_view run_id, std::uint64_t now_secs);

// Moves the record of `run_id` forward to `now_secs` (a run that renews its lease), keeping
// what else it says; none is made when there is none.
void refresh(std::string_view run_id, std::uint64_t now_secs);

// Forgets `run_id` once the run has given its lease back.
void forget(std::string_view run_id);

// Records that `run_id` ended while its lease may still stand at the destination, so that the
// next run, of this process or any other, takes that lease over at once.
void finish(std::string_view run_id);

// The record of `run_id` when the run is known to be over: its record says it finished, or it
// names this very process (this computer, boot and PID namespace, this process id and start
// time), which runs no such run now. Nothing for a run this process has under way, a run of
// any other process whose record does not say so, or a run without a record.
std::optional<RunRecord> finished_holder(std::string_view run_id);

// A holder whose lease binds nobody: `dead_holder` or `finished_holder`.
std::optional<RunRecord> let_go_holder(std::string_view run_id);

// The record of `run_id` when this process can prove the run dead: the record names this
// computer, this boot and this PID namespace, and the process it names is gone (or its id now
// belongs to another process). Nothing for a live process, a run of another computer, boot or
// namespace (whose process this one cannot see), an older record without these facts, or a
// run without a record.
std::optional<RunRecord> dead_holder(std::string_view run_id);

// Writes `record` as it is (for tests that stand in for another process or an earlier boot).
void put(const RunRecord& record);

// This process as a record would name it.
RunRecord this_process(std::string_view run_id, std::uint64_t now_secs);

// Whether the process a record names may still be running: true unless the record is of this
// process's computer, boot and PID namespace and its process is gone.
bool process_alive(const RunRecord& record);

}  // namespace quillstow::backup::run_journal
