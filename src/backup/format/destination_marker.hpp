// The identity marker at the top of every backup destination: its bytes in the pretty form and
// the readers that check them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow {

struct DestinationMarker {
  static constexpr std::string_view kKey = ".quillstow-backup-destination.json";
  static constexpr std::uint32_t kSupportedVersion = 1;

  std::uint32_t format_version = kSupportedVersion;
  std::string destination_id;  // as stored: not trimmed, not required to be a UUID

  friend bool operator==(const DestinationMarker&, const DestinationMarker&) = default;

  // The marker of `destination_id` with format_version 1. Cannot fail.
  static std::string write(std::string_view destination_id);
  // Refuses a blank id with "the marker carries no destination id" (registered object stores).
  static std::expected<DestinationMarker, FileServiceError> read(std::string_view bytes);
  // Refuses a blank id with "the marker carries an empty destination id" (paired hosts).
  static std::expected<DestinationMarker, FileServiceError> read_strict(std::string_view bytes);
  // Accepts a blank id (the folder destination's own opening).
  static std::expected<DestinationMarker, FileServiceError> read_allowing_blank(std::string_view bytes);
};

// The identity of a destination that carries no marker and is only read (a read-only medium, a
// copy made without hidden files), derived from where it is, `location` (a folder's canonical
// place): every operation on the same place finds the same identity, so what an unlock keeps
// under it serves the next list, verify and restore. UUID text of version 8 (a derived one), so
// it is never taken for an identity a marker was made with.
std::string location_identity(std::string_view location);

// Whether `text` holds a C0 or C1 control character or DEL (U+0000-U+001F, U+007F-U+009F).
bool contains_control_character(std::string_view text);

}  // namespace quillstow
