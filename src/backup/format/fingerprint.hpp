// The paired host's pin: the SHA-256 of its certificate's DER bytes, with the text form a user
// or a pairing code gives and the grouped form the destination list shows.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow {

struct Fingerprint {
  std::array<std::uint8_t, 32> bytes{};

  // "Fingerprint(" + display form + ")".
  std::string debug() const;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

}  // namespace quillstow

namespace quillstow::backup::host_pairing {

// Hexadecimal digits in either case; white space and "-" anywhere are ignored. Fails with
// DestinationUnavailable "the fingerprint is not hexadecimal" or "a fingerprint must be 32 bytes".
std::expected<Fingerprint, FileServiceError> parse_fingerprint(std::string_view text);

// 64 lower-case digits in 16 groups of 4 joined by "-".
std::string format_fingerprint(const Fingerprint& pin);

}  // namespace quillstow::backup::host_pairing
