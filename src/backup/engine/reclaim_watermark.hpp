// The protocol over a destination's reclaim watermark: reading and writing it, reserving a
// run's ordinal, counting the run's committed generation, and lowering it after a delete.
// Every write is made by a holder of the destination's lease.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "backup/engine/generations.hpp"
#include "backup/format/reclaim_watermark.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// Nothing when the destination has none yet.
std::expected<std::optional<ReclaimWatermark>, FileServiceError> read_reclaim_watermark(
    BackupTransport& transport);

std::expected<void, FileServiceError> write_reclaim_watermark(BackupTransport& transport,
                                                              const ReclaimWatermark& watermark);

// The next ordinal, recorded as reserved; `BackupReclaimWatermarkRegressed` when the stored
// watermark moved past the new record between the two reads.
std::expected<std::uint64_t, FileServiceError> reserve_reclaim_ordinal(BackupTransport& transport);

// Counts the run's committed generation: reserved and committed become at least `ordinal`,
// and the live count grows by one, also when a higher ordinal was committed first.
std::expected<void, FileServiceError> advance_reclaim_watermark(BackupTransport& transport,
                                                                std::uint64_t ordinal);

// After a generation's manifest was removed: the live count drops by one when the removed
// manifest carried an ordinal, and the highest committed ordinal drops to the census's highest
// only when the census (of a listing taken after the delete, which may lag) still shows at
// least the remaining live generations. The reserved ordinal never drops.
std::expected<void, FileServiceError> lower_reclaim_watermark(BackupTransport& transport,
                                                              std::optional<std::uint64_t> removed_ordinal,
                                                              const GenerationCensus& census);

// The same lowering of the watermark `stored` as this operation read it under its lease (no
// read of its own): answers the watermark as it stands at the destination afterwards, written
// or left as it was.
std::expected<std::optional<ReclaimWatermark>, FileServiceError> lower_reclaim_watermark(
    BackupTransport& transport, const std::optional<ReclaimWatermark>& stored,
    std::optional<std::uint64_t> removed_ordinal, const GenerationCensus& census);

}  // namespace quillstow::backup::engine
