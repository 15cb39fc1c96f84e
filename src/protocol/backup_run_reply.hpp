// The reply shapes of the backup runs and the generations they leave: a backup run, the staleness
// of the open notebook's backups, the generation listing, a deleted generation, a restore, the
// rebuilt reclaim mark, and the rollback copies of the open notebook's database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/engine/space_estimate.hpp"
#include "backup/format/staleness.hpp"
#include "json/codec.hpp"
#include "protocol/backup_reply.hpp"

namespace quillstow::command_dto {

// The reply of `back_up_now`; counts above 4,294,967,295 are answered as that.
struct BackupRunDto {
  std::string run_id;
  std::string destination_id;
  std::string notebook_id;
  std::uint32_t objects_written = 0;
  std::uint32_t objects_skipped = 0;
  double bytes_written = 0;
  std::uint32_t reclaimed = 0;
  bool encrypted = false;
  bool reclaim_refused_stale_listing = false;
  // Objects found damaged at the destination and written again (counted in `objects_written`
  // too); the member is written only when the run replaced any.
  std::optional<std::uint32_t> objects_replaced;
  friend bool operator==(const BackupRunDto&, const BackupRunDto&) = default;
};

struct BackupStalenessDto {
  StalenessState state = StalenessState::NoDestination;
  std::optional<double> last_backup_at;
  std::optional<std::uint32_t> oldest_unbacked_change_days;
  bool from_cache = false;
  bool signal = false;
  std::uint32_t threshold_days = StalenessReport::kThresholdDays;
  friend bool operator==(const BackupStalenessDto&, const BackupStalenessDto&) = default;
};

struct ReclaimMarkRebuildDto {
  double before_highest_reserved = 0;
  double before_highest_committed = 0;
  double before_live_committed = 0;
  double after_highest_reserved = 0;
  double after_highest_committed = 0;
  double after_live_committed = 0;
  double observed_highest = 0;
  double observed_count = 0;
  friend bool operator==(const ReclaimMarkRebuildDto&, const ReclaimMarkRebuildDto&) = default;
};

struct OtherNotebooksSummary {
  std::vector<GenerationRow> generations;
  std::uint32_t generation_count = 0;  // capped at 4,294,967,295
  double disk_size = 0;                // distinct objects, each once
  friend bool operator==(const OtherNotebooksSummary&, const OtherNotebooksSummary&) = default;
};

struct GenerationListReply {
  std::vector<GenerationRow> generations;
  OtherNotebooksSummary other_notebooks;
  bool scoped_to_open_notebook = false;
  std::optional<backup::engine::SpaceEstimate> space;
  std::vector<UnreadableGenerationRecord> unreadable;
  bool encrypted = false;
  // Objects in the backup folders that no generation references and that this system never
  // writes, each named with why it is left alone; the member is written only when there are.
  std::vector<std::string> odd_objects;
  // Generations not listed because their folder holds a withdrawal record beside the manifest,
  // each named with its record; the member is written only when there are.
  std::vector<std::string> withdrawn_generations;
  friend bool operator==(const GenerationListReply&, const GenerationListReply&) = default;
};

struct DeleteGenerationReply {
  std::uint32_t objects_removed = 0;  // the manifest and what the reclaim deleted, capped
  double bytes_reclaimed = 0;
  std::uint32_t objects_unmeasured = 0;
  bool reclaim_refused_stale_listing = false;
  // Set when the generation was deleted but a step after its manifest's removal failed: what
  // stays for a later reclaim, and why. The member is written only when set.
  std::optional<std::string> reclaim_left;
  friend bool operator==(const DeleteGenerationReply&, const DeleteGenerationReply&) = default;
};

struct RestoreReply {
  std::string restored_path;
  double entries_restored = 0;  // the snapshot is not counted
  std::string notebook_id;
  bool encrypted = false;  // the destination's declaration read again after the restore
  friend bool operator==(const RestoreReply&, const RestoreReply&) = default;
};

struct RollbackFileDto {
  std::uint32_t version = 0;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> modified_unix_secs;
  friend bool operator==(const RollbackFileDto&, const RollbackFileDto&) = default;
};

struct RollbackFilesReply {
  std::vector<RollbackFileDto> files;  // highest version first
  bool notebook_open = false;
  friend bool operator==(const RollbackFilesReply&, const RollbackFilesReply&) = default;
};

struct EraseRollbackFileReply {
  std::uint32_t version = 0;
  std::uint64_t bytes_freed = 0;
  friend bool operator==(const EraseRollbackFileReply&, const EraseRollbackFileReply&) = default;
};

// The reply's JSON object, members in the order above, `bytes_written` with a fraction.
const json::Codec<BackupRunDto>& backup_run_reply();

const json::Codec<BackupStalenessDto>& backup_staleness_reply();

const json::Codec<ReclaimMarkRebuildDto>& reclaim_mark_rebuild_reply();

// The reply's JSON object; byte counts and times written as floating-point numbers.
const json::Codec<GenerationListReply>& generation_list_reply();

const json::Codec<DeleteGenerationReply>& delete_generation_reply();

// The reply's JSON object, members in the order above.
const json::Codec<RestoreReply>& restore_reply();

// Every number written as a real, as the listing has always answered it.
const json::Codec<RollbackFilesReply>& rollback_files_reply();

const json::Codec<EraseRollbackFileReply>& erase_rollback_file_reply();

}  // namespace quillstow::command_dto
