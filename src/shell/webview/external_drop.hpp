// Files dragged in from outside the application: which drags the window takes from the web view,
// and the paths a `text/uri-list` names.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillstow::app {

// The local paths of a `text/uri-list` (RFC 2483): comment lines skipped, percent-escapes decoded,
// URIs that name no local file dropped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// A drag is the window's when it comes from outside the application (GTK knows no source widget
// for it) and offers a uri-list; a drag inside the page, such as moved text, stays the view's.
bool takes_drag(GtkWidget* source_widget, bool offers_uri_list);

}  // namespace quillstow::app
