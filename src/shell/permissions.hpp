// The command channel's permission check: which shell plugin commands the page of the window
// `main` may send from the application's own origin; everything else is refused.
#pragma once

#include <string>
#include <string_view>

namespace quillstow::app {

struct Caller {
  bool own_origin = false;
  std::string_view window_label;
};

// The plugin commands granted to the window `main` from the application's own origin.
bool plugin_command_granted(std::string_view full_name);

// True when the request may go on: a granted plugin command, or an application command from the
// application's own origin.
bool request_allowed(std::string_view name, const Caller& caller);

// "Command <name> not allowed by ACL".
std::string not_allowed_text(std::string_view name);
// "Command <name> not found".
std::string not_found_text(std::string_view name);

}  // namespace quillstow::app
