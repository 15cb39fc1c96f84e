#include "backup_ops/ops/delete_generation.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "audit/audit_emit.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/manifest_memory.hpp"
#include "backup/engine/reclaim.hpp"
#include "backup/engine/reclaim_watermark.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/layout.hpp"
#include "backup/format/referenced_objects.hpp"
#include "backup/format/saturating.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "base/uuid.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup_dispatch {

namespace {

struct Removal {
  std::uint64_t objects_removed = 1;
  std::uint64_t bytes_reclaimed = 0;
  std::uint64_t objects_unmeasured = 0;
  bool refused = false;
  // Once the manifest is gone the generation is deleted whatever fails next; what then stays
  // for a later reclaim, and why.
  std::optional<std::string> left;
};

// What a step after the manifest's removal could not do: the generation is gone, and the
// objects only it referenced stay until a later backup or delete reclaims them.
std::string left_for_later(std::string_view step, const FileServiceError& e) {
  return "the generation was deleted, but " + std::string(step) +
         " failed, so what only it referenced stays at the destination until a later backup or "
         "delete reclaims it: " +
         e.message();
}

// A generation whose manifest cannot be read would otherwise stay for good: nothing can read
// it, and while it is there no reclaim runs. Its manifest and its own folder go; what else it
// referenced cannot be known, so nothing outside its folder is touched, and a later reclaim
// (which runs again once no generation is unreadable) takes what no generation references.
// It was never counted among a notebook's generations, so removing it leaves every notebook
// its last readable one.
std::expected<Removal, FileServiceError> remove_unreadable(backup::BackupTransport& transport,
                                                           backup::BackupTransport& base,
                                                           const GenerationId& id,
                                                           const backup::engine::GenerationWalk& walk,
                                                           backup::LeaseKeeper& keeper) {
  namespace engine = backup::engine;
  // Read once: the lowering below works from this read.
  auto mark = engine::read_reclaim_watermark(transport);
  if (!mark) return std::unexpected(mark.error());
  // Whether the removed manifest carried an ordinal cannot be read. The watermark's count is
  // lowered only when it counts more generations than can still be there (the readable ones
  // that carry one and every other unreadable one): too high a count only holds reclaims
  // back, too low a one would let a reclaim run on a listing that misses a generation.
  const std::uint64_t may_remain = saturating_add(walk.census.live_count, walk.unreadable.size() - 1);
  const bool counted = *mark && (*mark)->live_committed > may_remain;

  auto key = destination::manifest_key(id);
  if (!key) return std::unexpected(key.error());
  if (auto held = keeper.confirm_unwritten(); !held) return std::unexpected(held.error());
  if (auto r = base.delete_object(*key); !r) return std::unexpected(r.error());
  backup::manifest_memory::forget(transport, destination::generation_text(id));
  Removal removal;
  if (counted) {
    if (auto r = engine::lower_reclaim_watermark(transport, *mark, (*mark)->highest_committed, walk.census);
        !r)
      removal.left = left_for_later("lowering the reclaim watermark", r.error());
  }
  // Its folder as the walk listed it under the lease, but for the manifest that went already.
  std::vector<backup::ObjectMeta> folder;
  std::ranges::copy_if(walk.generations_listed, std::back_inserter(folder),
                       [&](const backup::ObjectMeta& meta) { return meta.key != *key; });
  auto left = engine::remove_generation_folder(base, id, folder);
  if (!left) {
    if (!removal.left) removal.left = left_for_later("removing its folder", left.error());
    return removal;
  }
  removal.objects_removed = saturating_add(left->objects, 1);
  removal.bytes_reclaimed = left->bytes;
  return removal;
}

// Steps under the lease: find, refuse the last one, delete the manifest, lower, reclaim. The
// generations are walked once (each manifest read once) and the destination's inventory taken
// once: a remote destination answers each read with a request.
std::expected<Removal, FileServiceError> remove_under_lease(backup::BackupTransport& transport,
                                                            backup::BackupTransport& base,
                                                            const GenerationId& id,
                                                            backup::LeaseKeeper& keeper) {
  namespace engine = backup::engine;
  const std::string text = destination::generation_text(id);
  const NamingContext naming = engine::naming_of(transport);  // wiped when the delete is done
  auto walk = engine::walk_generations(transport, naming, id);
  if (!walk) return std::unexpected(walk.error());
  if (!walk->left_out && std::ranges::any_of(walk->unreadable, [&](const engine::UnreadableGeneration& u) {
        return u.id == id;
      }))
    return remove_unreadable(transport, base, id, *walk, keeper);

  auto found = std::ranges::find(walk->summaries, id, &engine::GenerationSummary::generation_id);
  if (!walk->left_out || found == walk->summaries.end())
    return std::unexpected(fse::BackupGenerationNotFound{text});
  const auto siblings =
      std::ranges::count(walk->summaries, found->notebook_id, &engine::GenerationSummary::notebook_id);
  if (siblings < 2) return std::unexpected(fse::BackupLastGeneration{text});
  // No reclaim can know what an unreadable generation references.
  if (!walk->unreadable.empty()) {
    engine::UnreadableGeneration& first = walk->unreadable.front();
    return std::unexpected(
        fse::BackupGenerationUnreadable{destination::generation_text(first.id), std::move(first.reason)});
  }

  // Everything that reads and can fail runs before the manifest goes: a delete that fails
  // leaves its generation whole, never half-removed.
  const std::optional<std::uint64_t> removed_ordinal = walk->left_out->ordinal;
  // What the generation itself references is its own, whatever form its names have; the
  // reclaim may take those of them that no other generation references, and nothing else
  // that is not of a form this system writes.
  std::optional<engine::LiveKeySet> own;
  {
    std::vector<std::string> names;
    if (auto r = destination::each_referenced_key(
            id, *walk->left_out, naming, [&names](std::string key) { names.push_back(std::move(key)); });
        !r)
      return std::unexpected(r.error());
    own.emplace(std::move(names));
    walk->left_out.reset();
  }
  // Each record is read once here, under the lease, and what was read is handed down: the
  // watermark (read after the walk's census, as the reclaim's completeness rule wants it) is
  // lowered and judged from this read, and the inventory takes the walk's listing of the
  // generation folders and its look at the root. Only a holder of the lease writes the
  // watermark, and the lease is looked at once more before anything changes.
  auto mark = engine::read_reclaim_watermark(transport);
  if (!mark) return std::unexpected(mark.error());
  // Taken through the same view as the reclaim would: one that cannot be had (an object no
  // sealed object can be) is found here, before anything is removed.
  auto inventory = engine::take_inventory(transport, walk->live, &*own, walk->known_layout());
  if (!inventory) return std::unexpected(inventory.error());

  auto key = destination::manifest_key(id);
  if (!key) return std::unexpected(key.error());
  // The manifest goes by itself; the reclaim does not count it again. What else the generation's
  // own folder holds goes after the reclaim, as listed now (the reclaim leaves it alone), each
  // measured as the reclaim measures what it deletes.
  std::erase_if(*inventory, [&](const engine::InventoryItem& item) { return item.object.key == *key; });
  std::vector<backup::ObjectMeta> folder;
  std::uint64_t folder_unmeasured = 0;
  {
    const std::string prefix = key->substr(0, key->rfind('/') + 1);
    std::erase_if(*inventory, [&](engine::InventoryItem& item) {
      if (!engine::is_generation_folder_record(item.object.key, prefix)) return false;
      if (auto size = engine::size_as_seen(transport, item.object)) {
        item.object.size = *size;
      } else {
        item.object.size = 0;
        ++folder_unmeasured;
      }
      folder.push_back(std::move(item.object));
      return true;
    });
  }
  const auto remove_folder = [&](Removal& removal) {
    auto left = engine::remove_generation_folder(base, id, folder);
    if (!left) {
      if (!removal.left) removal.left = left_for_later("removing its folder", left.error());
      return;
    }
    removal.objects_removed = saturating_add(removal.objects_removed, left->objects);
    removal.bytes_reclaimed = saturating_add(removal.bytes_reclaimed, left->bytes);
    removal.objects_unmeasured = saturating_add(removal.objects_unmeasured, folder_unmeasured);
  };

  if (auto held = keeper.confirm_unwritten(); !held) return std::unexpected(held.error());
  if (auto r = base.delete_object(*key); !r) return std::unexpected(r.error());
  backup::manifest_memory::forget(transport, text);
  // From here on the generation is deleted: a step that fails leaves its objects for a later
  // reclaim and is said in the answer, never answered as a failed delete.
  auto lowered = engine::lower_reclaim_watermark(transport, *mark, removed_ordinal, walk->census);
  if (!lowered) {
    // A watermark that still counts the generation holds later reclaims back (the safe side)
    // until a reconcile; the reclaim is not run against it now.
    Removal removal{.left = left_for_later("lowering the reclaim watermark", lowered.error())};
    remove_folder(removal);
    return removal;
  }

  Removal removal;
  // The delete's own objects go at once, but only while the lease is still the delete's: a run
  // that took it over meanwhile may be about to reference what looks orphaned here.
  auto report = engine::reclaim_orphans(transport, walk->live,
                                        engine::ReclaimGuard{.keeper = &keeper,
                                                             .also_own = &*own,
                                                             .census = &walk->census,
                                                             .walked = &walk->walked,
                                                             .inventory = &*inventory,
                                                             .watermark = &*lowered,
                                                             .lease_just_seen = true,
                                                             .no_legacy = walk->no_legacy});
  if (report) {
    removal = Removal{.objects_removed = saturating_add(report->reclaimed, 1),
                      .bytes_reclaimed = report->bytes_reclaimed,
                      .objects_unmeasured = report->objects_unmeasured};
  } else if (const auto* refused = report.error().get_if<fse::BackupReclaimListingIncomplete>()) {
    engine::emit_reclaim_refused(transport.destination_id(), "", refused->highest_seen,
                                 refused->highest_committed, refused->seen_count, refused->live_committed,
                                 "delete_generation");
    removal = Removal{.refused = true};
  } else {
    removal.left = left_for_later("the reclaim of unreferenced objects", report.error());
  }
  // Whatever the generation's own folder holds is this generation's alone.
  remove_folder(removal);
  return removal;
}

}  // namespace

std::expected<command_dto::DeleteGenerationReply, BackupCommandError> delete_opened_generation(
    backup::BackupTransport& transport, const GenerationId& id, bool declaration_settled,
    const Clock& clock) {
  // Bound before the first request: a remote destination answers nothing without a run.
  auto scope = backup::engine::RunScope::adopt_or_bind(transport, uuid::new_v7());
  const std::string& run_id = scope.run_id();
  const bool opened_encrypted = dynamic_cast<backup::EnvelopeTransport*>(&transport) != nullptr;
  backup::BackupTransport& base =
      opened_encrypted ? static_cast<backup::EnvelopeTransport&>(transport).inner() : transport;

  if (!declaration_settled) {
    auto declaration = backup::engine::read_encryption_declaration(transport);
    if (!declaration) return std::unexpected(command_error_from(declaration.error()));
    if (declaration->has_value() != opened_encrypted) {
      const char* state = opened_encrypted ? "not encrypted" : "encrypted";
      const char* expected = opened_encrypted ? "encrypted" : "not encrypted";
      return std::unexpected(command_error_from(fse::BackupEncryptionStateMismatch{state, expected}));
    }
  }

  if (auto r = backup::acquire_lease(transport, run_id, backup::LeaseUse::Delete, clock); !r)
    return std::unexpected(command_error_from(r.error()));
  auto removal = [&] {
    backup::LeaseKeeper keeper(transport, run_id, backup::LeaseUse::Delete, clock);
    return remove_under_lease(transport, base, id, keeper);
  }();
  backup::release_lease(transport, run_id, {}, clock);

  const std::string destination_id = transport.destination_id();
  const std::string text = destination::generation_text(id);
  if (!removal) {
    audit_emit::emit_failed(
        "quillstow.bundle_lifecycle_failed", "backup_generation_delete_failed",
        {{"destination_id", destination_id}, {"generation_id", text}, {"reason", removal.error().message()}});
    return std::unexpected(command_error_from(removal.error()));
  }
  audit_emit::emit("quillstow.bundle_lifecycle", "backup_generation_deleted",
                   {{"destination_id", destination_id},
                    {"generation_id", text},
                    {"objects_removed", removal->objects_removed},
                    {"bytes_reclaimed", removal->bytes_reclaimed},
                    {"objects_unmeasured", removal->objects_unmeasured},
                    {"reclaim_refused_stale_listing", removal->refused}});
  if (removal->left)
    audit_emit::emit_failed(
        "quillstow.bundle_lifecycle_failed", "backup_generation_reclaim_left",
        {{"destination_id", destination_id}, {"generation_id", text}, {"reason", *removal->left}});
  return command_dto::DeleteGenerationReply{.objects_removed = clamp32(removal->objects_removed),
                                            .bytes_reclaimed = static_cast<double>(removal->bytes_reclaimed),
                                            .objects_unmeasured = clamp32(removal->objects_unmeasured),
                                            .reclaim_refused_stale_listing = removal->refused,
                                            .reclaim_left = std::move(removal->left)};
}

std::expected<command_dto::DeleteGenerationReply, BackupCommandError> delete_backup_generation(
    BackupSession& session, const command_dto::GenerationRequest& request) {
  auto id = destination::parse_generation_id(request.generation_id);
  if (!id) return std::unexpected(command_error_from(id.error()));

  OpenedDestination opened =
      destination_dispatch::open_destination_for(session, request.destination, "delete");
  if (const FileServiceError* failed = opened.failure()) return std::unexpected(command_error_from(*failed));
  if (auto reason = opened.locked_reason())
    return std::unexpected(encryption_dispatch::locked_error(*reason));
  // The opening read the declaration and chose the view by it.
  return delete_opened_generation(*opened.transport(), *id, true);
}

}  // namespace quillstow::backup_dispatch
