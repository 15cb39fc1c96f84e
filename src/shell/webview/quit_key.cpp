#include "shell/webview/quit_key.hpp"

namespace quillstow::app {

bool is_quit_key(const GdkEventKey& event) {
  if (event.type != GDK_KEY_PRESS) return false;
  const auto modifiers = static_cast<GdkModifierType>(event.state & gtk_accelerator_get_default_mod_mask());
  if (modifiers != GDK_CONTROL_MASK) return false;
  if (gdk_keyval_to_lower(event.keyval) == GDK_KEY_q) return true;
  guint first_layout = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(
      event.window != nullptr ? gdk_window_get_display(event.window) : gdk_display_get_default());
  return gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, GdkModifierType(0), 0,
                                             &first_layout, nullptr, nullptr, nullptr) &&
         first_layout == GDK_KEY_q;
}

GdkEvent* quit_key_event(GtkWidget* window, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkDisplay* display = surface != nullptr ? gdk_window_get_display(surface) : gdk_display_get_default();
  event->key.window = surface != nullptr ? GDK_WINDOW(g_object_ref(surface)) : nullptr;
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = GDK_CONTROL_MASK;
  event->key.keyval = GDK_KEY_q;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_q, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  return event;
}

}  // namespace quillstow::app
