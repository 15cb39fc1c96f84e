// The desktop's key for quitting an application, Ctrl+Q: the window takes it before the page,
// wherever the focus is, and closes as its close button closes it.
#pragma once

#include <gtk/gtk.h>

namespace quillstow::app {

// Whether `event` is a press of Ctrl+Q (no other modifier), in any keyboard layout: a layout whose
// letters are not Latin gives the key of the first layout's Q, as the desktop's shortcuts do.
bool is_quit_key(const GdkEventKey& event);

}  // namespace quillstow::app
