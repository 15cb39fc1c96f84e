// Removing objects that no generation at a destination references any more, and only when a
// listing of the generations accounts for every committed one; the run's gated reclaim.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/engine/destination_inventory.hpp"
#include "backup/engine/generations.hpp"
#include "backup/format/layout.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/naming.hpp"
#include "backup/format/reclaim_watermark.hpp"
#include "backup/transport/backup_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "base/clock.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

struct OrphanReclaimReport {
  std::uint64_t reclaimed = 0;
  std::uint64_t bytes_reclaimed = 0;      // saturating
  std::uint64_t objects_unmeasured = 0;   // deleted without a size from the head
  std::uint64_t kept_young = 0;           // unreferenced, but written too recently to be judged
  std::uint64_t withdrawals_removed = 0;  // withdrawal records among `reclaimed`
  bool stopped_lease_lost = false;        // another run took the lease while this one deleted
};

// How long a withdrawal record stays once its folder holds nothing else: as long as a manifest
// upload held somewhere on the way could still land (a day is well past any request's time
// limit), so that records are bounded by the failed runs of the last day.
inline constexpr std::int64_t kWithdrawalKeptSecs = 86400;

struct ReclaimOutcome {
  std::uint64_t reclaimed = 0;
  bool reclaim_skipped_concurrent = false;
  bool reclaim_refused_stale_listing = false;
  // Why the reclaim after a verified generation did not finish, when it did not: the
  // generation stands all the same.
  std::string reclaim_refused_reason;
  friend bool operator==(const ReclaimOutcome&, const ReclaimOutcome&) = default;
};

// What a reclaim checks while it deletes so that it never removes what another run relies on.
struct ReclaimGuard {
  // The keeper of the lease the reclaim works under: it stops as soon as the keeper finds the
  // lease no longer its run's. None: no lease is looked at.
  LeaseKeeper* keeper = nullptr;
  // The clock that tells an object's age: objects younger than a lease stays fresh are kept.
  // None: age is not looked at (a delete under its own lease frees its generation's objects
  // at once).
  const Clock* young_by = nullptr;
  // Names a deleted generation referenced: they are its own by its manifest's word, whatever
  // their form (the legacy generation's root objects, files an older build named otherwise),
  // and go too when nothing else references them.
  const LiveKeySet* also_own = nullptr;
  // The census of the generations as they were listed while `live` was made, before the
  // watermark is read: a generation committed since can only make the completeness rule refuse,
  // so it stands in for a census taken after. None: the reclaim takes its own.
  const GenerationCensus* census = nullptr;
  // The generations whose manifests the caller read, present, while it made `live` (in
  // generation order): the look at the generations just before the deletions reads only the
  // manifests of generations listed since. None: it reads every listed one.
  const std::vector<GenerationId>* walked = nullptr;
  // The destination's inventory, taken by the caller against `live` and `also_own` once the
  // generations were read, and handed over: the reclaim takes none of its own. None: it does.
  std::vector<InventoryItem>* inventory = nullptr;
  // The clock that tells a withdrawal record's age (`kWithdrawalKeptSecs`). None: every record
  // stays.
  const Clock* records_aged_by = &Clock::system();
  // The reclaim watermark as the caller read it (after the census) and lowered it under its lease,
  // handed over: the reclaim reads none of its own. Only a holder of the lease writes the
  // watermark, and the caller looked at its lease after its read. None: the reclaim reads it.
  const std::optional<ReclaimWatermark>* watermark = nullptr;
  // The caller read its lease, its own, after its last read of the generations and just before
  // it changed anything: the first look at the lease comes after `kLeaseCheckEvery` deletions
  // (as every later one does), not before the first.
  bool lease_just_seen = false;
  // The caller's walk found no legacy generation at the root. No run of this system writes one,
  // so the look just before the deletions does not probe the root for it again.
  bool no_legacy = false;
};

// A generation that a listing may not show yet, with its manifest as the caller holds it.
struct ExtraGeneration {
  const std::string& generation_id;
  const BackupManifest& manifest;
};

// Every stored name some generation references; refused while any generation is unreadable.
// A generation about to be deleted is left out by `leave_out`, so that the set can be made
// before its manifest goes. Each manifest is read once and let go before the next.
std::expected<LiveKeySet, FileServiceError> collect_live_keys(BackupTransport& transport,
                                                              std::optional<ExtraGeneration> extra,
                                                              const NamingContext& naming,
                                                              const GenerationId* leave_out = nullptr);

// One walk over a destination's generations, each manifest read once, for a delete that
// leaves out generation `leave_out`: what the delete decides on and what its reclaim needs.
struct GenerationWalk {
  // The names every readable generation but `leave_out` references; not gathered further once
  // a generation is unreadable (no reclaim can run then).
  LiveKeySet live;
  // The generations with an ordinal among the readable ones but `leave_out`.
  GenerationCensus census;
  // Every readable generation, `leave_out` among them, in generation order.
  std::vector<GenerationSummary> summaries;
  std::vector<UnreadableGeneration> unreadable;
  // The readable generations but `leave_out`, in generation order (`ReclaimGuard::walked`).
  std::vector<GenerationId> walked;
  // The manifest of `leave_out`, when it is readable.
  std::optional<BackupManifest> left_out;
  // What the walk read of the layout besides the manifests (`KnownLayout`): the objects it listed
  // under "generations", and whether the root held no legacy manifest.
  std::vector<ObjectMeta> generations_listed;
  bool no_legacy = false;
  KnownLayout known_layout() const {
    return {.generations = &generations_listed, .no_root_manifest = no_legacy};
  }
};
std::expected<GenerationWalk, FileServiceError> walk_generations(BackupTransport& transport,
                                                                 const NamingContext& naming,
                                                                 const GenerationId& leave_out);

// The size of `object` as listed where the objects are stored (`list_layout_objects`), as
// `transport` would answer a head of it: through the encrypting view, the plaintext size of the
// sealed object; nothing for a stored size no sealed object can have.
std::optional<std::uint64_t> size_as_seen(BackupTransport& transport, const ObjectMeta& object);

// Deletes every object the inventory finds unclaimed against `live` (of a form this system
// writes below its layout folders, or named by `also_own`; whatever else a destination holds is
// left where it is) once the listing passed the completeness rule;
// `BackupReclaimListingIncomplete` when it does not. An object another run may still be about
// to reference is never deleted: one a generation listed again just before the deletions
// references (or one in such a generation's own folder), one whose listed time is younger
// than a lease stays fresh when the guard asks, and everything once the guard's lease is no
// longer the run's. A withdrawal record goes, with its folder, once it is older than
// `kWithdrawalKeptSecs` and nothing else is left in its folder (on an encrypted destination,
// only one that opens with the destination's key: another is not this system's).
std::expected<OrphanReclaimReport, FileServiceError> reclaim_orphans(BackupTransport& transport,
                                                                     const LiveKeySet& live,
                                                                     const ReclaimGuard& guard = {});

// The run's reclaim: skipped unless the run's keeper finds the lease still the run's, refused
// (with its event) for an incomplete listing, stopped when the run's lease is taken from it.
// The run's own manifest is let go as soon as its names are taken, before the others are read.
std::expected<ReclaimOutcome, FileServiceError> reclaim_after_gate(
    BackupTransport& transport, LeaseKeeper& keeper, const std::string& generation_id,
    BackupManifest manifest, const NamingContext& naming, const Clock& clock = Clock::system());

void emit_reclaim_refused(std::string_view destination_id, std::string_view run_id,
                          std::uint64_t highest_seen, std::uint64_t highest_committed,
                          std::uint64_t seen_count, std::uint64_t live_committed, std::string_view site);

}  // namespace quillstow::backup::engine
