// A folder chooser showing "Recent" and a typed location: GTK's Recent view has no folder, and
// the location bar it opens from there is not yet on screen when the next keys arrive (GTK warns
// about an unrealized widget for every key, drops what was typed and never takes the path).
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quillstow::app {

// Makes `dialog` (a file chooser dialog) leave "Recent" for `folder` when a key that opens the
// location bar (Ctrl+L, "/", "~", a paste) is pressed there, and hands that key and every key
// pressed meanwhile to the chooser once it has drawn the folder view with its location bar.
void take_typed_locations_in_recent(GtkWidget* dialog, std::string folder);

}  // namespace quillstow::app
