#include "shell/webview/keys_on_their_way.hpp"

#include <algorithm>

namespace quillstow::app {

KeysOnTheirWay::~KeysOnTheirWay() {
  for (GdkEvent* event : pointer_) gdk_event_free(event);
}

void KeysOnTheirWay::sent(const GdkEventKey& press) {
  // Events the window makes itself (a held key handed on, a quit key) carry no time of their own.
  if (press.time != GDK_CURRENT_TIME) {
    const std::pair<guint32, guint16> key{press.time, press.hardware_keycode};
    if (std::find(recent_.begin(), recent_.end(), key) != recent_.end()) return;
    recent_.push_back(key);
    if (recent_.size() > 256) recent_.pop_front();
  }
  ++sent_;
}

std::deque<GdkEvent*> KeysOnTheirWay::start_afresh() {
  sent_ = taken_ = 0;
  recent_.clear();
  return release();
}

bool KeysOnTheirWay::wait(const GdkEvent* event) {
  if (pointer_.empty() && (event->type != GDK_BUTTON_PRESS || all_taken())) return false;
  pointer_.push_back(gdk_event_copy(event));
  return true;
}

}  // namespace quillstow::app
