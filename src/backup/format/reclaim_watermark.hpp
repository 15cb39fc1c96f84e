// The reclaim watermark at the top of a backup destination: the generation ordinals reserved
// and committed there, and how many committed generations it holds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow {

struct ReclaimWatermark {
  static constexpr std::string_view kKey = ".quillstow-backup-reclaim.json";
  static constexpr std::uint32_t kSupportedVersion = 1;

  std::uint32_t format_version = kSupportedVersion;
  std::uint64_t highest_reserved = 0;
  std::uint64_t highest_committed = 0;
  std::uint64_t live_committed = 0;  // absent in older watermarks: 0

  friend bool operator==(const ReclaimWatermark&, const ReclaimWatermark&) = default;

  // The pretty form with all four members.
  static std::string serialize(const ReclaimWatermark& watermark);
  // The record, or the JSON reader's refusal text (with line and column when known).
  static std::expected<ReclaimWatermark, std::string> deserialize(std::string_view bytes);
  // What a reader of a stored watermark answers: `BackupReclaimWatermarkInvalid` for bytes that
  // do not decode and for a format_version above 1.
  static std::expected<ReclaimWatermark, FileServiceError> read(std::string_view bytes);
};

}  // namespace quillstow
