#include "backup/engine/reclaim_watermark.hpp"

#include <algorithm>
#include <limits>

#include "backup/format/saturating.hpp"
#include "backup/memory/destination_memory.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

// Refuses a record that would lower any number of the watermark stored now.
std::expected<void, FileServiceError> guard_against_regress(BackupTransport& transport,
                                                            const ReclaimWatermark& next) {
  auto now = read_reclaim_watermark(transport);
  if (!now) return std::unexpected(now.error());
  if (!*now) return {};
  const ReclaimWatermark& stored = **now;
  if (next.highest_reserved < stored.highest_reserved || next.highest_committed < stored.highest_committed ||
      next.live_committed < stored.live_committed)
    return std::unexpected(fse::BackupReclaimWatermarkRegressed{
        stored.highest_reserved, stored.highest_committed, next.highest_reserved, next.highest_committed});
  return {};
}

namespace memory = destination_memory;

memory::SentWatermark as_sent(const ReclaimWatermark& w) {
  return {w.highest_reserved, w.highest_committed, w.live_committed};
}

// A watermark read at the destination judged against the ones this computer wrote there. The
// reserved count never drops, so one below what this computer last wrote is a copy of an older
// write that landed late (a request answered with a failure and delivered later); so is one equal
// to an earlier write of this computer's but lower than its last. Such a copy never takes the
// counts back: each count is the higher of the two. Any other watermark is someone else's
// change (a delete lowers the live count) and is taken as it is.
ReclaimWatermark judged(const BackupTransport& transport, const ReclaimWatermark& read) {
  const auto sent = memory::read(memory::app_data(), transport.destination_id()).watermarks_sent;
  if (sent.empty()) return read;
  const memory::SentWatermark& last = sent.back();
  const memory::SentWatermark seen = as_sent(read);
  const bool lower = seen.highest_reserved < last.highest_reserved ||
                     seen.highest_committed < last.highest_committed ||
                     seen.live_committed < last.live_committed;
  if (!lower) return read;
  const bool earlier_of_mine = std::find(sent.begin(), sent.end() - 1, seen) != sent.end() - 1;
  if (seen.highest_reserved >= last.highest_reserved && !earlier_of_mine) return read;
  ReclaimWatermark out = read;
  out.highest_reserved = std::max(read.highest_reserved, last.highest_reserved);
  out.highest_committed = std::max(read.highest_committed, last.highest_committed);
  out.live_committed = std::max(read.live_committed, last.live_committed);
  return out;
}

}  // namespace

std::expected<std::optional<ReclaimWatermark>, FileServiceError> read_reclaim_watermark(
    BackupTransport& transport) {
  auto bytes = transport.get_record(ReclaimWatermark::kKey, kMaxRecordBytes);
  if (!bytes) {
    if (bytes.error().is<fse::DestinationObjectMissing>()) return std::nullopt;
    if (const auto* big = bytes.error().get_if<fse::DestinationObjectTooLarge>())
      return std::unexpected(
          fse::BackupReclaimWatermarkInvalid{record_too_large("reclaim watermark", big->limit)});
    if (const std::string* lost = bytes_lost_reason(bytes.error(), ReclaimWatermark::kKey))
      return std::unexpected(fse::BackupReclaimWatermarkInvalid{*lost});
    return std::unexpected(bytes.error());
  }
  auto watermark = ReclaimWatermark::read(*bytes);
  if (!watermark) return std::unexpected(watermark.error());
  return judged(transport, *watermark);
}

std::expected<void, FileServiceError> write_reclaim_watermark(BackupTransport& transport,
                                                              const ReclaimWatermark& watermark) {
  if (auto r = transport.put_object(ReclaimWatermark::kKey, ReclaimWatermark::serialize(watermark)); !r)
    return r;
  // What this computer last wrote there, which judges the watermarks it reads later. Best effort:
  // without it a late copy is judged as before.
  (void)memory::change(memory::app_data(), transport.destination_id(),
                       [&](memory::Remembered& kept) { kept.watermarks_sent.push_back(as_sent(watermark)); });
  return {};
}

std::expected<std::uint64_t, FileServiceError> reserve_reclaim_ordinal(BackupTransport& transport) {
  auto stored = read_reclaim_watermark(transport);
  if (!stored) return std::unexpected(stored.error());
  ReclaimWatermark next;
  if (*stored) {
    next = **stored;
    next.highest_reserved = saturating_add(next.highest_reserved, 1);
  } else {
    next = ReclaimWatermark{
        .format_version = 1, .highest_reserved = 1, .highest_committed = 0, .live_committed = 0};
  }
  if (auto g = guard_against_regress(transport, next); !g) return std::unexpected(g.error());
  if (auto w = write_reclaim_watermark(transport, next); !w) return std::unexpected(w.error());
  return next.highest_reserved;
}

std::expected<void, FileServiceError> advance_reclaim_watermark(BackupTransport& transport,
                                                                std::uint64_t ordinal) {
  auto stored = read_reclaim_watermark(transport);
  if (!stored) return std::unexpected(stored.error());
  ReclaimWatermark next;
  if (*stored) {
    next = **stored;
    next.highest_reserved = std::max(next.highest_reserved, ordinal);
    next.highest_committed = std::max(next.highest_committed, ordinal);
    next.live_committed = saturating_add(next.live_committed, 1);
  } else {
    next = ReclaimWatermark{
        .format_version = 1, .highest_reserved = ordinal, .highest_committed = ordinal, .live_committed = 1};
  }
  if (auto g = guard_against_regress(transport, next); !g) return std::unexpected(g.error());
  return write_reclaim_watermark(transport, next);
}

std::expected<void, FileServiceError> lower_reclaim_watermark(BackupTransport& transport,
                                                              std::optional<std::uint64_t> removed_ordinal,
                                                              const GenerationCensus& census) {
  auto stored = read_reclaim_watermark(transport);
  if (!stored) return std::unexpected(stored.error());
  if (auto r = lower_reclaim_watermark(transport, *stored, removed_ordinal, census); !r)
    return std::unexpected(r.error());
  return {};
}

std::expected<std::optional<ReclaimWatermark>, FileServiceError> lower_reclaim_watermark(
    BackupTransport& transport, const std::optional<ReclaimWatermark>& stored,
    std::optional<std::uint64_t> removed_ordinal, const GenerationCensus& census) {
  if (!stored || !removed_ordinal) return stored;
  ReclaimWatermark next = *stored;
  if (next.live_committed > 0) --next.live_committed;
  if (census.live_count >= next.live_committed)
    next.highest_committed = std::min(next.highest_committed, census.highest_ordinal);
  if (next == *stored) return stored;
  if (auto r = write_reclaim_watermark(transport, next); !r) return std::unexpected(r.error());
  return std::optional<ReclaimWatermark>(next);
}

}  // namespace quillstow::backup::engine
