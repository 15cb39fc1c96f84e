// The program's window for a test under Xvfb: the embedded front end, the real dispatcher and the
// GTK shell, opened once the page has loaded, driven by real events (xdotool through XTEST) and
// read through scripts run in the page.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "page_script.hpp"
#include "shell/asset_table.hpp"
#include "shell/run.hpp"
#include "shell/setup.hpp"
#include "shell/webview/gtk_shell.hpp"
#include "test_support.hpp"

// From gdk/gdkx.h, whose Xlib macros (Bool, Status) would clash with our names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace quillstow::test {

// xdotool's words for a click at (`x`, `y`), in the window's own pixels, in the window `xid`.
// `mousemove --sync` waits until the pointer has left the place it was at, for 15 s when it is at
// the point already (a second click at one spot), so the pointer steps a pixel aside first.
inline std::string click_at(unsigned long xid, int x, int y) {
  const std::string window = "--window " + std::to_string(xid) + " ";
  return "mousemove " + window + std::to_string(x) + " " + std::to_string(y + 1) + " mousemove --sync " +
         window + std::to_string(x) + " " + std::to_string(y) + " click 1";
}
// The same for a point a page script answered as "x y".
inline std::string click_at(unsigned long xid, const std::string& xy) {
  int x = 0, y = 0;
  if (std::sscanf(xy.c_str(), "%d %d", &x, &y) != 2) ADD_FAILURE() << "not a point: " << xy;
  return click_at(xid, x, y);
}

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
  std::string js(const std::string& body, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return test::run_page_script(w_->shell.view(), body, limit);
  }

  // Waits (bounded) until the page expression `condition` holds. A question whose answer does not
  // come (the engine drops it when the page it went to is being replaced) is asked again.
  bool page_shows(const std::string& condition) {
    return spin_until(
        [&] { return js("return Boolean(" + condition + ")", std::chrono::seconds(5)) == R"({"ok":true})"; });
  }

  // Runs xdotool on the window while the loop keeps turning, so the page can answer the events.
  void xdotool(const std::string& arguments) {
    std::optional<test::CommandResult> done;
    std::thread runner([&] { done = test::run("xdotool " + arguments); });
    spin_until([&] { return done.has_value(); });
    runner.join();
    ASSERT_EQ(done->exit_code, 0) << arguments << ": " << done->out;
  }

  // Runs `script`, which answers a point "x y" or null, until it gives the same point twice in a
  // row, left in `at` (else the last answer): an element still moving into place (a panel laid out
  // anew, a box that has just appeared) would be missed where it was a moment ago.
  bool settled_point(const std::string& script, std::string& at) {
    std::string before;
    return spin_until([&] {
      before = std::exchange(at, js(script));
      return at == before && at.rfind(R"({"ok":")", 0) == 0;
    });
  }

  // A real click where the pointer finds the element, scrolled into view: its box by hit testing on
  // a 4 px grid (the page's own rectangles and the pointer can disagree inside zoomed content).
  // Waits until such a point exists: an element can be in the page before it is shown (a dialog
  // that has not opened yet, a panel still sliding in).
  void click_in_view(const std::string& selector) {
    const std::string find =
        "const el = document.querySelector(" + quoted(selector) +
        "); if (el === null) return null; el.scrollIntoView({ block: 'center' });"
        " const inside = (x, y) => { const h = document.elementFromPoint(x, y); return h !== null && "
        "el.contains(h); };"
        " for (let y = 0; y < innerHeight; y += 4) for (let x = 0; x < innerWidth; x += 4)"
        "   if (inside(x, y)) { let r = x; while (inside(r + 4, y)) r += 4; return `${Math.round((x + r) "
        "/ 2)} ${y + 2}`; }"
        " return null;";
    std::string at;
    ASSERT_TRUE(settled_point(find, at)) << selector << ": " << at;
    xdotool(click_at(xid_, at.substr(7, at.size() - 9)));
  }

  // The theme, and the interface size at 100 % (where the page's rectangles are the pointer's),
  // stored through the page's own command channel; the page starts again to read them (the last
  // notebook reopens). The running page takes the theme at once: a mark tells the new page from it.
  void restyle(const std::string& theme) {
    ASSERT_EQ(js("const q = window.__quillstow; const app = await q.invoke('get_app_settings');"
                 " await q.invoke('set_app_settings', { req: { settings: { ...app, theme: " +
                 quoted(theme) + ", ui_scale: 100 } } }); window.stale = true; return null"),
              R"({"ok":null})");
    webkit_web_view_reload(w_->shell.view());
    ASSERT_TRUE(
        page_shows("window.stale === undefined && document.documentElement.getAttribute('data-theme') === " +
                   quoted(theme) +
                   " && (document.querySelector('.launch .picker .actions') || "
                   "document.querySelector('main.workspace .tree .tree-row'))"))
        << js("return `${document.readyState} ${location.href} stale=${window.stale} theme=${"
              "document.documentElement.getAttribute('data-theme')} text=${document.body?.innerText.slice(0, "
              "400)}`")
        << " loading=" << webkit_web_view_is_loading(w_->shell.view());
  }

  // "Open by path" on the launch screen: the summary opens the field, the path is typed into it once
  // it has the focus, Enter opens the notebook, and the workspace shows its tree. The window takes
  // the focus here, once: taking it again later would blur the page, and a blur ends a rename.
  void open_by_path(const std::filesystem::path& bundle) {
    ASSERT_TRUE(page_shows("document.querySelector('.launch .picker .actions')"))
        << js("return document.body.innerHTML");
    xdotool("windowfocus --sync " + std::to_string(xid_));
    click_in_view(".by-path > summary");
    const std::string field = "input[aria-label='Notebook bundle path']";
    click_in_view(field);
    ASSERT_TRUE(page_shows("document.activeElement?.matches(" + quoted(field) + ")"))
        << js("return document.activeElement?.outerHTML");
    xdotool("type --delay 5 " + test::shell_quote(bundle.string()));
    ASSERT_TRUE(page_shows("document.activeElement.value === " + quoted(bundle.string())))
        << js("return document.activeElement.value");
    xdotool("key Return");
    ASSERT_TRUE(page_shows("document.querySelector('main.workspace .tree .tree-row .name')"))
        << js("return document.body.innerText");
  }

  // Runs qs_invoke (the program QS_INVOKE names) with the data folder `home`, its `options` and
  // `request` (one JSON line, or none); its output, which holds no error.
  static std::string invoke(const std::filesystem::path& home, const std::string& options,
                            const std::string& request) {
    const std::string input = request.empty() ? "printf ''" : "printf '%s\\n' " + test::shell_quote(request);
    const auto tool = test::run(input + " | XDG_DATA_HOME=" + test::shell_quote(home.string()) + " " +
                                test::shell_quote(std::getenv("QS_INVOKE")) + " " + options);
    EXPECT_EQ(tool.exit_code, 0) << tool.out;
    EXPECT_EQ(tool.out.find("\"err\""), std::string::npos) << tool.out;
    return tool.out;
  }

  // The enabled button of the given text inside `scope` gets a data mark; its selector.
  std::string button(const std::string& scope, const std::string& text) {
    const std::string mark = "b" + std::to_string(++marks_);
    EXPECT_TRUE(page_shows("(() => { const b = [...document.querySelectorAll(" + quoted(scope + " button") +
                           ")].find((e) => e.textContent.trim() === " + quoted(text) +
                           " && !e.disabled); if (b) b.dataset.mark = " + quoted(mark) + "; return b; })()"))
        << text << ": " << js("return document.body.innerText");
    return "[data-mark=\"" + mark + "\"]";
  }

  // Picks `folder` in the folder chooser that the window shows (as a person picks one) and accepts.
  void accept_folder(const std::filesystem::path& folder) {
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = test::shown_chooser()) != nullptr; }))
        << "no folder chooser appeared";
    ASSERT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    ASSERT_TRUE(spin_until([&] {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      const bool there = name != nullptr && std::filesystem::path(name) == folder;
      g_free(name);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  }

  // `text` as a quoted string in the page's scripts.
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("\\'") : std::string(1, c);
    return out + "'";
  }

  struct Parts {
    app::AppContext context;
    app::GtkShell shell;
    std::unique_ptr<app::App> app;
  };
  Parts* w_ = nullptr;  // never freed, see open_window
  unsigned long xid_ = 0;
  int marks_ = 0;
};

}  // namespace quillstow::test
