/*
 * Builds the reply that describes a backup destination by reading its generation manifests into
 * one listing and handing that listing to the helpers for odd objects, withdrawn generations,
 * sizes and rows. The open notebook's id, read before the destination is opened, decides which of
 * two groups a row joins. The transport carries shared state between steps: it collects notes on
 * what it passed over, and the odd-object step drops the earlier notes before its own walk. An
 * error in the listing, the estimate, the odd-object step or the sizes ends the command without a
 * partial reply.
 */
#include "backup_ops/ops/generation_listing.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <optional>

#include "backup/engine/destination_inventory.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/snapshot.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "base/uuid.hpp"
#include "dispatch/active_notebook.hpp"

namespace quillstow::backup_dispatch {

namespace {

// Newest first by the total order of the times; equal times by id, the greater first.
void sort_rows(std::vector<command_dto::GenerationRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const command_dto::GenerationRow& a, const command_dto::GenerationRow& b) {
                     // A plain `<` on floating-point times is no valid ordering once a NaN
                     // appears, and `stable_sort` requires one; `strong_order` ranks NaN too.
                     const auto order = std::strong_order(a.created_at, b.created_at);
                     if (order != 0) return order > 0;
                     return a.id > b.id;
                   });
}

}  // namespace

std::expected<std::vector<std::string>, FileServiceError> odd_objects(
    backup::BackupTransport& transport, const backup::engine::GenerationListing& listing) {
  // Optional so that it can be filled inside the block below and still outlive the naming context,
  // which is gone before the inventory walk starts.
  std::optional<backup::engine::LiveKeySet> referenced;
  {
    const NamingContext naming = backup::engine::naming_of(transport);  // wiped at the end of the block
    std::vector<std::string> names;
    // A key that cannot be derived ends the whole call, because the set would otherwise lack keys
    // that a generation does reference and the inventory would be judged against it.
    for (const auto& [id, manifest] : listing.manifests)
      if (auto r = destination::each_referenced_key(
              id, manifest, naming, [&names](std::string key) { names.push_back(std::move(key)); });
          !r)
        return std::unexpected(r.error());
    referenced.emplace(std::move(names));
  }
  (void)transport.take_passed_over();  // only this listing's
  auto present = backup::engine::take_inventory(transport, *referenced);
  if (!present) return std::unexpected(present.error());
  std::vector<std::string> odd;
  for (const backup::engine::InventoryItem& found : *present)
    if (found.whose == backup::engine::Whose::Foreign)
      odd.push_back("'" + found.object.key + "' is not an object a backup writes; it is left where it is");
  // Names of this system's records whose contents say they are someone else's.
  for (const backup::engine::ForeignRecord& record : listing.passed_over.foreign)
    odd.push_back("'" + record.key + "' " + record.why + "; it is left where it is");
  // Taken after the inventory, so these are the notes gathered since the discard above; taking
  // them earlier would miss what the walk itself passed over.
  for (std::string& what : transport.take_passed_over()) odd.push_back(std::move(what));
  return odd;
}

std::vector<std::string> withdrawn_generations(const backup::engine::GenerationListing& listing) {
  std::vector<std::string> named;
  for (const GenerationId& id : listing.passed_over.withdrawn) {
    const std::string text = destination::generation_text(id);
    // The dereference needs every id in the withdrawn list to have a withdrawal key.
    named.push_back("generation '" + text + "' is not listed: beside its manifest, its folder holds '" +
                    *destination::withdrawal_key(id) +
                    "', the record that the backup run which wrote it failed");
  }
  return named;
}

command_dto::GenerationRow generation_row(const GenerationId& id, const BackupManifest& manifest,
                                          const std::map<std::string, destination::GenerationSize>& sizes) {
  // The reply carries numbers as doubles, which hold whole numbers exactly up to 2^53
  // (9007199254740992); a larger one may be rounded. An id without a value marks the legacy
  // generation.
  command_dto::GenerationRow row{.id = destination::generation_text(id),
                                 .notebook_id = manifest.notebook_id,
                                 .notebook_title = manifest.notebook_title,
                                 .created_at = static_cast<double>(manifest.created_at),
                                 .is_legacy = !id.has_value()};
  if (auto found = sizes.find(row.id); found != sizes.end()) {
    row.apparent_size = static_cast<double>(found->second.apparent);
    row.reclaimable_size = static_cast<double>(found->second.reclaimable);
  }
  return row;
}

std::expected<command_dto::GenerationListReply, BackupCommandError> list_backup_generations(
    BackupSession& session, NotebookHandle& handle, const command_dto::DestinationRef& destination) {
  // Both are set together or both stay empty. Empty means no notebook is open: the reply then has
  // no space estimate and puts its rows under the other notebooks.
  std::optional<std::filesystem::path> bundle_root;
  std::optional<std::string> notebook_id;
  {
    // The guard ends with this block, before any work on the destination, so a slow destination
    // does not keep the notebook locked. The root path is copied out because the estimate below
    // needs it after the lock is gone.
    ActiveGuard active = handle.lock_active();
    if (active) {
      bundle_root = active->bundle_root();
      auto id = snapshot::read_format_manifest(*bundle_root);
      if (!id) return std::unexpected(command_error_from(id.error()));
      notebook_id = std::move(*id);
    }
  }

  OpenedDestination opened = destination_dispatch::open_destination_for(session, destination, "list");
  // Only a failure to open ends the listing here; `locked_reason()` is not consulted, unlike in
  // `reconcile_reclaim_mark`.
  if (const FileServiceError* failed = opened.failure()) return std::unexpected(command_error_from(*failed));
  backup::BackupTransport& transport = *opened.transport();
  // A remote destination's requests carry one run id for the whole listing.
  auto scope = backup::engine::RunScope::adopt_or_bind(transport, uuid::new_v7());

  auto listing = backup::engine::list_generations(transport);
  if (!listing) return std::unexpected(command_error_from(listing.error()));

  command_dto::GenerationListReply reply;
  reply.scoped_to_open_notebook = notebook_id.has_value();
  if (bundle_root) {
    auto space = backup::engine::estimate_generation(*bundle_root, transport);
    if (!space) return std::unexpected(command_error_from(space.error()));
    reply.space = *space;
  }
  // A failed read and an absent declaration both give false here, so a declaration that cannot be
  // read does not cost the user the rest of the listing.
  auto declaration = backup::engine::read_encryption_declaration(transport);
  reply.encrypted = declaration && declaration->has_value();

  for (const auto& gone : listing->unreadable)
    reply.unreadable.push_back({destination::generation_text(gone.id), gone.reason});

  auto odd = odd_objects(transport, *listing);
  if (!odd) return std::unexpected(command_error_from(odd.error()));
  reply.odd_objects = std::move(*odd);
  reply.withdrawn_generations = withdrawn_generations(*listing);

  // Worked out over all the manifests at once, before they are split by notebook, and looked up
  // per row by the id's text.
  auto sizes = destination::generation_sizes(listing->manifests);
  if (!sizes) return std::unexpected(command_error_from(sizes.error()));

  destination::GenerationManifests others;
  for (const auto& [id, manifest] : listing->manifests) {
    command_dto::GenerationRow row = generation_row(id, manifest, *sizes);
    // With notebook A open, a manifest of A goes to the main list and one of B to the other group.
    // The test for an open notebook comes first because `notebook_id` may be empty.
    if (notebook_id && manifest.notebook_id == *notebook_id) {
      reply.generations.push_back(std::move(row));
    } else {
      reply.other_notebooks.generations.push_back(std::move(row));
      // The manifest is kept beside the row because the group's disk size is computed from
      // manifests, not by adding up the sizes in the rows.
      others.emplace_back(id, manifest);
    }
  }
  sort_rows(reply.generations);
  sort_rows(reply.other_notebooks.generations);

  auto disk = destination::referenced_bytes(others);
  if (!disk) return std::unexpected(command_error_from(disk.error()));
  reply.other_notebooks.disk_size = static_cast<double>(*disk);
  // Clamped before the narrowing cast, which would otherwise wrap: 4294967296 rows would be
  // reported as 0 instead of 4294967295.
  reply.other_notebooks.generation_count = static_cast<std::uint32_t>(std::min<std::size_t>(
      reply.other_notebooks.generations.size(), std::numeric_limits<std::uint32_t>::max()));
  return reply;
}

}  // namespace quillstow::backup_dispatch
