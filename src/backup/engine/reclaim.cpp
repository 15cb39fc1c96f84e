#include "backup/engine/reclaim.hpp"

#include <array>

#include "audit/audit_emit.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/reclaim_watermark.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/referenced_objects.hpp"
#include "backup/format/saturating.hpp"
#include "backup/transport/lease_ops.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {

bool is_layout_object(std::string_view key) {
  static constexpr std::array<std::string_view, 5> folders{"generations/", "snapshots/", "blobs/",
                                                           "attachments/", ".settings/"};
  for (auto f : folders)
    if (key.starts_with(f) && key.size() > f.size()) return true;
  return key == "manifest.json" || key == "notebook.db" || key == "format.json";
}

std::expected<LiveKeySet, FileServiceError> collect_live_keys(BackupTransport& transport,
                                                              std::optional<ExtraGeneration> extra,
                                                              const NamingContext& naming,
                                                              const GenerationId* leave_out) {
  auto summaries = list_generation_summaries(transport);
  if (!summaries) return std::unexpected(summaries.error());
  auto listing = list_generations(transport);
  if (!listing) return std::unexpected(listing.error());
  if (!listing->unreadable.empty()) {
    const auto& first = listing->unreadable.front();
    return std::unexpected(
        fse::BackupGenerationUnreadable{destination::generation_text(first.id), first.reason});
  }
  std::set<std::string> keys;
  for (const auto& summary : *summaries) {
    if (leave_out && summary.generation_id == *leave_out) continue;
    auto manifest = require_generation_manifest(transport, summary.generation_id);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto r = destination::referenced_keys(summary.generation_id, *manifest, naming, keys); !r)
      return std::unexpected(r.error());
  }
  if (extra)
    if (auto r =
            destination::referenced_keys(GenerationId{extra->generation_id}, extra->manifest, naming, keys);
        !r)
      return std::unexpected(r.error());
  return LiveKeySet(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

namespace {

// Deletions between two looks at the lease.
constexpr std::size_t kLeaseCheckEvery = 64;

bool young(const ObjectMeta& object, const Clock& clock) {
  if (!object.modified_at) return false;
  const std::int64_t now = clock.unix_seconds();
  // A time ahead of the clock is as young as can be.
  return *object.modified_at > now || now - *object.modified_at < static_cast<std::int64_t>(kLeaseFreshSecs);
}

// The folders of the generations listed now, as key prefixes ("generations/<id>/").
std::expected<std::vector<std::string>, FileServiceError> generation_folders(BackupTransport& transport) {
  auto summaries = list_generation_summaries(transport);
  if (!summaries) return std::unexpected(summaries.error());
  std::vector<std::string> out;
  for (const auto& summary : *summaries) {
    auto key = destination::manifest_key(summary.generation_id);
    if (!key) return std::unexpected(key.error());
    out.push_back(key->substr(0, key->rfind('/') + 1));
  }
  return out;
}

}  // namespace

std::expected<OrphanReclaimReport, FileServiceError> reclaim_orphans(BackupTransport& transport,
                                                                     const LiveKeySet& live,
                                                                     const ReclaimGuard& guard) {
  auto watermark = read_reclaim_watermark(transport);
  if (!watermark) return std::unexpected(watermark.error());
  if (!*watermark) return std::unexpected(fse::BackupReclaimListingIncomplete{0, 0, 0, 0});
  const ReclaimWatermark& mark = **watermark;
  if (mark.highest_committed != 0 || mark.live_committed != 0) {
    auto summaries = list_generation_summaries(transport);
    if (!summaries) return std::unexpected(summaries.error());
    auto census = live_generation_census(transport, *summaries);
    if (!census) return std::unexpected(census.error());
    if (census->live_count < mark.live_committed || census->highest_ordinal < mark.highest_committed)
      return std::unexpected(fse::BackupReclaimListingIncomplete{
          census->highest_ordinal, mark.highest_committed, census->live_count, mark.live_committed});
  }
  auto objects = list_layout_objects(transport);
  if (!objects) return std::unexpected(objects.error());
  OrphanReclaimReport report;
  std::vector<ObjectMeta> doomed;
  for (auto& object : *objects) {
    if (live.contains(object.key) || is_reserved_name(object.key) || !is_layout_object(object.key)) continue;
    // A run beside this one uploads its objects before its manifest names them: until a lease
    // could have gone stale since, an unreferenced object may be one of those.
    if (guard.young_by && young(object, *guard.young_by)) {
      report.kept_young = saturating_add(report.kept_young, 1);
      continue;
    }
    doomed.push_back(std::move(object));
  }
  if (doomed.empty()) return report;

  // The generations as they are now: a manifest written since `live` was made (by a run that
  // took the lease meanwhile, or wrote beside this one) keeps what it names and its folder.
  auto now_live = collect_live_keys(transport, std::nullopt, naming_of(transport));
  if (!now_live) return std::unexpected(now_live.error());
  auto folders = generation_folders(transport);
  if (!folders) return std::unexpected(folders.error());
  std::erase_if(doomed, [&](const ObjectMeta& object) {
    if (now_live->contains(object.key)) return true;
    for (const auto& folder : *folders)
      if (object.key.starts_with(folder)) return true;
    return false;
  });

  std::size_t since_check = kLeaseCheckEvery;
  for (const auto& object : doomed) {
    if (!guard.run_id.empty() && since_check++ >= kLeaseCheckEvery) {
      since_check = 1;
      if (!lease_is_own(transport, guard.run_id)) {
        report.stopped_lease_lost = true;
        return report;
      }
    }
    auto head = transport.head_object(object.key);
    if (head && *head)
      report.bytes_reclaimed = saturating_add(report.bytes_reclaimed, (*head)->size);
    else
      report.objects_unmeasured = saturating_add(report.objects_unmeasured, 1);
    if (auto r = transport.delete_object(object.key); !r) return std::unexpected(r.error());
    report.reclaimed = saturating_add(report.reclaimed, 1);
  }
  return report;
}

std::expected<ReclaimOutcome, FileServiceError> reclaim_after_gate(
    BackupTransport& transport, std::string_view run_id, const std::string& generation_id,
    const BackupManifest& manifest, const NamingContext& naming, const Clock& clock) {
  if (lease_held_by_other(transport, run_id, clock))
    return ReclaimOutcome{.reclaim_skipped_concurrent = true};
  // A run whose lease was taken from it (it could not renew in time, or another process judged
  // it wrongly) leaves the reclaim to the run that holds the lease now.
  if (!lease_is_own(transport, run_id)) return ReclaimOutcome{.reclaim_skipped_concurrent = true};
  auto live = collect_live_keys(transport, ExtraGeneration{generation_id, manifest}, naming);
  if (!live) return std::unexpected(live.error());
  auto report =
      reclaim_orphans(transport, *live, ReclaimGuard{.run_id = std::string(run_id), .young_by = &clock});
  if (report)
    return ReclaimOutcome{.reclaimed = report->reclaimed,
                          .reclaim_skipped_concurrent = report->stopped_lease_lost};
  if (const auto* refused = report.error().get_if<fse::BackupReclaimListingIncomplete>()) {
    emit_reclaim_refused(transport.destination_id(), run_id, refused->highest_seen,
                         refused->highest_committed, refused->seen_count, refused->live_committed,
                         "reclaim_after_gate");
    return ReclaimOutcome{.reclaim_refused_stale_listing = true};
  }
  return std::unexpected(report.error());
}

void emit_reclaim_refused(std::string_view destination_id, std::string_view run_id,
                          std::uint64_t highest_seen, std::uint64_t highest_committed,
                          std::uint64_t seen_count, std::uint64_t live_committed, std::string_view site) {
  audit_emit::emit_failed(
      "quillstow.bundle_lifecycle_failed", "backup_reclaim_refused",
      {{"run_id", std::string(run_id)},
       {"destination_id", std::string(destination_id)},
       {"highest_seen", highest_seen},
       {"highest_committed", highest_committed},
       {"seen_count", seen_count},
       {"live_committed", live_committed},
       {"site", std::string(site)},
       {"reason", std::string("the destination listing could not account for every committed "
                              "generation (ISS-067)")}});
}

}  // namespace quillstow::backup::engine
