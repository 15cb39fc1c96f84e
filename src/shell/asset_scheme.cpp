// A missing path is answered with the page itself, so a stale or mistyped address still shows
// the application; only a table without a usable page answers with an error.
#include "shell/asset_scheme.hpp"

#include <array>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "shell/page_policy.hpp"

namespace quillstow::app {
namespace {

// Turns a request URI into a response by trying a short row of keys in the asset table.
// `asset_path` reduces the URI to a path, and `answer_asset_request` takes the first key that
// yields bytes, with the page as the last resort. The content type is judged from the bytes first
// and from the requested extension second.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Only the text is folded, and only A to Z, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// What the bytes say they are; empty when they do not say.
std::string_view sniffed_type(const std::vector<std::uint8_t>& body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text.starts_with("wOF2")) return "application/font-woff";
  // Markup may follow blank space, whereas the font signature above must sit at the very first
  // byte. An empty or blank body gives no type.
  const auto start = text.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  if (starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html")) return "text/html";
  return {};
}

std::string_view extension_type(std::string_view path) {
  if (ends_with_ci(path, ".js")) return "text/javascript";
  if (ends_with_ci(path, ".css")) return "text/css";
  if (ends_with_ci(path, ".html")) return "text/html";
  return "application/octet-stream";
}

}  // namespace

std::string asset_path(std::string_view uri, std::string_view origin) {
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  std::string_view rest = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view();
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // Decoded only after the cuts, so an escaped "%3F" in a name is not taken for the start of a
  // query.
  const std::string decoded = utf8::decode_lossy(percent::decode(rest));
  if (decoded.empty()) return "index.html";
  return decoded.substr(1);
}

AssetResponse answer_asset_request(const AssetTable& table, std::string_view uri, std::string_view origin) {
  const std::string path = asset_path(uri, origin);
  // For "notes" the keys are "/notes", "/notes.html", "/notes/index.html" and "/index.html", in
  // that order.
  const std::array<std::string, 4> tries{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                         "/index.html"};
  AssetResponse response;
  for (const std::string& key : tries) {
    if (auto bytes = table.lookup(key)) {
      response.body = std::move(*bytes);
      // The bytes are asked first because the page may be answering for a path such as "gone.js",
      // which the extension alone would label JavaScript.
      std::string_view type = sniffed_type(response.body);
      if (type.empty()) type = extension_type(path);
      response.content_type = type;
      response.headers = {{"Content-Type", response.content_type},
                          {"Access-Control-Allow-Origin", std::string(origin)},
                          {"Content-Security-Policy", std::string(content_security_policy)}};
      return response;
    }
  }
  // Reached only when "/index.html" also gave nothing, either absent or not decodable.
  response.status = 500;
  response.content_type = "text/plain";
  response.headers = {{"Content-Type", response.content_type},
                      {"Access-Control-Allow-Origin", std::string(origin)},
                      {"Content-Security-Policy", std::string(content_security_policy)}};
  const std::string text = "asset not found: " + path;
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace quillstow::app
