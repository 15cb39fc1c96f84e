// The command channel's permission check: which shell plugin commands the page of the window
// `main` may send from the application's own origin; everything else is refused.
#pragma once

#include <string>
#include <string_view>

namespace quillstow::app {

// The shell plugin commands the native side answers, each named here only; the page script of
// start_scripts.cpp spells them in its own text.
namespace plugin_command {
inline constexpr std::string_view prefix = "plugin:";
inline constexpr std::string_view dialog_open = "plugin:dialog|open";
inline constexpr std::string_view dialog_save = "plugin:dialog|save";
inline constexpr std::string_view event_listen = "plugin:event|listen";
inline constexpr std::string_view event_unlisten = "plugin:event|unlisten";
inline constexpr std::string_view resources_close = "plugin:resources|close";
inline constexpr std::string_view window_destroy = "plugin:window|destroy";
}  // namespace plugin_command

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
