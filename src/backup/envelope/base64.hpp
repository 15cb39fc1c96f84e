// The base64 of the declaration's byte strings: standard alphabet with padding when written,
// lenient about "=" and strict about everything else when read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "backup/format/byte_stream.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::envelope {

// RFC 4648 base64, standard alphabet, "=" padding to a multiple of four characters.
std::string encode_base64(ByteSpan bytes);

// Drops every "=" wherever it stands, takes six bits per remaining character and emits a byte
// whenever eight are pending; bits left at the end are dropped. Any character outside the 64
// standard ones, white space included, is "declaration contains malformed base64".
std::expected<std::vector<std::uint8_t>, FileServiceError> decode_base64(std::string_view text);

}  // namespace quillstow::envelope
