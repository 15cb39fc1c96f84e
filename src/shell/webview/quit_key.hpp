// The desktop's key for quitting an application, Ctrl+Q: the window sees it before the page, wherever
// the focus is, and closes as its close button closes it once the page has taken the keys typed
// before it.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace quillstow::app {

// A key press as both the window and the page's script see it: the modifiers held, the text the key
// gives (`key`, a name such as "Enter" for a key that gives none) and the physical place it is at
// (`code`, "KeyQ" for the place of Q on a US keyboard, whatever the layout puts there).
struct KeyPress {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  std::string key;
  std::string code;
};

// The one rule for the quit key: Ctrl and no other modifier, with the letter Q; or, where the layout
// gives a letter of another script (no Latin letter on that key, as with a Cyrillic layout), the key
// at Q's place. A Latin layout that puts another letter at Q's place (AZERTY's A) keeps that letter's
// own meaning, and so does a key that gives no letter there (Dvorak's apostrophe).
bool is_quit_key(const KeyPress& press);

// The same rule in the page's words, a function of a KeyboardEvent (the window's start script
// listens with it, and a test runs it on the same cases as the rule above).
std::string_view quit_key_rule_script();

// The physical place of Q as the keyboard reports it to the window (an evdev code, offset as X does).
inline constexpr guint16 q_place_keycode = 24;

// What a GDK key event says, in the terms of the rule.
KeyPress key_press_of(const GdkEventKey& event);

// Whether `event` is a press of the quit key.
bool is_quit_key(const GdkEventKey& event);

// A new press or release (`type`) of Ctrl+Q on `window`, as the keyboard would give it, for a close
// that has to come behind typed keys the same way; the caller frees it with gdk_event_free.
GdkEvent* quit_key_event(GtkWidget* window, GdkEventType type);

}  // namespace quillstow::app
