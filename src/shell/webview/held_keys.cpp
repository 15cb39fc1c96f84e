#include "shell/webview/held_keys.hpp"

#include "shell/webview/quit_key.hpp"

namespace quillstow::app {

HeldKeys::~HeldKeys() {
  for (GdkEvent* event : events_) gdk_event_free(event);
}

bool HeldKeys::take(const GdkEventKey& event) {
  if (!holding_) return false;
  // A press and its release both wait, so the page sees each key whole and in order.
  events_.push_back(gdk_event_copy(reinterpret_cast<const GdkEvent*>(&event)));
  return true;
}

std::size_t HeldKeys::held_presses() const {
  std::size_t presses = 0;
  for (const GdkEvent* event : events_)
    if (event->type == GDK_KEY_PRESS && !event->key.is_modifier && !is_quit_key(event->key)) ++presses;
  return presses;
}

void HeldKeys::hand_over(GtkWidget* window) {
  holding_ = false;
  g_object_ref(window);
  while (!holding_ && !events_.empty()) {
    GdkEvent* event = events_.front();
    events_.pop_front();
    // Through the window, as the keyboard's events come: its own keys first, then the widget with
    // the focus (the view), which passes them to the page in the order given.
    gtk_widget_event(window, event);
    gdk_event_free(event);
  }
  g_object_unref(window);
}

}  // namespace quillstow::app
