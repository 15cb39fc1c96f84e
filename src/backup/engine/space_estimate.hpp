// How many bytes the next backup of a notebook would need at a destination, how much room the
// destination offers and whether that is enough: the same plan a run makes, measured without
// writing anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

enum class SpaceVerdict { Sufficient, Insufficient, Unknown };

// "sufficient", "insufficient", "unknown".
std::string_view space_verdict_word(SpaceVerdict verdict);

struct SpaceEstimate {
  std::optional<std::uint64_t> available;  // none for an object store
  std::uint64_t required_for_next_run = 0;
  std::uint64_t reserved = 0;
  SpaceVerdict sufficient = SpaceVerdict::Unknown;
  friend bool operator==(const SpaceEstimate&, const SpaceEstimate&) = default;
};

// The plan against the newest readable generation of any notebook, the database bytes and a
// tenth of the planned upload; then the folder's free space and reservation file, the paired
// host's space query (asked twice: the second answer's reserve, 0 when it fails), or nothing
// for an object store. A paired host must have a run bound. Writes nothing anywhere.
std::expected<SpaceEstimate, FileServiceError> estimate_generation(const std::filesystem::path& bundle_root,
                                                                   BackupTransport& transport);

}  // namespace quillstow::backup::engine
