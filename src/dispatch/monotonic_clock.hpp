// The monotonic clock behind a seam: what the drop allow-list measures its entries' age with.
// Production code asks `MonotonicClock::steady()`; tests hand in a `ManualMonotonicClock`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillstow {

class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;

  // The system's steady clock; one process-wide instance.
  static const MonotonicClock& steady();
};

// A monotonic clock that stands still until told otherwise. Thread-safe. Unlike the real one it
// may be set backwards, so readings earlier than a stored one can be tested.
class ManualMonotonicClock final : public MonotonicClock {
 public:
  explicit ManualMonotonicClock(time_point t = time_point{}) : ns_(t.time_since_epoch().count()) {}
  time_point now() const override { return time_point(time_point::duration(ns_.load())); }
  void set(time_point t) { ns_ = t.time_since_epoch().count(); }
  void advance(std::chrono::nanoseconds d) {
    ns_ += std::chrono::duration_cast<time_point::duration>(d).count();
  }

 private:
  std::atomic<std::int64_t> ns_;
};

}  // namespace quillstow
