// The resolved table holds only what the capability grants: the page's event, window, resource and
// dialog commands. No denials and no scopes exist, so a lookup miss is a refusal.
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace quillstow::app {
namespace {

constexpr std::string_view main_window = "main";

constexpr std::array<std::string_view, 6> granted{
    plugin_command::dialog_open,    plugin_command::dialog_save,     plugin_command::event_listen,
    plugin_command::event_unlisten, plugin_command::resources_close, plugin_command::window_destroy,
};

}  // namespace

bool plugin_command_granted(std::string_view full_name) {
  return std::find(granted.begin(), granted.end(), full_name) != granted.end();
}

bool request_allowed(std::string_view name, const Caller& caller) {
  if (!caller.own_origin) return false;  // no grant names another origin
  if (!name.starts_with(plugin_command::prefix)) return true;
  return caller.window_label == main_window && plugin_command_granted(name);
}

std::string not_allowed_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not allowed by ACL");
  return text;
}

std::string not_found_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace quillstow::app
