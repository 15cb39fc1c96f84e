/*
 * Turns date literals into half-open intervals of seconds. parse_date splits the text at dashes,
 * checks the parts from year to day, and has days_to_epoch compute both ends. Each part is checked
 * before the next one relies on it.
 */
#include "search/parse_date.hpp"

#include <array>
#include <string_view>

#include "base/white_space.hpp"

namespace quillstow::search::parse {
namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_length(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, as it indexes the array; parse_date checks it before asking for the
  // length.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

bool all_ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<unsigned> parse_date_digits(std::string_view part, unsigned max) {
  // The empty test is needed because all_ascii_digits holds for an empty string; the size limit
  // rules out overflow below.
  if (part.empty() || part.size() > 2 || !all_ascii_digits(part)) return std::nullopt;
  unsigned v = 0;
  for (char c : part) v = v * 10 + static_cast<unsigned>(c - '0');
  if (v < 1 || v > max) return std::nullopt;
  return v;
}

double days_to_epoch(std::int64_t year, unsigned month, unsigned day) {
  // Days from civil (H. Hinnant): years start in March so the leap day falls at the end.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Rounds down for negative years too: y = -1 gives era -1 and a year of era of 399, not a
  // negative one.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // March becomes 0 and February 11.
  const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
  // The fraction is the number of days before the month: April has mp 1, and (153 + 2) / 5 = 31,
  // the length of March.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, and 719468 moves day zero from 0000-03-01 to 1970-01-01.
  const std::int64_t days = era * 146097 + doe - 719468;
  return static_cast<double>(days * 86400);
}

std::optional<DateInterval> parse_date(std::string_view text) {
  text = trim_white_space(text);
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  for (std::size_t from = 0;;) {
    if (count == parts.size()) return std::nullopt;  // a fourth part
    std::size_t dash = text.find('-', from);
    std::string_view part = text.substr(from, dash == std::string_view::npos ? dash : dash - from);
    // Refuses "2024-", "-2024" and "2024--02".
    if (part.empty()) return std::nullopt;
    parts[count++] = part;
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }

  const std::string_view year_text = parts[0];
  if (year_text.size() != 4 || !all_ascii_digits(year_text)) return std::nullopt;
  std::int64_t year = 0;
  for (char c : year_text) year = year * 10 + (c - '0');
  // "0000" passes the digit test but lies before the first supported year.
  if (year < 1) return std::nullopt;
  if (count == 1) return DateInterval{days_to_epoch(year, 1, 1), days_to_epoch(year + 1, 1, 1)};

  auto month = parse_date_digits(parts[1], 12);
  if (!month) return std::nullopt;
  if (count == 2) {
    // December ends where the next year starts; month 13 must not reach days_to_epoch.
    double hi = *month == 12 ? days_to_epoch(year + 1, 1, 1) : days_to_epoch(year, *month + 1, 1);
    return DateInterval{days_to_epoch(year, *month, 1), hi};
  }

  auto day = parse_date_digits(parts[2], month_length(year, *month));
  if (!day) return std::nullopt;
  double lo = days_to_epoch(year, *month, *day);
  return DateInterval{lo, lo + 86400.0};
}

}  // namespace quillstow::search::parse
