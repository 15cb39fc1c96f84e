/*
 * Turns microsecond clock readings into whole seconds or milliseconds, and converts between day
 * counts from 1970-01-01 and calendar dates. Divisions that may see a negative value go through
 * floor_div, so moments before 1970 round down just as later ones do.
 */
#include "base/clock.hpp"

#include <cstdio>
#include <string>

namespace quillstow {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Built-in division truncates toward zero, so 1 is taken off when there is a remainder and the
  // signs differ: -1 / 1000 gives 0, corrected to -1. `b` must not be zero.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

std::int64_t Clock::unix_seconds() const { return floor_div(now().time_since_epoch().count(), 1'000'000); }

std::int64_t Clock::unix_millis() const { return floor_div(now().time_since_epoch().count(), 1'000); }

// Howard Hinnant's days_from_civil / civil_from_days.
CivilDate civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01, so that a leap day ends its counted year. Day 0 becomes 719468: era
  // 4, doe 135080, yoe 369, doy 306, mp 10, which is 1970-01-01.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{m <= 2 ? y + 1 : y, m, d};
}

std::int64_t days_from_civil(CivilDate date) {
  const std::int64_t y = date.month <= 2 ? date.year - 1 : date.year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Months count from March as 0, the inverse of the mapping above; April is 1, and (153 * 1 + 2)
  // / 5 gives the 31 days before it.
  const std::int64_t mp = date.month > 2 ? date.month - 3 : date.month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string format_date(CivilDate d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  return buf;
}

}  // namespace quillstow
