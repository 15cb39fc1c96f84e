// Which stored objects a set of generations references and how many bytes they take, over all
// of them and per generation: live objects against orphans, and the listing's sizes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/format/layout.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/naming.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::destination {

using GenerationManifests = std::vector<std::pair<GenerationId, BackupManifest>>;

struct GenerationSize {
  std::uint64_t apparent = 0;     // every object the generation references
  std::uint64_t reclaimable = 0;  // the objects no other listed generation references
  friend bool operator==(const GenerationSize&, const GenerationSize&) = default;
};

// Hands `take` the stored names of the generation's files (manifest order), its snapshot and its
// manifest. The first failure is answered; what was handed over before it stays.
std::expected<void, FileServiceError> each_referenced_key(const GenerationId& id,
                                                          const BackupManifest& manifest,
                                                          const NamingContext& naming,
                                                          const std::function<void(std::string)>& take);

// The same names, added to `keys`.
std::expected<void, FileServiceError> referenced_keys(const GenerationId& id, const BackupManifest& manifest,
                                                      const NamingContext& naming,
                                                      std::set<std::string>& keys);

// Plain key -> size; a later generation's size replaces an earlier one, manifests count 0.
std::expected<std::map<std::string, std::uint64_t>, FileServiceError> object_sizes(
    const GenerationManifests& list);

// The bytes of every referenced object, each counted once (saturating).
std::expected<std::uint64_t, FileServiceError> referenced_bytes(const GenerationManifests& list);

// Generation id text ("legacy" for the legacy generation) -> its sizes (saturating).
std::expected<std::map<std::string, GenerationSize>, FileServiceError> generation_sizes(
    const GenerationManifests& list);

}  // namespace quillstow::destination
