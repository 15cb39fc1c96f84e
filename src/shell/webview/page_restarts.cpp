/*
 * Keeps the times of granted tries, oldest first, and grants another while fewer than `tries_` lie
 * within `span_`.
 */
#include "shell/webview/page_restarts.hpp"

namespace quillstow::app {

bool PageRestarts::try_again(Clock::time_point now) {
  while (!tries_made_.empty() && now - tries_made_.front() >= span_) tries_made_.pop_front();
  if (static_cast<int>(tries_made_.size()) >= tries_) return false;
  tries_made_.push_back(now);
  return true;
}

}  // namespace quillstow::app
