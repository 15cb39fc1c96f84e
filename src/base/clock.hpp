// The wall clock behind a seam: production code asks `Clock::system()`, tests hand in a
// `ManualClock` that they set and move.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace quillstow {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;

  std::int64_t unix_seconds() const;
  std::int64_t unix_millis() const;

  // The real clock; one process-wide instance.
  static const Clock& system();
};

// A clock that stands still until told otherwise. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint t) : us_(t.time_since_epoch().count()) {}
  TimePoint now() const override { return TimePoint(std::chrono::microseconds(us_.load())); }
  void set(TimePoint t) { us_ = t.time_since_epoch().count(); }
  void advance(std::chrono::microseconds d) { us_ += d.count(); }

 private:
  std::atomic<std::int64_t> us_;
};

// A UTC civil date and its arithmetic (proleptic Gregorian calendar).
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
CivilDate civil_from_days(std::int64_t days_since_epoch);
std::int64_t days_from_civil(CivilDate d);
// "YYYY-MM-DD" with the year zero-padded to at least four digits.
std::string format_date(CivilDate d);

}  // namespace quillstow
