// Position keys: the byte and text forms of the keys that order siblings in the node tree, and
// the rules that make a key after, before or between others without touching any other row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"

namespace quillstow {

// A key's body: the bytes before the terminator 0x80. The byte form is the body followed by
// the terminator; the text form (what `nodes.position` holds) is the byte form in lower-case
// hexadecimal. Byte forms compare byte by byte with a proper prefix first, and lower-case
// hexadecimal keeps that order, so SQLite's `ORDER BY position` is key order.
using PositionBody = std::vector<std::uint8_t>;

namespace nodes {

inline constexpr std::uint8_t position_terminator = 0x80;
// Longest text a stored key may have; a body therefore holds at most 127 bytes.
inline constexpr std::size_t position_max_text = 256;
// The key of an only child: the empty body.
inline constexpr std::string_view first_position = "80";

// The body of a key text: hexadecimal of either case, ending in the terminator.
// Refusals: "unparseable_hex", "missing_magic_sentinel".
std::expected<PositionBody, FileServiceError> decode_position(std::string_view text);

// The text of a body (terminator appended, lower-case). No length limit applies here.
std::string encode_position(const PositionBody& body);

// The byte rules on bodies. Each result, with its terminator, sorts strictly after, before or
// between the given keys; a result is at most one byte longer than the longest input.
PositionBody body_after(const PositionBody& body);
PositionBody body_before(const PositionBody& body);
// Nothing when no key lies between (the bodies are equal or in the wrong order).
std::optional<PositionBody> body_between(const PositionBody& lower, const PositionBody& upper);

// Text forms of the rules. Refusals: the decoding ones, "exceeds_length_cap",
// "before_must_be_lexicographically_less_than_after", "no_midpoint_between_adjacent_positions".
std::expected<std::string, FileServiceError> position_after(std::string_view text);
std::expected<std::string, FileServiceError> position_before(std::string_view text);
std::expected<std::string, FileServiceError> position_between(std::string_view lower, std::string_view upper);

// The rule for a key about to be written: "empty", "exceeds_length_cap", "unparseable_hex"
// (also for upper-case digits, which would sort apart from the lower-case keys the store writes)
// or "missing_magic_sentinel".
std::expected<void, FileServiceError> check_stored_position(std::string_view text);

}  // namespace nodes
}  // namespace quillstow
