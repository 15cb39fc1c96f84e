// What a field of imported delimited text reads as: a number (integer or finite float), a
// boolean word or a date-shaped text. These decide a column's type hint and its cell values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace quillstow::localdb::ingest {

using Number = std::variant<std::int64_t, double>;

// An optional sign and digits within the signed 64-bit range give an integer; otherwise a
// decimal float literal (optional sign, digits with an optional fraction or a fraction alone,
// optional exponent) with a finite value gives a float. Spelled-out infinity or not-a-number,
// hexadecimal forms, white space and a lone sign are not numbers; a value that overflows is
// not one either, while one that underflows reads as zero.
std::optional<Number> parse_number(std::string_view field);

// `true` or `false` in any mix of ASCII case.
std::optional<bool> parse_bool(std::string_view field);

// At least 10 bytes shaped DDDD-DD-DD (digits unchecked as a calendar date), ending there or
// going on with `T` or a blank.
bool is_date_text(std::string_view field);

}  // namespace quillstow::localdb::ingest
