/*
 * Turns the manifests of a list of generations into object keys, and those into byte totals. One
 * walk names a generation's files, snapshot and manifest, and the key sets are filled through it.
 * The totals join two passes: the sets say what is referenced, and a map from key to size says how
 * large it is. Both passes use the plain naming context, because a size is found only under an
 * identical key. The first key that cannot be formed ends the calculation with its error, so no
 * partial total is returned.
 */
#include "backup/format/referenced_objects.hpp"

#include "backup/format/saturating.hpp"

namespace quillstow::destination {
namespace {

// A key without a recorded size adds nothing to a total instead of failing it.
std::uint64_t size_of(const std::map<std::string, std::uint64_t>& sizes, const std::string& key) {
  const auto it = sizes.find(key);
  return it == sizes.end() ? 0 : it->second;
}

}  // namespace

std::expected<void, FileServiceError> each_referenced_key(const GenerationId& id,
                                                          const BackupManifest& manifest,
                                                          const NamingContext& naming,
                                                          const std::function<void(std::string)>& take) {
  for (const records::ManifestEntry& e : manifest.entries) {
    auto key = generation_file_key(id, e.path, e.sha256, naming);
    if (!key) return std::unexpected(key.error());
    take(std::move(*key));
  }
  auto snapshot = snapshot_key(id, manifest.snapshot.sha256, naming);
  if (!snapshot) return std::unexpected(snapshot.error());
  take(std::move(*snapshot));
  auto manifest_name = manifest_key(id);
  if (!manifest_name) return std::unexpected(manifest_name.error());
  take(std::move(*manifest_name));
  return {};
}

std::expected<void, FileServiceError> referenced_keys(const GenerationId& id, const BackupManifest& manifest,
                                                      const NamingContext& naming,
                                                      std::set<std::string>& keys) {
  return each_referenced_key(id, manifest, naming, [&keys](std::string key) { keys.insert(std::move(key)); });
}

std::expected<std::map<std::string, std::uint64_t>, FileServiceError> object_sizes(
    const GenerationManifests& list) {
  const NamingContext plain = NamingContext::plain();
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& [id, manifest] : list) {
    for (const records::ManifestEntry& e : manifest.entries) {
      auto key = generation_file_key(id, e.path, e.sha256, plain);
      if (!key) return std::unexpected(key.error());
      // Assignment, not emplace, so that for a key met twice the entry later in the list decides
      // the size.
      sizes[std::move(*key)] = e.size;
    }
    auto snapshot = snapshot_key(id, manifest.snapshot.sha256, plain);
    if (!snapshot) return std::unexpected(snapshot.error());
    sizes[std::move(*snapshot)] = manifest.snapshot.size;
    auto manifest_name = manifest_key(id);
    if (!manifest_name) return std::unexpected(manifest_name.error());
    // The manifest's own length is not known here, so it is listed with 0; emplace leaves a size
    // already recorded under that key alone.
    sizes.emplace(std::move(*manifest_name), 0);
  }
  return sizes;
}

std::expected<std::uint64_t, FileServiceError> referenced_bytes(const GenerationManifests& list) {
  const NamingContext plain = NamingContext::plain();
  // A set, so that an object shared by several generations enters the total once.
  std::set<std::string> keys;
  for (const auto& [id, manifest] : list)
    if (auto r = referenced_keys(id, manifest, plain, keys); !r) return std::unexpected(r.error());
  auto sizes = object_sizes(list);
  if (!sizes) return std::unexpected(sizes.error());
  std::uint64_t total = 0;
  for (const std::string& key : keys) total = saturating_add(total, size_of(*sizes, key));
  return total;
}

std::expected<std::map<std::string, GenerationSize>, FileServiceError> generation_sizes(
    const GenerationManifests& list) {
  const NamingContext plain = NamingContext::plain();
  // Each generation has its own set, so an object that two of its entries share raises the count
  // below by one only. A count is thus the number of list items that reference the key, not the
  // number of references.
  std::vector<std::set<std::string>> per_generation(list.size());
  std::map<std::string, std::uint64_t> counts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (auto r = referenced_keys(list[i].first, list[i].second, plain, per_generation[i]); !r)
      return std::unexpected(r.error());
    for (const std::string& key : per_generation[i]) ++counts[key];
  }
  auto sizes = object_sizes(list);
  if (!sizes) return std::unexpected(sizes.error());
  std::map<std::string, GenerationSize> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    GenerationSize size;
    for (const std::string& key : per_generation[i]) {
      const std::uint64_t bytes = size_of(*sizes, key);
      size.apparent = saturating_add(size.apparent, bytes);
      // A count of 1 means this generation alone holds the object. If A references objects of 100
      // and 30 bytes and B only the one of 100, A gets apparent 130 and reclaimable 30, and B gets
      // 100 and 0.
      if (counts[key] < 2) size.reclaimable = saturating_add(size.reclaimable, bytes);
    }
    out[generation_text(list[i].first)] = size;
  }
  return out;
}

}  // namespace quillstow::destination
