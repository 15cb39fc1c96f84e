#include "shell/webview/native_theme.hpp"

#include <gtk/gtk.h>

namespace quillstow::app {
namespace {

constexpr const char* prefer_dark = "gtk-application-prefer-dark-theme";

// The desktop's preference, read before the page first changes it.
struct DesktopChoice {
  gboolean dark = FALSE;
};

void on_theme_colour(WebKitWebView* view, GParamSpec*, gpointer data) {
  const auto* desktop = static_cast<const DesktopChoice*>(data);
  GdkRGBA colour{};
  gboolean dark = desktop->dark;
  if (webkit_web_view_get_theme_color(view, &colour) && colour.alpha > 0) {
    // Relative luminance (sRGB weights) on the colour's own channels: dark below the middle.
    dark = 0.2126 * colour.red + 0.7152 * colour.green + 0.0722 * colour.blue < 0.5;
  }
  GtkSettings* settings = gtk_settings_get_default();
  gboolean now = FALSE;
  g_object_get(settings, prefer_dark, &now, nullptr);
  if (now != dark) g_object_set(settings, prefer_dark, dark, nullptr);
}

}  // namespace

void follow_page_theme(WebKitWebView* view) {
  auto* desktop = new DesktopChoice;
  g_object_get(gtk_settings_get_default(), prefer_dark, &desktop->dark, nullptr);
  g_signal_connect_data(
      view, "notify::theme-color", G_CALLBACK(on_theme_colour), desktop,
      +[](gpointer data, GClosure*) { delete static_cast<DesktopChoice*>(data); }, GConnectFlags(0));
}

}  // namespace quillstow::app
