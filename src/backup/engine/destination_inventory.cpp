/*
 * Pairs each object under a destination's backup layout with its owner, in key order.
 * take_inventory hands `known` to the listing, which can then skip requests whose answers the
 * caller already has, and judge sorts each key by lookups in sorted name sets. An error from the
 * listing ends it with no items.
 */
#include "backup/engine/destination_inventory.hpp"

#include <algorithm>
#include <functional>

#include "backup/engine/generations.hpp"
#include "backup/format/layout.hpp"

namespace quillstow::backup::engine {

LiveKeySet::LiveKeySet(std::vector<std::string> keys) : keys_(std::move(keys)) {
  if (!std::ranges::is_sorted(keys_)) std::ranges::sort(keys_);
  const auto repeats = std::ranges::unique(keys_);
  keys_.erase(repeats.begin(), repeats.end());
  keys_.shrink_to_fit();
}

bool LiveKeySet::contains(std::string_view key) const {
  // The transparent std::less<> compares the view with the stored strings directly, so a lookup
  // builds no string.
  return std::binary_search(keys_.begin(), keys_.end(), key, std::less<>{});
}

Whose judge(std::string_view key, const LiveKeySet& referenced, const LiveKeySet* also_own) {
  // Asked first, so a name some generation references is Referenced even if a later test would
  // match it too.
  if (referenced.contains(key)) return Whose::Referenced;
  if (is_reserved_name(key) || destination::is_withdrawal_key(key)) return Whose::OwnName;
  // A null `also_own` adds no names, leaving the key's form alone to decide.
  if (destination::is_own_object_key(key) || (also_own && also_own->contains(key))) return Whose::Unclaimed;
  if (std::ranges::find(destination::kLegacyRootObjects, key) != std::end(destination::kLegacyRootObjects))
    return Whose::OwnName;
  return Whose::Foreign;
}

std::expected<std::vector<InventoryItem>, FileServiceError> take_inventory(BackupTransport& transport,
                                                                           const LiveKeySet& referenced,
                                                                           const LiveKeySet* also_own,
                                                                           const KnownLayout& known) {
  auto objects = list_layout_objects(transport, known);
  if (!objects) return std::unexpected(objects.error());
  std::vector<InventoryItem> inventory;
  inventory.reserve(objects->size());
  for (ObjectMeta& object : *objects) {
    const Whose whose = judge(object.key, referenced, also_own);
    inventory.push_back({std::move(object), whose});
  }
  return inventory;
}

}  // namespace quillstow::backup::engine
