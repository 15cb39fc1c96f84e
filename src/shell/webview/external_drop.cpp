/*
 * Decides from a drag's source and offered type whether the window handles it, and turns the
 * dropped list into paths line by line through GLib, keeping no state between calls.
 */
#include "shell/webview/external_drop.hpp"

namespace quillstow::app {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  // The last line needs no newline: its end becomes the list's size, and `at` then passes that
  // size and stops the loop.
  while (at <= uri_list.size()) {
    std::size_t end = uri_list.find('\n', at);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(at, end - at));
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    // Only files of this machine: another host's path would name a different file here.
    if (path && (!host || std::string_view(host) == "localhost")) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

bool takes_drag(GtkWidget* source_widget, bool offers_uri_list) {
  return offers_uri_list && source_widget == nullptr;
}

}  // namespace quillstow::app
