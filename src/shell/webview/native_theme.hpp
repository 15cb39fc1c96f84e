// The lists GTK draws for the page (a select's drop-down, the file choosers) in the page's scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quillstow::app {

// Run at the start of every page load: reports the theme the person chose (the root element's
// `data-theme-choice`) to the handler `follow_page_theme` registers, each time it changes.
std::string theme_follower_script();

// GTK's dark variant while the page's chosen theme is dark, its light one while it is light, and
// the desktop's own preference (as it was when the window opened) while the page follows the
// desktop. The choice, not the resolved scheme, is followed: the page's "system" reads the engine's
// scheme, which follows this very setting, and would otherwise stay dark once made dark.
void follow_page_theme(WebKitUserContentManager* content);

}  // namespace quillstow::app
