// The desktop's key for quitting an application, Ctrl+Q: the window sees it before the page, wherever
// the focus is, and closes as its close button closes it once the page has taken the keys typed
// before it.
#pragma once

#include <gtk/gtk.h>

namespace quillstow::app {

// Whether `event` is a press of Ctrl+Q (no other modifier), in any keyboard layout: a layout whose
// letters are not Latin gives the key of the first layout's Q, as the desktop's shortcuts do.
bool is_quit_key(const GdkEventKey& event);

// A new press or release (`type`) of Ctrl+Q on `window`, as the keyboard would give it, for a close
// that has to come behind typed keys the same way; the caller frees it with gdk_event_free.
GdkEvent* quit_key_event(GtkWidget* window, GdkEventType type);

}  // namespace quillstow::app
