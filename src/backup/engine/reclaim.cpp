#include "backup/engine/reclaim.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "audit/audit_emit.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/reclaim_watermark.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/referenced_objects.hpp"
#include "backup/format/saturating.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {

namespace {

// The names gathered so far: the first `sorted` of them in order and distinct, the rest as they
// came. A name already among the sorted ones is not added again, so a second generation that
// lists the same files as the first costs no more room.
struct LiveKeyGathering {
  std::vector<std::string> keys;
  std::size_t sorted = 0;

  void add(std::string key) {
    if (!std::binary_search(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(sorted), key))
      keys.push_back(std::move(key));
  }
  // Brings every name into order, once a generation's are in.
  void settle() {
    const auto middle = keys.begin() + static_cast<std::ptrdiff_t>(sorted);
    std::sort(middle, keys.end());
    std::inplace_merge(keys.begin(), middle, keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    sorted = keys.size();
  }
};

std::expected<void, FileServiceError> add_generation_keys(const GenerationId& id,
                                                          const BackupManifest& manifest,
                                                          const NamingContext& naming,
                                                          LiveKeyGathering& keys) {
  if (auto r = destination::each_referenced_key(id, manifest, naming,
                                                [&keys](std::string key) { keys.add(std::move(key)); });
      !r)
    return r;
  keys.settle();
  return {};
}

// Calls `take` with the stored names of every listed generation but `leave_out`, reading one
// manifest at a time. A generation whose manifest cannot be read refuses the whole (the first
// of them in generation order), unless the listing itself fails first.
std::expected<void, FileServiceError> each_listed_generation(
    BackupTransport& transport, const GenerationId* leave_out,
    const std::function<std::expected<void, FileServiceError>(const GenerationId&, const BackupManifest&)>&
        take) {
  std::optional<FileServiceError> unreadable;
  auto visited = for_each_generation(
      transport, [&](const GenerationId& id, ManifestRead read) -> std::expected<void, FileServiceError> {
        if (auto* bad = std::get_if<ManifestRead::Unreadable>(&read.value)) {
          if (!unreadable)
            unreadable =
                fse::BackupGenerationUnreadable{destination::generation_text(id), std::move(bad->reason)};
          return {};
        }
        auto* present = std::get_if<ManifestRead::Present>(&read.value);
        if (!present || unreadable || (leave_out && id == *leave_out)) return {};
        return take(id, present->manifest);
      });
  if (!visited) return std::unexpected(visited.error());
  if (unreadable) return std::unexpected(std::move(*unreadable));
  return {};
}

std::expected<void, FileServiceError> add_listed_keys(BackupTransport& transport, const NamingContext& naming,
                                                      const GenerationId* leave_out, LiveKeyGathering& keys) {
  return each_listed_generation(transport, leave_out,
                                [&](const GenerationId& id, const BackupManifest& manifest) {
                                  return add_generation_keys(id, manifest, naming, keys);
                                });
}

}  // namespace

std::expected<LiveKeySet, FileServiceError> collect_live_keys(BackupTransport& transport,
                                                              std::optional<ExtraGeneration> extra,
                                                              const NamingContext& naming,
                                                              const GenerationId* leave_out) {
  LiveKeyGathering keys;
  if (extra)
    if (auto r = add_generation_keys(GenerationId{extra->generation_id}, extra->manifest, naming, keys); !r)
      return std::unexpected(r.error());
  if (auto r = add_listed_keys(transport, naming, leave_out, keys); !r) return std::unexpected(r.error());
  return LiveKeySet(std::move(keys.keys));
}

std::expected<GenerationWalk, FileServiceError> walk_generations(BackupTransport& transport,
                                                                 const NamingContext& naming,
                                                                 const GenerationId& leave_out) {
  GenerationWalk walk;
  LiveKeyGathering keys;
  auto visited = for_each_generation(
      transport,
      [&](const GenerationId& id, ManifestRead read) -> std::expected<void, FileServiceError> {
        if (!id && std::holds_alternative<ManifestRead::Missing>(read.value)) walk.no_legacy = true;
        if (auto* bad = std::get_if<ManifestRead::Unreadable>(&read.value)) {
          walk.unreadable.push_back({id, std::move(bad->reason)});
          std::vector<std::string>().swap(keys.keys);
          keys.sorted = 0;
          return {};
        }
        auto* present = std::get_if<ManifestRead::Present>(&read.value);
        if (!present) return {};
        BackupManifest& manifest = present->manifest;
        walk.summaries.push_back(summary_of(id, manifest));
        if (id == leave_out) {
          walk.left_out = std::move(manifest);
          return {};
        }
        walk.walked.push_back(id);
        if (manifest.ordinal) {
          walk.census.highest_ordinal = std::max(walk.census.highest_ordinal, *manifest.ordinal);
          walk.census.live_count = saturating_add(walk.census.live_count, 1);
        }
        if (!walk.unreadable.empty()) return {};
        return add_generation_keys(id, manifest, naming, keys);
      },
      nullptr, &walk.generations_listed);
  if (!visited) return std::unexpected(visited.error());
  walk.live = LiveKeySet(std::move(keys.keys));
  return walk;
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

// A withdrawal record no late manifest can need any more, with the other objects of its folder
// when it was listed: it may go once every one of them has gone.
struct SpentRecord {
  std::string key;
  std::vector<std::string> beside;
};

// The withdrawal records of the inventory older than `kWithdrawalKeptSecs` by `clock`. A record
// without a listed time, or with one ahead of the clock, is not judged old.
std::vector<SpentRecord> spent_records(const std::vector<InventoryItem>& inventory, const Clock& clock) {
  std::vector<SpentRecord> spent;
  const std::int64_t now = clock.unix_seconds();
  for (const InventoryItem& item : inventory) {
    const ObjectMeta& record = item.object;
    if (!destination::is_withdrawal_key(record.key) || !record.modified_at || *record.modified_at > now ||
        now - *record.modified_at <= kWithdrawalKeptSecs)
      continue;
    // The inventory is sorted by key, so its folder's objects stand together.
    const std::string_view folder = std::string_view(record.key).substr(0, record.key.rfind('/') + 1);
    SpentRecord found{record.key, {}};
    auto it =
        std::ranges::lower_bound(inventory, folder, std::less<>{},
                                 [](const InventoryItem& i) -> std::string_view { return i.object.key; });
    for (; it != inventory.end() && it->object.key.starts_with(folder); ++it)
      if (it->object.key != record.key) found.beside.push_back(it->object.key);
    spent.push_back(std::move(found));
  }
  return spent;
}

}  // namespace

std::optional<std::uint64_t> size_as_seen(BackupTransport& transport, const ObjectMeta& object) {
  auto* view = dynamic_cast<EnvelopeTransport*>(&transport);
  if (!view || is_reserved_name(object.key)) return object.size;
  return view->plaintext_size(object.size);
}

std::expected<OrphanReclaimReport, FileServiceError> reclaim_orphans(BackupTransport& transport,
                                                                     const LiveKeySet& live,
                                                                     const ReclaimGuard& guard) {
  auto watermark = guard.watermark
                       ? std::expected<std::optional<ReclaimWatermark>, FileServiceError>(*guard.watermark)
                       : read_reclaim_watermark(transport);
  if (!watermark) return std::unexpected(watermark.error());
  if (!*watermark) return std::unexpected(fse::BackupReclaimListingIncomplete{0, 0, 0, 0});
  const ReclaimWatermark& mark = **watermark;
  if (mark.highest_committed != 0 || mark.live_committed != 0) {
    auto census = guard.census ? std::expected<GenerationCensus, FileServiceError>(*guard.census)
                               : generation_census(transport);
    if (!census) return std::unexpected(census.error());
    if (census->live_count < mark.live_committed || census->highest_ordinal < mark.highest_committed)
      return std::unexpected(fse::BackupReclaimListingIncomplete{
          census->highest_ordinal, mark.highest_committed, census->live_count, mark.live_committed});
  }
  std::vector<InventoryItem> present;
  if (guard.inventory) {
    present = std::move(*guard.inventory);
  } else {
    auto taken = take_inventory(transport, live, guard.also_own);
    if (!taken) return std::unexpected(taken.error());
    present = std::move(*taken);
  }
  OrphanReclaimReport report;
  std::vector<ObjectMeta> doomed;
  std::vector<SpentRecord> spent;
  if (guard.records_aged_by) spent = spent_records(present, *guard.records_aged_by);
  for (InventoryItem& found : present) {
    if (found.whose != Whose::Unclaimed) continue;
    // A run beside this one uploads its objects before its manifest names them: until a lease
    // could have gone stale since, an unreferenced object may be one of those.
    if (guard.young_by && young(found.object, *guard.young_by)) {
      report.kept_young = saturating_add(report.kept_young, 1);
      continue;
    }
    doomed.push_back(std::move(found.object));
  }
  std::vector<InventoryItem>().swap(present);
  if (doomed.empty() && spent.empty()) return report;

  // The generations as they are now: a manifest written since `live` was made (by a run that
  // took the lease meanwhile, or wrote beside this one) keeps what it names and its folder.
  // Only the doomed names are looked up, so this second look holds no second set of every name,
  // and only the manifests of generations the caller did not read already are read.
  if (!doomed.empty()) {
    LiveKeyGathering doomed_keys;
    for (const ObjectMeta& object : doomed) doomed_keys.add(object.key);
    doomed_keys.settle();
    std::vector<char> referenced(doomed_keys.keys.size(), 0);
    const auto doomed_at = [&doomed_keys](std::string_view key) -> std::optional<std::size_t> {
      const auto it = std::lower_bound(doomed_keys.keys.begin(), doomed_keys.keys.end(), key, std::less<>{});
      if (it == doomed_keys.keys.end() || *it != key) return std::nullopt;
      return static_cast<std::size_t>(it - doomed_keys.keys.begin());
    };
    const NamingContext naming = naming_of(transport);
    // The folders of the generations listed now, as key prefixes ("generations/<id>/"; the
    // legacy generation's is the root).
    std::vector<std::string> folders;
    const auto folder_of = [](const GenerationId& id) {
      return id ? "generations/" + *id + "/" : std::string();
    };
    // A generation the caller read keeps its folder even when a lagging listing misses it now.
    if (guard.walked)
      for (const GenerationId& id : *guard.walked) folders.push_back(folder_of(id));
    auto ids = list_generation_ids(transport);
    if (!ids) return std::unexpected(ids.error());
    std::optional<FileServiceError> unreadable;
    for (const GenerationId& id : *ids) {
      if (guard.walked && std::ranges::binary_search(*guard.walked, id)) continue;
      if (!id && guard.no_legacy) continue;
      auto read = read_generation_manifest(transport, id);
      if (!read) return std::unexpected(read.error());
      if (auto* bad = std::get_if<ManifestRead::Unreadable>(&read->value)) {
        if (!unreadable)
          unreadable =
              fse::BackupGenerationUnreadable{destination::generation_text(id), std::move(bad->reason)};
        continue;
      }
      auto* listed = std::get_if<ManifestRead::Present>(&read->value);
      if (!listed || unreadable) continue;
      folders.push_back(folder_of(id));
      if (auto r = destination::each_referenced_key(id, listed->manifest, naming,
                                                    [&](std::string key) {
                                                      if (auto at = doomed_at(key)) referenced[*at] = 1;
                                                    });
          !r)
        return std::unexpected(r.error());
    }
    if (unreadable) return std::unexpected(std::move(*unreadable));
    std::erase_if(doomed, [&](const ObjectMeta& object) {
      if (auto at = doomed_at(object.key); at && referenced[*at]) return true;
      for (const auto& folder : folders)
        if (object.key.starts_with(folder)) return true;
      return false;
    });
  }

  // A spent record goes only when everything else its folder held is about to go too.
  {
    std::vector<std::string_view> going;
    going.reserve(doomed.size());
    for (const ObjectMeta& object : doomed) going.push_back(object.key);
    std::ranges::sort(going);
    std::erase_if(spent, [&going](const SpentRecord& record) {
      return !std::ranges::all_of(
          record.beside, [&going](const std::string& key) { return std::ranges::binary_search(going, key); });
    });
  }

  std::size_t since_check = guard.lease_just_seen ? 0 : kLeaseCheckEvery;
  const auto lease_lost = [&] {
    if (!guard.keeper || since_check++ < kLeaseCheckEvery) return false;
    since_check = 1;
    return !guard.keeper->held();
  };
  for (const auto& object : doomed) {
    if (lease_lost()) {
      report.stopped_lease_lost = true;
      return report;
    }
    // Measured by the size the listing gave: a head would only answer the same size again.
    if (auto size = size_as_seen(transport, object))
      report.bytes_reclaimed = saturating_add(report.bytes_reclaimed, *size);
    else
      report.objects_unmeasured = saturating_add(report.objects_unmeasured, 1);
    if (auto r = transport.delete_object(object.key); !r) return std::unexpected(r.error());
    report.reclaimed = saturating_add(report.reclaimed, 1);
  }
  for (const SpentRecord& record : spent) {
    if (lease_lost()) {
      report.stopped_lease_lost = true;
      return report;
    }
    auto own = withdrawal_record_is_own(transport, record.key);
    if (!own) return std::unexpected(own.error());
    if (!*own) continue;
    if (auto r = remove_withdrawal_record(transport, record.key); !r) return std::unexpected(r.error());
    report.reclaimed = saturating_add(report.reclaimed, 1);
    report.withdrawals_removed = saturating_add(report.withdrawals_removed, 1);
  }
  return report;
}

std::expected<ReclaimOutcome, FileServiceError> reclaim_after_gate(
    BackupTransport& transport, LeaseKeeper& keeper, const std::string& generation_id,
    BackupManifest manifest, const NamingContext& naming, const Clock& clock) {
  // A run whose lease was taken from it (it was paused past the lease's hour, or another process
  // judged it wrongly), or whose lease cannot be read now, leaves the reclaim to the run that
  // holds the lease.
  if (!keeper.held()) return ReclaimOutcome{.reclaim_skipped_concurrent = true};
  const std::string_view run_id = keeper.run_id();
  GenerationCensus census;
  std::vector<GenerationId> walked;
  auto live = [&]() -> std::expected<LiveKeySet, FileServiceError> {
    LiveKeyGathering keys;
    if (auto r = add_generation_keys(GenerationId{generation_id}, manifest, naming, keys); !r)
      return std::unexpected(r.error());
    manifest = BackupManifest{};  // its names are taken: the listing's copy of it is read next
    // The census comes from the same walk: every manifest is read once for both.
    if (auto r = each_listed_generation(transport, nullptr,
                                        [&](const GenerationId& id, const BackupManifest& listed) {
                                          walked.push_back(id);
                                          if (listed.ordinal) {
                                            census.highest_ordinal =
                                                std::max(census.highest_ordinal, *listed.ordinal);
                                            census.live_count = saturating_add(census.live_count, 1);
                                          }
                                          return add_generation_keys(id, listed, naming, keys);
                                        });
        !r)
      return std::unexpected(r.error());
    return LiveKeySet(std::move(keys.keys));
  }();
  if (!live) return std::unexpected(live.error());
  auto report = reclaim_orphans(transport, *live,
                                ReclaimGuard{.keeper = &keeper,
                                             .young_by = &clock,
                                             .census = &census,
                                             .walked = &walked,
                                             .records_aged_by = &clock});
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
