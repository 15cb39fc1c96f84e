/*
 * Decides whether a key press is the quit key, in C++ for the window and as script text for the
 * page, and builds such key events itself. A GDK event first goes through key_press_of, which
 * turns it into the plain fields the rule reads. A press built by quit_key_event passes the same
 * rule, as it carries Ctrl alone and the letter q.
 */
#include "shell/webview/quit_key.hpp"

namespace quillstow::app {
namespace {

// The single character `text` holds, or 0 when it holds none or more than one.
gunichar single_character(std::string_view text) {
  // The length and character calls below need valid UTF-8. Validation with a length also refuses a
  // NUL inside the text, so the copy is not cut short.
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return 0;
  const std::string whole(text);
  if (g_utf8_strlen(whole.c_str(), -1) != 1) return 0;
  return g_utf8_get_char(whole.c_str());
}

}  // namespace

bool is_quit_key(const KeyPress& press) {
  if (!press.ctrl || press.alt || press.shift || press.meta) return false;
  const gunichar c = g_unichar_tolower(single_character(press.key));
  if (c == U'q') return true;
  // With Ctrl held at Q's place, a Cyrillic letter goes on to the place check and quits, while
  // AZERTY's "a" and Dvorak's apostrophe stop here. Named keys such as "Enter" arrive as 0.
  if (c == 0 || (c >= U'a' && c <= U'z') || !g_unichar_isalpha(c)) return false;
  return press.code == "KeyQ";
}

// Kept in step with is_quit_key above: the rule's table test runs both on every case.
std::string_view quit_key_rule_script() {
  return R"JS((e) => {
    if (!e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return false;
    const key = typeof e.key === 'string' ? e.key : '';
    const chars = Array.from(key);
    if (chars.length !== 1) return false;
    const c = chars[0].toLowerCase();
    if (c === 'q') return true;
    if (/^[a-z]$/.test(c) || !/^\p{L}$/u.test(c)) return false;
    return e.code === 'KeyQ';
  })JS";
}

KeyPress key_press_of(const GdkEventKey& event) {
  // Caps Lock is not looked at; the rule lowers the letter, so Ctrl+Q works with it on.
  const guint state = event.state;
  KeyPress press;
  press.ctrl = (state & GDK_CONTROL_MASK) != 0;
  press.alt = (state & GDK_MOD1_MASK) != 0;
  press.shift = (state & GDK_SHIFT_MASK) != 0;
  // The logo key as the desktop names it, or as X gives it (the fourth modifier).
  press.meta = (state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK | GDK_MOD4_MASK)) != 0;
  const gunichar c = gdk_keyval_to_unicode(event.keyval);
  if (c != 0) {
    char text[8] = {};
    // g_unichar_to_utf8 writes no ending NUL, so its returned length sets how much is taken.
    press.key.assign(text, static_cast<std::size_t>(g_unichar_to_utf8(c, text)));
  } else if (const gchar* name = gdk_keyval_name(event.keyval)) {
    press.key = name;
  }
  if (event.hardware_keycode == q_place_keycode) press.code = "KeyQ";
  return press;
}

bool is_quit_key(const GdkEventKey& event) {
  return event.type == GDK_KEY_PRESS && is_quit_key(key_press_of(event));
}

GdkEvent* quit_key_event(GtkWidget* window, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkDisplay* display = surface != nullptr ? gdk_window_get_display(surface) : gdk_display_get_default();
  // The event owns a reference to its window, which gdk_event_free gives back.
  event->key.window = surface != nullptr ? GDK_WINDOW(g_object_ref(surface)) : nullptr;
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = GDK_CONTROL_MASK;
  event->key.keyval = GDK_KEY_q;
  event->key.hardware_keycode = q_place_keycode;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_q, &keys, &count) &&
      count > 0) {
    // The layout's own key for q replaces the fixed place set above, which stays when the layout
    // has none.
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  return event;
}

}  // namespace quillstow::app
