// The two pairing codes: the short code the user types from the host's screen (its 40-bit
// secret with two check characters) and the long code that carries the host's address, its
// certificate pin and the shared secret that signs every later request.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "backup/format/fingerprint.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

// DestinationUnavailable with `message` as its reason.
FileServiceError unavailable_error(std::string_view message);

struct LongPairingCode {
  std::string address;  // IP literal and port
  Fingerprint fingerprint;
  std::vector<std::uint8_t> shared_secret;
  friend bool operator==(const LongPairingCode&, const LongPairingCode&) = default;
};

}  // namespace quillstow

namespace quillstow::backup::host_pairing_short {

using ShortSecret = std::array<std::uint8_t, 5>;

// The 5-byte secret of a short code, or DestinationUnavailable with the reader's message.
std::expected<ShortSecret, FileServiceError> parse_short_code(std::string_view text);

// The two check characters of `secret`: weights 2i+1 and 8-i over its eight data values.
std::array<char, 2> check_characters(const ShortSecret& secret);

}  // namespace quillstow::backup::host_pairing_short

namespace quillstow::backup::host_pairing {

// The long code's record, or DestinationUnavailable with the reader's message.
std::expected<LongPairingCode, FileServiceError> parse_long_code(std::string_view text);

// "QSPR01" and the body in dash-led groups of eight; `code` must carry an address of 1 to 128
// bytes and a secret of at most 255 bytes, as every code the reader accepts does.
std::string render_long_code(const LongPairingCode& code);

}  // namespace quillstow::backup::host_pairing
