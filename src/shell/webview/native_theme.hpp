// The lists GTK draws for the page (a select's drop-down, the file choosers) in the page's scheme.
#pragma once

#include <webkit2/webkit2.h>

namespace quillstow::app {

// Follows the page's theme colour (`<meta name="theme-color">`): GTK's dark variant while that
// colour is dark, its light one while it is light, and the desktop's own preference again when the
// page names no colour (its theme follows the desktop's then).
void follow_page_theme(WebKitWebView* view);

}  // namespace quillstow::app
