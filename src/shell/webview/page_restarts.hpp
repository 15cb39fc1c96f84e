// How often the window loads its page again after the page's process ended: at most a few times
// within a span of time, so a page that cannot live is not started over and over; past that the
// person is asked, and their answer starts the count afresh.
#pragma once

#include <chrono>
#include <deque>

namespace quillstow::app {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  PageRestarts() = default;
  PageRestarts(int tries, Clock::duration span) : tries_(tries), span_(span) {}

  // Whether a page whose process ended at `now` is loaded again without asking; a yes counts as a
  // try. Every end counts, also one while the page was still loading again.
  bool try_again(Clock::time_point now);
  // The person asked for the page again: the earlier tries no longer count.
  void forget() { tries_made_.clear(); }

 private:
  int tries_ = 3;
  Clock::duration span_ = std::chrono::minutes(1);
  std::deque<Clock::time_point> tries_made_;
};

}  // namespace quillstow::app
