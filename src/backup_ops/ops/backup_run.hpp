// One backup run: the open notebook written to a destination as a new, verified generation,
// with the destination's lease, its reclaim watermark, the reclaim of what no generation uses
// any more, and the run's audit events. Written once over the transport interface.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "backup/transport/backup_transport.hpp"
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
  std::uint64_t bytes_written = 0;
  std::uint64_t reclaimed = 0;
  bool reclaim_skipped_concurrent = false;
  bool reclaim_refused_stale_listing = false;
  friend bool operator==(const BackupRunOutcome&, const BackupRunOutcome&) = default;
};

// The word a failed run's event names its failure by.
std::string_view run_failure_step(const FileServiceError& error);

// Holds the connection's lock for the whole run. The lease is taken before the run reserves
// its ordinal, so a run turned away by another's lease consumes nothing.
std::expected<BackupRunOutcome, FileServiceError> run_backup(const NotebookConnection& connection,
                                                             const std::filesystem::path& bundle_root,
                                                             backup::BackupTransport& transport);

}  // namespace quillstow::backup_dispatch
