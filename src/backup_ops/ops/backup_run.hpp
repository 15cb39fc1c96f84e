// One backup run: the open notebook written to a destination as a new, verified generation,
// with the destination's lease, its reclaim watermark, the reclaim of what no generation uses
// any more, and the run's audit events. Written once over the transport interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "backup/transport/backup_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"

namespace quillstow::backup_dispatch {

struct BackupRunOutcome {
  std::string run_id;
  std::string destination_id;
  std::string notebook_id;
  std::string generation_id;
  std::uint64_t objects_written = 0;
  std::uint64_t objects_skipped = 0;
  // Objects the run sent that the destination held damaged (another size, other bytes) and that
  // the run wrote again; they count among `objects_written` too.
  std::uint64_t objects_replaced = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t reclaimed = 0;
  bool reclaim_skipped_concurrent = false;
  bool reclaim_refused_stale_listing = false;
  friend bool operator==(const BackupRunOutcome&, const BackupRunOutcome&) = default;
};

// The word a failed run's event names its failure by.
std::string_view run_failure_step(const FileServiceError& error);

// How a run waits and what it calls on its way; the program's runs take every field as it is here.
struct BackupRunOptions {
  // Called once the run has sent every object and before it writes its manifest: the moment
  // another run beside it would find those objects unreferenced.
  std::function<void(std::string_view run_id)> after_uploads;
  // How long its lease acquire waits to read back a lease it could not create exclusively.
  std::chrono::milliseconds lease_settle = backup::kLeaseSettle;
  // How the giving back of its lease waits between tries (none: it sleeps).
  backup::LeasePause lease_pause;
  // The wall clock its lease is taken, renewed and judged by (none: the system's).
  const Clock* clock = nullptr;
  // How often the keeper beside its work looks whether the lease is due for renewal.
  std::chrono::milliseconds lease_look_every = backup::kLeaseLookEvery;
  // Called right after each look at the lease that the run's record rests on: the one before it
  // writes anything under its generation's name (`manifest_stored` false) and the one once its
  // generation's manifest is at the destination (true), the moments another run taking the
  // destination over matters most.
  std::function<void(bool manifest_stored)> after_lease_look;
  // The application data folder that remembers the objects a restore found damaged at the
  // destination: the run sends again the files of those it holds and, once it succeeded,
  // forgets them there. Empty: nothing is remembered.
  std::filesystem::path app_data_dir;
};

// Holds the connection's lock for the whole run. The lease is taken before the run reserves
// its ordinal, so a run turned away by another's lease consumes nothing. A run that finds its
// lease taken by another run (it was paused past the lease's hour) or gone stops before it writes
// its manifest, or takes the manifest back when it finds so in its look after writing it:
// nothing is recorded, and what it uploaded is left for a later reclaim.
std::expected<BackupRunOutcome, FileServiceError> run_backup(const NotebookConnection& connection,
                                                             const std::filesystem::path& bundle_root,
                                                             backup::BackupTransport& transport,
                                                             const BackupRunOptions& options = {});

}  // namespace quillstow::backup_dispatch
