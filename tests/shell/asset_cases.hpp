// The asset scheme's request cases over the test page, shared by the pure function's test and the
// window's test (which sends the same requests through WebKit).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"
#include "test_support.hpp"

namespace quillstow::test {

struct AssetCase {
  std::string request;  // appended to the origin
  std::string served;   // the key whose bytes answer it
  std::string type;
};

inline const std::vector<AssetCase>& fixture_asset_cases() {
  static const std::vector<AssetCase> cases{
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/assets/app.js?v=2#top", "/assets/app.js", "text/javascript"},
      {"/assets/app.js#top?v=2", "/assets/app.js", "text/javascript"},
      {"/assets/", "/index.html", "text/html"},
      {"/no-such-page", "/index.html", "text/html"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/Index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/assets/fixture-sans.woff2", "/assets/fixture-sans.woff2", "application/font-woff"},
      {"/assets/fixture%2Dsans.woff2?x=%ZZ", "/assets/fixture-sans.woff2", "application/font-woff"},
  };
  return cases;
}

// The test page packed by the same tool as the program's front end.
inline std::string fixture_pack_bytes() { return read_file(std::getenv("QS_FIXTURE_PACK")); }

inline app::AssetTable table_of(const std::string& pack, std::vector<app::AssetEntry>& entries) {
  auto parsed = app::parse_asset_pack({reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()});
  if (parsed) entries = std::move(*parsed);
  return app::AssetTable(entries);
}

}  // namespace quillstow::test
