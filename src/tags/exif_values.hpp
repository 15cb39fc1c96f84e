// The three values a picture's EXIF data gives the notebook: when it was taken, where, and with
// which camera, each read by fixed rules from the primary image's directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tags/exif.hpp"

namespace quillstow::exif {

struct CaptureTime {
  std::int64_t epoch_secs;  // > 0
  std::string iso8601;      // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  friend bool operator==(const CaptureTime&, const CaptureTime&) = default;
};

struct GeoPoint {
  double lat;
  double lon;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct Values {
  std::optional<CaptureTime> capture_time;
  std::optional<GeoPoint> geo;
  std::optional<std::string> camera;
};

Values extract_values(const ExifData& data);

// The pieces, one rule each.
// DateTimeOriginal with its offset, or else DateTimeDigitized with its own.
std::optional<CaptureTime> capture_time(const ExifData& data);
// Latitude and longitude, both or nothing: one to three unsigned rationals each, or signed ones
// whose parts are not negative, signed by their N/S and E/W references.
std::optional<GeoPoint> location(const ExifData& data);
// Make and Model joined (the model alone when it already starts with the make).
std::optional<std::string> camera(const ExifData& data);

// The EXIF date-time form "YYYY:MM:DD HH:MM:SS" (more characters may follow) as seconds since
// the epoch, taking it as UTC; nothing when it does not parse or names no real instant.
std::optional<std::int64_t> parse_date_time(std::string_view text);
// The EXIF offset form "+HH:MM" / "-HH:MM" in minutes east of UTC.
std::optional<std::int64_t> parse_offset(std::string_view text);

}  // namespace quillstow::exif
