// Removing objects that no generation at a destination references any more, and only when a
// listing of the generations accounts for every committed one; the run's gated reclaim.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "backup/format/layout.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/naming.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// Stored names referenced by some generation, compared byte by byte.
using LiveKeySet = std::set<std::string, std::less<>>;

struct OrphanReclaimReport {
  std::uint64_t reclaimed = 0;
  std::uint64_t bytes_reclaimed = 0;     // saturating
  std::uint64_t objects_unmeasured = 0;  // deleted without a size from the head
};

struct ReclaimOutcome {
  std::uint64_t reclaimed = 0;
  bool reclaim_skipped_concurrent = false;
  bool reclaim_refused_stale_listing = false;
  friend bool operator==(const ReclaimOutcome&, const ReclaimOutcome&) = default;
};

// A generation that a listing may not show yet, with its manifest as the caller holds it.
struct ExtraGeneration {
  const std::string& generation_id;
  const BackupManifest& manifest;
};

// Whether an object belongs to the backup layout and so may ever be reclaimed: everything
// below `generations/`, `snapshots/`, `blobs/`, `attachments/` and `.settings/`, and the
// legacy root objects. Whatever else a folder holds is the user's.
bool is_layout_object(std::string_view key);

// Every stored name some generation references; refused while any generation is unreadable.
// A generation about to be deleted is left out by `leave_out`, so that the set can be made
// before its manifest goes.
std::expected<LiveKeySet, FileServiceError> collect_live_keys(BackupTransport& transport,
                                                              std::optional<ExtraGeneration> extra,
                                                              const NamingContext& naming,
                                                              const GenerationId* leave_out = nullptr);

// Deletes every layout object outside `live` once the listing passed the completeness rule;
// `BackupReclaimListingIncomplete` when it does not.
std::expected<OrphanReclaimReport, FileServiceError> reclaim_orphans(BackupTransport& transport,
                                                                     const LiveKeySet& live);

// The run's reclaim: skipped while another run holds a fresh lease, refused (with its event)
// for an incomplete listing.
std::expected<ReclaimOutcome, FileServiceError> reclaim_after_gate(BackupTransport& transport,
                                                                   std::string_view run_id,
                                                                   const std::string& generation_id,
                                                                   const BackupManifest& manifest,
                                                                   const NamingContext& naming);

void emit_reclaim_refused(std::string_view destination_id, std::string_view run_id,
                          std::uint64_t highest_seen, std::uint64_t highest_committed,
                          std::uint64_t seen_count, std::uint64_t live_committed, std::string_view site);

}  // namespace quillstow::backup::engine
