// The program's window for a test under Xvfb: the embedded front end, the real dispatcher and the
// GTK shell, opened once the page has loaded, driven by real events (xdotool through XTEST) and
// read through scripts run in the page.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "page_script.hpp"
#include "shell/asset_table.hpp"
#include "shell/run.hpp"
#include "shell/setup.hpp"
#include "shell/webview/gtk_shell.hpp"
#include "test_support.hpp"

// From gdk/gdkx.h, whose Xlib macros (Bool, Status) would clash with our names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace quillstow::test {

// The file chooser the window shows now, if any.
inline GtkFileChooser* shown_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  }
  g_list_free(windows);
  return found;
}

class RealWindow : public ::testing::Test {
 protected:
  // Bounded waits, generous for a loaded machine.
  static bool spin_until(const std::function<bool()>& done) {
    return test::spin_until(done, std::chrono::seconds(90));
  }

  // Opens the window once `prepare` has readied the app (its data folder, its setup step) and waits
  // for the page to load.
  void open_window(const std::function<void(app::App&)>& prepare) {
    // Lives to the end of the process, as in the program: late replies and the engine's last
    // signals may still reach it after the test.
    w_ = new Parts;
    auto context = app::generate_context(app::embedded_assets());
    ASSERT_TRUE(context);
    w_->context = std::move(*context);
    w_->shell.set_context(w_->context);
    w_->app = std::make_unique<app::App>(w_->shell, w_->context.origin);
    app::manage_initial_state(*w_->app);
    prepare(*w_->app);
    w_->shell.create_main_window(*w_->app);
    ASSERT_TRUE(
        spin_until([&] { return w_->shell.view() && !webkit_web_view_is_loading(w_->shell.view()); }));
    xid_ = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w_->shell.window())));
  }

  // Opens the window after the program's own setup step, with the application data folder in
  // `data_home` (the step manages the backup session that every backup command takes).
  void open_window_with_data_home(const std::filesystem::path& data_home) {
    const std::string home = data_home.string();
    open_window([&](app::App& app) {
      app::setup(app, app::SetupEnvironment{[home](const char* name) -> std::optional<std::string> {
                                              return std::string_view(name) == "XDG_DATA_HOME"
                                                         ? std::optional(home)
                                                         : std::nullopt;
                                            },
                                            [] { return std::optional<std::filesystem::path>(); }});
    });
  }

  void TearDown() override {
    if (w_ && w_->shell.window()) gtk_widget_destroy(GTK_WIDGET(w_->shell.window()));
    test::spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  }

  // Runs `body` as an async function in the page; {"ok":value} or {"err":reason} as JSON text.
  std::string js(const std::string& body) { return test::run_page_script(w_->shell.view(), body); }

  // Waits (bounded) until the page expression `condition` holds.
  bool page_shows(const std::string& condition) {
    return spin_until([&] { return js("return Boolean(" + condition + ")") == R"({"ok":true})"; });
  }

  // Runs xdotool on the window while the loop keeps turning, so the page can answer the events.
  void xdotool(const std::string& arguments) {
    std::optional<test::CommandResult> done;
    std::thread runner([&] { done = test::run("xdotool " + arguments); });
    spin_until([&] { return done.has_value(); });
    runner.join();
    ASSERT_EQ(done->exit_code, 0) << arguments << ": " << done->out;
  }

  struct Parts {
    app::AppContext context;
    app::GtkShell shell;
    std::unique_ptr<app::App> app;
  };
  Parts* w_ = nullptr;  // never freed, see open_window
  unsigned long xid_ = 0;
};

}  // namespace quillstow::test
