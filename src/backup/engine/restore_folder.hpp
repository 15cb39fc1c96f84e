// The folder a restore fills beside its target before the finished notebook takes the target's
// name, and the clean-up of those folders that killed restores left behind. Restores go into
// folders people use (home, Documents), where other programs keep temporary folders of their
// own and where another instance of this program may be restoring at the same time, so a
// folder is only ever removed when it can be shown to be one of ours whose run is over:
// - its name has this system's own restore form (never the generic ".tmp" and six letters);
// - it is a real folder of this user (no link), holding the marker file the restore writes
//   before anything else;
// - the marker names a run of this computer (machine, host name, boot and PID namespace all
//   this process's own) whose process is gone, or, when the marker names no run at all, it has
//   not been renewed for as long as a lease stays fresh. A marker naming any other run (another
//   computer sharing the folder, a sandboxed instance, an earlier boot) keeps its folder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"

namespace quillstow::backup::engine {

// The run that wrote a marker, as this computer can check it later.
struct RestoreRunIdentity {
  std::string machine_id;  // /etc/machine-id
  std::string host_name;
  std::string boot_id;        // this boot's random id
  std::string pid_namespace;  // the PID namespace's link text, "pid:[inode]"
  std::int64_t pid = 0;
  std::uint64_t start_ticks = 0;  // the process's start, in clock ticks since boot
  friend bool operator==(const RestoreRunIdentity&, const RestoreRunIdentity&) = default;
};

// This process, or nothing when any part of it cannot be read (then a marker names no run).
std::optional<RestoreRunIdentity> this_restore_run();

// The name of the marker file inside a restore folder.
inline constexpr std::string_view kRestoreMarkerName = ".quillstow-restore-run";

// Whether `name` (one path segment) has the form of a restore folder.
bool is_restore_folder_name(std::string_view name);

// The marker's text for `run` (nothing: a marker that names no run).
std::string restore_marker_text(const std::optional<RestoreRunIdentity>& run);

// A restore folder made in the open folder `parent_fd`, its marker written and flushed inside
// before anything else. The marker stays open so that a long restore can renew it.
class RestoreFolder {
 public:
  static std::expected<RestoreFolder, IoError> create(int parent_fd);

  const std::string& name() const { return name_; }

  // Renews the marker's time, at most once a minute, so that even a restore whose marker names
  // no run never looks abandoned while it works. Failures are ignored.
  void keep_fresh();

  // Removes the marker: the folder is whole and is about to take the target's name.
  std::expected<void, IoError> drop_marker();

 private:
  RestoreFolder() = default;
  std::string name_;
  UniqueFd folder_fd_;
  UniqueFd marker_fd_;
  std::int64_t renewed_at_ = 0;  // monotonic seconds
};

// Whether a marker may be taken as abandoned: `text` is the marker's content, `age_secs` how
// long ago it was last renewed, `self` this process (nothing when it cannot be read).
bool restore_marker_abandoned(std::string_view text, std::int64_t age_secs,
                              const std::optional<RestoreRunIdentity>& self);

// Whether the process `run` names (a run of this PID namespace) is gone: no such process, or
// one that started at another time (its id was reused).
bool restore_run_gone(const RestoreRunIdentity& run);

// Removes `name` below the open folder `dir` with everything in it, never following a link:
// a link is removed itself. It stays on the disk `dir` is on: an entry on another file system,
// or the root of any mount, is left with the folders that hold it (and a restore folder's
// marker, so that a later clean-up knows the folder). True when nothing is left under that name.
bool remove_tree_at(int dir, const std::string& name);

// Removes from the open folder `parent_fd` the restore folders whose run is provably over (see
// above); everything else in it is left as it is. The removal stays on the parent's disk: a
// folder holding another file system (or any mount) keeps that and its marker, and goes at a
// later clean-up once nothing is mounted there.
void remove_abandoned_restore_folders(int parent_fd);

}  // namespace quillstow::backup::engine
