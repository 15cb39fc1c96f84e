/*
 * Lists the objects of a destination's backup layout and labels each with whose it is. take_census
 * fetches the listing and passes each key to judge, which looks it up among the names generations
 * reference and, if given, those the caller counts as its own. A failed listing returns its error,
 * with no partial census.
 */
#include "backup/engine/destination_census.hpp"

#include <algorithm>
#include <functional>

#include "backup/engine/generations.hpp"
#include "backup/format/layout.hpp"

namespace quillstow::backup::engine {

LiveKeySet::LiveKeySet(std::vector<std::string> keys) : keys_(std::move(keys)) {
  if (!std::ranges::is_sorted(keys_)) std::ranges::sort(keys_);
  // Equal names must lie side by side here, hence the sort: b, a, b becomes a, b, b and then a, b.
  const auto repeats = std::ranges::unique(keys_);
  keys_.erase(repeats.begin(), repeats.end());
  keys_.shrink_to_fit();
}

bool LiveKeySet::contains(std::string_view key) const {
  return std::binary_search(keys_.begin(), keys_.end(), key, std::less<>{});
}

namespace {

Whose judge(std::string_view key, const LiveKeySet& referenced, const LiveKeySet* also_own) {
  if (referenced.contains(key)) return Whose::Referenced;
  if (is_reserved_name(key) || destination::is_withdrawal_key(key)) return Whose::OwnName;
  if (destination::is_own_object_key(key) || (also_own && also_own->contains(key))) return Whose::Unclaimed;
  if (std::ranges::find(destination::kLegacyRootObjects, key) != std::end(destination::kLegacyRootObjects))
    return Whose::OwnName;
  return Whose::Foreign;
}

}  // namespace

std::expected<std::vector<CensusObject>, FileServiceError> take_census(BackupTransport& transport,
                                                                       const LiveKeySet& referenced,
                                                                       const LiveKeySet* also_own) {
  auto objects = list_layout_objects(transport);
  if (!objects) return std::unexpected(objects.error());
  std::vector<CensusObject> census;
  census.reserve(objects->size());
  for (ObjectMeta& object : *objects) {
    // Judged before the next line moves the object, and its key with it, into the census.
    const Whose whose = judge(object.key, referenced, also_own);
    census.push_back({std::move(object), whose});
  }
  return census;
}

}  // namespace quillstow::backup::engine
