/*
 * Keeps the damaged-object names of a destination inside its destination memory record, in the
 * order they were learned, newest last. Both edits run as callbacks that
 * destination_memory::change applies to the record, while reading copies the list into a set,
 * which drops that order.
 */
#include "backup/registry/damaged_objects.hpp"

#include <algorithm>

namespace quillstow::backup::damaged_objects {

ObjectNames remembered(const fs::path& app_data, std::string_view destination_id) {
  const auto kept = destination_memory::read(app_data, destination_id);
  return ObjectNames(kept.damaged.begin(), kept.damaged.end());
}

std::expected<void, FileServiceError> remember(const fs::path& app_data, std::string_view destination_id,
                                               std::span<const std::string> names) {
  return destination_memory::change(app_data, destination_id, [&](destination_memory::Remembered& kept) {
    // Learned just now: newest, whatever was known before, so that the bound lets older names go.
    const ObjectNames fresh(names.begin(), names.end());
    // Known names are taken out first so that they are appended again as newest: with a, b, c kept
    // and b, d, b given, the list becomes a, c, b, d.
    std::erase_if(kept.damaged, [&](const std::string& name) { return fresh.contains(name); });
    ObjectNames added;
    for (const std::string& name : names)
      if (added.insert(name).second) kept.damaged.push_back(name);
  });
}

void forget(const fs::path& app_data, std::string_view destination_id, std::span<const std::string> names) {
  // With nothing to drop, the memory is not touched at all.
  if (app_data.empty() || destination_id.empty() || names.empty()) return;
  const ObjectNames gone(names.begin(), names.end());
  (void)destination_memory::change(app_data, destination_id, [&](destination_memory::Remembered& kept) {
    std::erase_if(kept.damaged, [&](const std::string& name) { return gone.contains(name); });
  });
}

}  // namespace quillstow::backup::damaged_objects
