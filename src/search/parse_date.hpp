// Reading the date literals of queries ("2024", "2024-2", "2024-02-29") into half-open
// intervals of Unix seconds, in the proleptic Gregorian calendar, UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillstow::search::parse {

// [lo, hi) in seconds since 1970-01-01T00:00:00 UTC.
struct DateInterval {
  double lo = 0;
  double hi = 0;
  friend bool operator==(const DateInterval&, const DateInterval&) = default;
};

// 0001-01-01T00:00:00 and 10000-01-01T00:00:00 UTC: the open ends of "before:" and "after:".
inline constexpr double earliest_date_epoch = -62135596800.0;
inline constexpr double latest_date_epoch = 253402300800.0;

// A year (exactly four ASCII digits, 1 to 9999), optionally "-" a month (one or two digits),
// optionally "-" a day (one or two digits, within that month), white space around ignored.
// The interval covers the whole year, month or day; none for anything else.
std::optional<DateInterval> parse_date(std::string_view text);

// A month or day part: one or two ASCII digits with a value from 1 to `max`.
std::optional<unsigned> parse_date_digits(std::string_view part, unsigned max);

// Seconds from the epoch to 00:00:00 UTC of that day (negative before 1970). Exact in a double
// for every representable year.
double days_to_epoch(std::int64_t year, unsigned month, unsigned day);

}  // namespace quillstow::search::parse
