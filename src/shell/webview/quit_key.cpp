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

}  // namespace quillstow::app
