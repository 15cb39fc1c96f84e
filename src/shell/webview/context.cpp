// Plain constants: the context is decided when the program is built.
#include "shell/webview/context.hpp"

#include <charconv>

#include "shell/setup.hpp"

namespace quillstow::app {
namespace {

constexpr std::uint8_t window_icon_rgba[] = {
#include "shell/webview/window_icon.inc"
};
// The window's pixbuf is built over these bytes with a stride of 32 * 4, so a table shorter than
// 4096 bytes would be read past its end.
static_assert(sizeof(window_icon_rgba) == 32 * 32 * 4);

}  // namespace

bool development_build() {
#ifdef QS_DEVELOPMENT_BUILD
  return true;
#else
  return false;
#endif
}

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  SemanticVersion v;
  // The loop writes through these pointers, so their order must be the order of the numbers in the
  // text.
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::unexpected("invalid version: " + std::string(text));
      ++at;
    }
    // No leading zeros, no sign, no pre-release or build part.
    if (at == end || (*at == '0' && at + 1 != end && at[1] != '.'))
      return std::unexpected("invalid version: " + std::string(text));
    // Reads digits up to the first other character: for "0.9.3" the first pass stores 0 and leaves
    // `next` at the dot, which the second pass checks and skips. A number too large for unsigned
    // comes back as an error.
    auto [next, ec] = std::from_chars(at, end, *parts[i]);
    if (ec != std::errc() || next == at) return std::unexpected("invalid version: " + std::string(text));
    at = next;
  }
  if (at != end) return std::unexpected("invalid version: " + std::string(text));
  return v;
}

std::expected<AppContext, std::string> generate_context(const AssetTable& assets) {
  AppContext c;
  c.identifier = std::string(app_identifier);
  c.product_name = "QuillStow";
  auto version = parse_version("0.9.3");
  if (!version) return std::unexpected(version.error());
  c.version = *version;
  c.package = {"QuillStow", "quillstow", "0.9.3", "Ferncroft", "An offline notebook for the Linux desktop"};
  c.main_window = WindowConfig{"main", "QuillStow", 1024, 768, 900, 600, false, true, true, false, true};
  c.development = development_build();
  c.origin = std::string(c.development ? development_server : asset_origin);
  c.start_url = c.origin + "/";
  // Only the address is kept, so the table must outlive the context; the icon span below likewise
  // points into the static array.
  c.assets = &assets;
  c.window_icon = window_icon_rgba;
  c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  return c;
}

}  // namespace quillstow::app
