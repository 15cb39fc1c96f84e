/*
 * Encodes and decodes the marker's JSON through one shared codec, so that the written and the read
 * fields cannot drift apart. The public readers all run the same checks in `read_marker` and
 * differ only in whether, and in which words, a blank id is refused. Apart from that, an identity
 * for a place without a marker is computed by hashing its location text, with nothing stored.
 */
#include "backup/format/destination_marker.hpp"

#include <optional>

#include "base/sha256.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow {
namespace {

const json::RecordCodec<DestinationMarker>& marker_codec() {
  static const json::RecordCodec<DestinationMarker> c(
      "DestinationMarker",
      {
          json::required("format_version", &DestinationMarker::format_version, json::u32()),
          json::required("destination_id", &DestinationMarker::destination_id, json::text()),
      });
  return c;
}

FileServiceError malformed(std::string reason) { return fse::DestinationMarkerMalformed{std::move(reason)}; }

std::expected<DestinationMarker, FileServiceError> read_marker(std::string_view bytes,
                                                               std::optional<std::string_view> blank_reason) {
  auto marker = json::decode_text(marker_codec(), bytes);
  if (!marker) return std::unexpected(malformed(marker.error().to_string()));
  // Only a higher version is refused: 1 passes, 2 does not. This runs before the id checks, so a
  // newer marker is reported as newer, whatever its id holds.
  if (marker->format_version > DestinationMarker::kSupportedVersion)
    return std::unexpected(malformed("marker format_version " + std::to_string(marker->format_version) +
                                     " is newer than this build supports (" +
                                     std::to_string(DestinationMarker::kSupportedVersion) + ")"));
  // Trimming only decides whether the id is blank; the returned id keeps its surrounding white
  // space.
  if (blank_reason && trim_white_space(marker->destination_id).empty())
    return std::unexpected(malformed(std::string(*blank_reason)));
  // The id reaches audit lines, Secret Service attributes and settings files unchanged; a line
  // break or escape sequence in it could forge or hide entries there.
  if (contains_control_character(marker->destination_id))
    return std::unexpected(malformed("the marker's destination id contains control characters"));
  return std::move(*marker);
}

}  // namespace

bool contains_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `char` may be signed; without the cast, bytes from 0x80 up could be negative and count as
    // below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080-U+009F are the two bytes C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      // C2 85 (U+0085) is refused here, while C2 A0 (no-break space) passes.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string DestinationMarker::write(std::string_view destination_id) {
  return json::encode(marker_codec(), DestinationMarker{kSupportedVersion, std::string(destination_id)},
                      json::Style::Pretty);
}

std::expected<DestinationMarker, FileServiceError> DestinationMarker::read(std::string_view bytes) {
  return read_marker(bytes, "the marker carries no destination id");
}

std::expected<DestinationMarker, FileServiceError> DestinationMarker::read_strict(std::string_view bytes) {
  return read_marker(bytes, "the marker carries an empty destination id");
}

std::expected<DestinationMarker, FileServiceError> DestinationMarker::read_allowing_blank(
    std::string_view bytes) {
  return read_marker(bytes, std::nullopt);
}

std::string location_identity(std::string_view location) {
  // The first 32 of the 64 digits are kept, the 128 bits of a UUID. Changing the fixed prefix
  // would change the identity of every location.
  std::string hex = sha256_hex("quillstow folder without a marker\n" + std::string(location)).substr(0, 32);
  hex[12] = '8';  // version 8
  static constexpr char kVariant[] = "89ab";
  // The digit's two low bits choose the variant: 'e' is 14, 14 & 3 is 2, which gives 'a'. Indexes
  // 12 and 16 count digits before the hyphens go in, so they lead the third and fourth groups.
  hex[16] = kVariant[(hex[16] <= '9' ? hex[16] - '0' : hex[16] - 'a' + 10) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace quillstow
