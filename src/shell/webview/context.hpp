// The application context: identity, the one window `main`, where its page comes from, the icons
// and the embedded front end. Fixed when the program is built; nothing in it changes at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace quillstow::app {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // initial inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool centred = false;
  bool resizable = true;
  bool decorated = true;
  bool zoom_shortcuts = false;
  bool scripts = true;
};

struct PackageInfo {
  std::string name, short_name, version, authors, description;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  SemanticVersion version;
  PackageInfo package;
  WindowConfig main_window;
  // The page's origin and the address the window loads: the asset scheme, or the development
  // server in a development build (then `assets` is not consulted).
  std::string origin;
  std::string start_url;
  bool development = false;
  const AssetTable* assets = nullptr;
  // 32 × 32, 8-bit RGBA, row by row.
  std::span<const std::uint8_t> window_icon;
  static constexpr int window_icon_side = 32;
  // Used by packaging only, relative to the source tree.
  std::vector<std::string> packaging_icons;
};

inline constexpr std::string_view asset_scheme = "quillstow";
inline constexpr std::string_view asset_origin = "quillstow://app";
inline constexpr std::string_view development_server = "http://127.0.0.1:5173";

// Whether this program was built to load its page from the development server.
bool development_build();

std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

// The context over `assets`; called once, before the window exists.
std::expected<AppContext, std::string> generate_context(const AssetTable& assets);

}  // namespace quillstow::app
