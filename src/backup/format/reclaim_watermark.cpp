/*
 * Stores the reclaim watermark as pretty JSON and reads it back through one shared codec.
 * `deserialize` only decodes and answers a plain message; `read` builds on it, adds the version
 * check and turns both kinds of failure into `BackupReclaimWatermarkInvalid`.
 */
#include "backup/format/reclaim_watermark.hpp"

#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow {
namespace {

// `live_committed` is the one member a text may leave out.
const json::RecordCodec<ReclaimWatermark>& watermark_codec() {
  static const json::RecordCodec<ReclaimWatermark> c(
      "ReclaimWatermark",
      {
          json::required("format_version", &ReclaimWatermark::format_version, json::u32()),
          json::required("highest_reserved", &ReclaimWatermark::highest_reserved, json::u64()),
          json::required("highest_committed", &ReclaimWatermark::highest_committed, json::u64()),
          json::defaulted("live_committed", &ReclaimWatermark::live_committed, json::u64()),
      });
  return c;
}

}  // namespace

std::string ReclaimWatermark::serialize(const ReclaimWatermark& watermark) {
  return json::encode(watermark_codec(), watermark, json::Style::Pretty);
}

std::expected<ReclaimWatermark, std::string> ReclaimWatermark::deserialize(std::string_view bytes) {
  auto w = json::decode_text(watermark_codec(), bytes);
  if (!w) return std::unexpected(w.error().to_string());
  return *w;
}

std::expected<ReclaimWatermark, FileServiceError> ReclaimWatermark::read(std::string_view bytes) {
  auto w = deserialize(bytes);
  if (!w) return std::unexpected(fse::BackupReclaimWatermarkInvalid{std::move(w.error())});
  // Checked after decoding, so a newer text that no longer fits the codec is reported with the
  // decoder's message instead. Versions below the supported one are accepted.
  if (w->format_version > kSupportedVersion)
    return std::unexpected(fse::BackupReclaimWatermarkInvalid{
        "format_version " + std::to_string(w->format_version) + " is newer than this build supports (" +
        std::to_string(kSupportedVersion) + ")"});
  return *w;
}

}  // namespace quillstow
