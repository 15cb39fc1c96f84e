/*
 * Carries the page's theme choice over to GTK's dark preference, so that native widgets match the
 * page. The follower script watches the root element's data-theme-choice attribute and posts each
 * change to a script message handler, which sets the preference. The script gives up at once if
 * that handler is not registered when it runs, so follow_page_theme has to come first.
 */
#include "shell/webview/native_theme.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace quillstow::app {
namespace {

constexpr const char* prefer_dark = "gtk-application-prefer-dark-theme";
// The script spells this name out itself, so both must change together.
constexpr const char* handler_name = "quillstowTheme";

// The observer watches the whole document, so it holds before the root element exists.
constexpr std::string_view follower = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillstowTheme;
  if (!channel) return;
  let told = null;
  const tell = () => {
    const root = document.documentElement;
    const choice = root ? root.getAttribute('data-theme-choice') : null;
    if (choice === told) return;
    told = choice;
    channel.postMessage(choice === null ? '' : String(choice));
  };
  new MutationObserver(tell).observe(document, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['data-theme-choice'],
  });
})();
)JS";

// The desktop's preference, read before the page first changes it.
struct DesktopChoice {
  gboolean dark = FALSE;
};

void on_choice(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  const auto* desktop = static_cast<const DesktopChoice*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string_view choice = text;
  // With a dark desktop, "light" gives FALSE, while "system" or the empty string of a removed
  // attribute gives TRUE again.
  const gboolean dark = choice == "dark" ? TRUE : choice == "light" ? FALSE : desktop->dark;
  // The choice is a view into this text, so it is freed only after the comparisons.
  g_free(text);
  GtkSettings* settings = gtk_settings_get_default();
  gboolean now = FALSE;
  g_object_get(settings, prefer_dark, &now, nullptr);
  if (now != dark) g_object_set(settings, prefer_dark, dark, nullptr);
}

}  // namespace

std::string theme_follower_script() { return std::string(follower); }

void follow_page_theme(WebKitUserContentManager* content) {
  auto* desktop = new DesktopChoice;
  g_object_get(gtk_settings_get_default(), prefer_dark, &desktop->dark, nullptr);
  const std::string signal = std::string("script-message-received::") + handler_name;
  // The signal connection owns the desktop choice and deletes it when the handler is disconnected
  // or the content manager goes.
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_choice), desktop,
      +[](gpointer data, GClosure*) { delete static_cast<DesktopChoice*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(content, handler_name);
}

}  // namespace quillstow::app
