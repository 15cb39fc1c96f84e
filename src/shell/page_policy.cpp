/*
 * Accepts a URI that begins with the origin, ignoring ASCII case, and then ends or meets a
 * delimiter; an empty origin accepts nothing.
 */
#include "shell/page_policy.hpp"

namespace quillstow::app {

bool navigation_allowed(std::string_view uri, std::string_view origin) {
  // The length check keeps `uri[i]` in range below.
  if (origin.empty() || uri.size() < origin.size()) return false;
  for (std::size_t i = 0; i < origin.size(); ++i) {
    char a = uri[i], b = origin[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace quillstow::app
