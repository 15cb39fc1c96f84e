// What the real-window tests share: their main, turning GTK's loop until something holds, and
// running a script in the window's page to read its answer.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace quillstow::test {

// Runs GTK's loop until `done` holds (or a generous limit passes, which fails the caller).
// The loop dispatches only its most urgent ready sources on each turn, so the tick that wakes it to
// ask `done` again runs below everything else: at the default priority, a `done` slower than the
// tick (a window grab in the sanitizer build) would keep the tick always due, and GTK's layout and
// drawing (and WebKit's sources below the default) would never run while it waits.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const guint tick = g_timeout_add_full(
      G_PRIORITY_LOW, 10, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // What was seen is the answer: asking once more after it held could meet a page that has moved on.
  bool held = false;
  while (!(held = done()) && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return held;
}

// Runs `body` as an async function in the view's page; {"ok":value} or {"err":reason} as JSON text
// ("timed out" when no answer came).
// `limit` bounds the wait for one answer: the engine can drop the answer of a script sent while the
// page is being replaced (a reload just asked for), and a caller that polls asks again instead.
inline std::string run_page_script(WebKitWebView* view, const std::string& body,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
  // Shared with the callback, which may come after a timed-out wait has given up on it.
  struct Result {
    bool done = false;
    std::string text;
  };
  auto result = std::make_shared<Result>();
  const std::string wrapped =
      "try { const v = await (async () => { " + body +
      " })(); return JSON.stringify({ ok: v === undefined ? null : v }); }"
      " catch (e) { return JSON.stringify({ err: e instanceof Error ? 'Error: ' + e.message : e }); }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* r, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> out(static_cast<std::shared_ptr<Result>*>(data));
        GError* error = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), r, &error);
        if (v) {
          gchar* s = jsc_value_to_string(v);
          (*out)->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          (*out)->text = std::string("script failed: ") + error->message;
          g_error_free(error);
        }
        (*out)->done = true;
      },
      new std::shared_ptr<Result>(result));
  if (!spin_until([&] { return result->done; }, limit)) return "timed out";
  return result->text;
}

// The main of a real-window test program: GTK on the display xvfb-run gives, then the tests.
// The engine draws without GL here: on Xvfb its GL is Mesa's software driver, which now and then
// crashes in the engine's compositor and raster threads and takes the page's process with it (the
// program loads the page again, but the test's steps in flight are lost). The page is painted
// without the GL compositor instead, as the engine does wherever accelerated compositing is off.
inline int window_test_main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run this test under xvfb-run\n");
    return 1;
  }
  const int code = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  // GTK and WebKit keep their process-wide objects to the end; nothing is left to tear down.
  _exit(code);
}

}  // namespace quillstow::test
