// The answer to one request of the asset scheme: the path taken from the URI, the fallbacks to the
// page, the content type and the headers. Pure, so the window and the test bridge share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"

namespace quillstow::app {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  // Content-Type first, then Access-Control-Allow-Origin and Content-Security-Policy.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The path a request URI names (the empty path is `index.html`): query and fragment cut, the
// origin's scheme and host removed (a URI of another origin is the empty path), one trailing "/"
// removed, percent-decoded with ill-formed UTF-8 repaired, the leading "/" dropped.
std::string asset_path(std::string_view uri, std::string_view origin);

// Answers `uri`; `origin` is the page's origin ("quillstow://app" in the window).
AssetResponse answer_asset_request(const AssetTable& table, std::string_view uri, std::string_view origin);

}  // namespace quillstow::app
