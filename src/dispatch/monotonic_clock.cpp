/*
 * Puts std::chrono::steady_clock behind the `MonotonicClock` interface, as one shared instance
 * built on first use.
 */
#include "dispatch/monotonic_clock.hpp"

namespace quillstow {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const MonotonicClock& MonotonicClock::steady() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace quillstow
