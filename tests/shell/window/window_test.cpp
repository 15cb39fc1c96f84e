// The real window under Xvfb, over the test page: the command channel end to end (refusals, the
// dispatcher's answers, a reply of awkward text and 1 MiB hashed in the page, raw bytes, another
// origin), the asset scheme through WebKit, the close request, files dropped from outside,
// alert and confirm, the zoom keys and the native file choosers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "../asset_cases.hpp"
#include "base/sha256.hpp"
#include "json/writer.hpp"
#include "page_script.hpp"
#include "shell/page_policy.hpp"
#include "shell/run.hpp"
#include "shell/test_commands.hpp"
#include "shell/webview/external_drop.hpp"
#include "shell/webview/gtk_shell.hpp"

// From gdk/gdkx.h, whose Xlib macros (Bool, Status) would clash with our names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace quillstow {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

using test::spin_until;

std::string json_text(std::string_view text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything the window's callbacks may still reach after the test (late replies, the engine's
    // last signals) lives to the end of the process, as it does in the program.
    w_ = new Parts;
    w_->pack = test::fixture_pack_bytes();
    w_->table = std::make_unique<app::AssetTable>(test::table_of(w_->pack, w_->entries));
    auto context = app::generate_context(*w_->table);
    ASSERT_TRUE(context);
    w_->context = std::move(*context);
    w_->shell.set_context(w_->context);
    w_->app = std::make_unique<app::App>(w_->shell, w_->context.origin);
    test::test_commands(*w_->app);  // before the first request
    app::manage_initial_state(*w_->app);
    w_->app->set_app_data_dir(data_.path());
    w_->shell.create_main_window(*w_->app);
    ASSERT_TRUE(spin_until([&] { return w_->shell.page_generation() > 0; }));
    ASSERT_TRUE(wait_loaded());
    ASSERT_EQ(page_ready(), R"({"ok":"ready"})");
  }

  // The test page's module script has run.
  std::string page_ready() {
    return js(
        "return await new Promise((resolve) => { const t = () => "
        "document.getElementById('state')?.textContent === 'ready'"
        " ? resolve('ready') : setTimeout(t, 5); t(); })");
  }

  void TearDown() override {
    if (w_->shell.window()) gtk_widget_destroy(GTK_WIDGET(w_->shell.window()));
    spin_until([] { return !g_main_context_pending(nullptr); }, 5s);
  }

  bool wait_loaded() {
    return spin_until([&] { return w_->shell.view() && !webkit_web_view_is_loading(w_->shell.view()); });
  }

  // Runs `body` as an async function in the page; {"ok":value} or {"err":reason} as JSON text.
  std::string js(const std::string& body) { return test::run_page_script(w_->shell.view(), body); }

  // The page's recorded events once there are `n` of them.
  std::string events(std::size_t n) {
    return js("return await new Promise((resolve) => { const t = () => fixture.events.length >= " +
              std::to_string(n) + " ? resolve(fixture.events) : setTimeout(t, 5); t(); })");
  }

  // What the channel answers the page's own origin, without the page.
  commands::Answer direct(std::string name, std::string args) {
    std::mutex m;
    std::optional<commands::Answer> got;
    app::ChannelRequest request{std::move(name), std::move(args), w_->context.origin, "main",
                                commands::ReplyHandle([&](commands::Answer a) {
                                  std::lock_guard lock(m);
                                  got = std::move(a);
                                })};
    w_->app->receive(std::move(request));
    spin_until([&] {
      std::lock_guard lock(m);
      return got.has_value();
    });
    std::lock_guard lock(m);
    return got.value_or(commands::Answer{false, "no answer"});
  }

  int x_toplevels() {
    return test::run("xwininfo -root -children | grep -c '^     0x'").exit_code == 0
               ? std::stoi(test::run("xwininfo -root -children | grep -c '^     0x'").out)
               : -1;
  }

  struct Parts {
    std::string pack;
    std::vector<app::AssetEntry> entries;
    std::unique_ptr<app::AssetTable> table;
    app::AppContext context;
    app::GtkShell shell;
    std::unique_ptr<app::App> app;
  };
  test::TempDir data_;
  Parts* w_ = nullptr;  // never freed, see SetUp
};

TEST_F(Window, TheChannelAnswersAsTheDispatcherDoes) {
  const commands::Answer tags = direct("list_all_tags", R"({"req":{}})");
  EXPECT_FALSE(tags.ok);
  EXPECT_EQ(js("return await __quillstow.invoke('list_all_tags', { req: {} })"),
            R"({"err":)" + tags.json + "}");
  EXPECT_EQ(js("return await __quillstow.invoke('no_such_command', {})"),
            R"({"err":"Command no_such_command not found"})");
  EXPECT_EQ(js("return await __quillstow.invoke('plugin:dialog|message', { message: 'hi' })"),
            R"({"err":"Command plugin:dialog|message not allowed by ACL"})");
  EXPECT_EQ(js("return await __quillstow.invoke('quit_gate_refused', {})"), R"({"ok":null})");
  // Many at once settle each its own promise.
  EXPECT_EQ(js("const r = await Promise.allSettled(Array.from({ length: 50 }, (_, i) =>"
               " __quillstow.invoke(i % 2 ? 'quit_gate_refused' : 'nope' + i, {})));"
               " return r.filter((x, i) => i % 2 ? x.value === null : x.reason === 'Command nope' + i + ' "
               "not found').length"),
            R"({"ok":50})");
}

TEST_F(Window, AReplyOfAwkwardTextArrivesIntact) {
  std::string text = "quote \" backslash \\ </script><script>alert(1)</script> \u2028 line \u2029 para \x01 ";
  while (text.size() < (1u << 20)) text += "caf\u00e9 \U0001D11E \n\t ";
  test::test_commands(*w_->app).replace(
      "list_all_tags", [text](app::App&, commands::Request r) { r.reply.ok(json_text(text)); });
  EXPECT_EQ(
      js("const v = await __quillstow.invoke('list_all_tags', { req: {} }); return await fixture.sha256(v)"),
      R"({"ok":")" + sha256_hex(text) + "\"}");
  // An error value travels the same way.
  test::test_commands(*w_->app).replace(
      "list_all_tags", [text](app::App&, commands::Request r) { r.reply.err(json_text(text)); });
  EXPECT_EQ(js("try { await __quillstow.invoke('list_all_tags', { req: {} }); return 'resolved'; }"
               " catch (e) { return await fixture.sha256(e); }"),
            R"({"ok":")" + sha256_hex(text) + "\"}");
}

TEST_F(Window, RawBytesReachTheTaskAsBytes) {
  test::test_commands(*w_->app).replace("list_all_tags", [](app::App&, commands::Request r) {
    const auto* bytes = std::get_if<command_dto::BytesPayload>(&r.payload);
    std::string seen =
        bytes ? std::string(bytes->bytes.begin(), bytes->bytes.end()) : std::string("not bytes");
    r.reply.ok(json_text(sha256_hex(seen)));
  });
  EXPECT_EQ(js("const a = new Uint8Array(70000); for (let i = 0; i < a.length; i++) a[i] = (i * 7) & 255;"
               " return await __quillstow.invoke('list_all_tags', a.subarray(3))"),
            [] {
              std::string expect;
              for (int i = 3; i < 70000; ++i) expect += static_cast<char>((i * 7) & 255);
              return R"({"ok":")" + sha256_hex(expect) + "\"}";
            }());
}

TEST_F(Window, APageOfAnotherOriginIsRefused) {
  // The view's navigation policy keeps such a page out; the channel must refuse it all the same,
  // so the policy is held off while the page is put there.
  WebKitWebView* view = w_->shell.view();
  const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_EQ(g_signal_handlers_block_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                            decide, 0, nullptr, nullptr, &w_->shell),
            1u);
  webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", "http://foreign.test/");
  ASSERT_TRUE(wait_loaded());
  g_signal_handlers_unblock_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), decide,
                                    0, nullptr, nullptr, &w_->shell);
  EXPECT_EQ(js("return location.origin"), R"({"ok":"http://foreign.test"})");
  EXPECT_EQ(js("return await __quillstow.invoke('list_all_tags', { req: {} })"),
            R"({"err":"Command list_all_tags not allowed by ACL"})");
  EXPECT_EQ(js("return await __quillstow.invoke('plugin:event|listen', { event: 'drag-drop' })"),
            R"({"err":"Command plugin:event|listen not allowed by ACL"})");
}

// Nothing the page does takes the view to another origin or opens another window: navigations and
// new-window requests elsewhere are refused, one within the page's origin is followed.
TEST_F(Window, TheViewStaysOnThePagesOrigin) {
  const std::string address = webkit_web_view_get_uri(w_->shell.view());
  const guint toplevels = g_list_length(gtk_window_list_toplevels());
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w_->shell.window())));
  // What the page sets up, then whether the request needs a real click (the engine opens a window
  // only on a user's gesture), then the address refused.
  struct Attempt {
    const char* script;
    bool click;
    const char* refused;
  };
  const Attempt attempts[] = {
      {"location.href = 'https://example.test/away'", false, "https://example.test/away"},
      {"location.assign('http://127.0.0.1:5173/x')", false, "http://127.0.0.1:5173/x"},
      {"const a = document.createElement('a'); a.href = 'https://example.test/same-frame'; "
       "document.body.append(a);"
       " a.click(); a.remove()",
       false, "https://example.test/same-frame"},
      // A link that asks for a window of its own, clicked by the user (the start script's link
      // opener takes web and mail links itself; this one it leaves to the engine).
      {"const a = document.createElement('a'); a.href = 'ftp://example.test/link'; a.target = '_blank';"
       " a.id = 'cover'; a.textContent = 'link';"
       " a.style = 'position: fixed; inset: 0; display: block; z-index: 9'; document.body.append(a)",
       true, "ftp://example.test/link"},
      {"const a = document.createElement('a'); a.href = 'ftp://example.test/here'; a.id = 'cover'; "
       "a.textContent = 'link';"
       " a.style = 'position: fixed; inset: 0; display: block; z-index: 9'; document.body.append(a)",
       true, "ftp://example.test/here"},
      // A script that opens a window on the user's click.
      {"const d = document.createElement('div'); d.id = 'cover';"
       " d.style = 'position: fixed; inset: 0; z-index: 9'; document.body.append(d);"
       " d.addEventListener('click', () => window.open('https://example.test/popup'))",
       true, "https://example.test/popup"},
  };
  std::size_t seen = 0;
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.script);
    ASSERT_EQ(js(std::string(a.script) + "; return null"), R"({"ok":null})");
    if (a.click) {
      // A new place for each click: a move to where the pointer already is never completes.
      const std::string at = std::to_string(100 + 40 * seen) + " 200";
      ASSERT_EQ(test::run("xdotool mousemove --sync --window " + std::to_string(xid) + " " + at + " click 1")
                    .exit_code,
                0);
    }
    ASSERT_TRUE(spin_until([&] { return w_->shell.refused_navigations().size() > seen; }));
    EXPECT_EQ(w_->shell.refused_navigations().back(), a.refused);
    seen = w_->shell.refused_navigations().size();
    if (a.click) {
      ASSERT_EQ(js("document.getElementById('cover').remove(); return null"), R"({"ok":null})");
    }
  }
  EXPECT_EQ(webkit_web_view_get_uri(w_->shell.view()), address);
  EXPECT_EQ(page_ready(), R"({"ok":"ready"})");
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels);

  // Within the origin the view follows: the page is loaded anew under the asked address.
  const std::uint64_t before = w_->shell.page_generation();
  js("location.href = 'quillstow://app/?again'; return null");
  ASSERT_TRUE(spin_until([&] { return w_->shell.page_generation() > before; }));
  ASSERT_TRUE(wait_loaded());
  EXPECT_EQ(std::string(webkit_web_view_get_uri(w_->shell.view())), "quillstow://app/?again");
  EXPECT_EQ(page_ready(), R"({"ok":"ready"})");
  EXPECT_EQ(w_->shell.refused_navigations().size(), seen);
}

// The test page carries no policy of its own: what holds there comes from the scheme's header.
TEST_F(Window, ThePolicyHeaderHoldsOnThePage) {
  EXPECT_EQ(js("return document.querySelector('meta[http-equiv]')"), R"({"ok":null})");
  const std::string violated =
      "const seen = new Promise((resolve) => document.addEventListener('securitypolicyviolation',"
      " (e) => resolve(e.effectiveDirective), { once: true }));";
  EXPECT_EQ(js(violated + " const f = document.createElement('form'); f.action = 'https://example.test/form';"
                          " document.body.append(f); f.submit(); return await seen"),
            R"({"ok":"form-action"})");
  EXPECT_EQ(js(violated + " const s = document.createElement('script'); s.textContent = 'window.ran = 1';"
                          " document.head.append(s); return [await seen, window.ran ?? null]"),
            R"({"ok":["script-src-elem",null]})");
  EXPECT_EQ(js(violated + " fetch('https://example.test/data').catch(() => {}); return await seen"),
            R"({"ok":"connect-src"})");
}

TEST_F(Window, TheAssetSchemeThroughWebKit) {
  const fs::path page = std::getenv("QS_FIXTURE_PAGE");
  for (const auto& c : test::fixture_asset_cases()) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(js("const r = await fixture.fetchAsset('quillstow://app" + c.request +
                 "');"
                 " return [r.status, r.type, r.allowOrigin, r.policy, r.sha256]"),
              R"({"ok":[200,")" + c.type + R"(","quillstow://app",)" +
                  json_text(app::content_security_policy) + ",\"" +
                  sha256_hex(test::read_file(page / c.served.substr(1))) + "\"]}");
  }
  std::vector<app::AssetEntry> no_page = w_->entries;
  std::erase_if(no_page, [](const app::AssetEntry& e) { return e.key == "/index.html"; });
  const app::AssetTable without(no_page);
  w_->shell.set_assets(&without);
  EXPECT_EQ(js("const r = await fixture.fetchAsset('quillstow://app/no-such-page?x#y');"
               " return [r.status, r.type, r.allowOrigin, r.policy, r.text]"),
            R"({"ok":[500,"text/plain","quillstow://app",)" + json_text(app::content_security_policy) +
                R"(,"asset not found: no-such-page"]})");
  w_->shell.set_assets(w_->table.get());
}

TEST_F(Window, WithoutACloseListenerTheWindowCloses) {
  gtk_window_close(w_->shell.window());
  EXPECT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; }));
}

TEST_F(Window, ACloseListenerKeepsTheWindowUntilThePageDestroysIt) {
  ASSERT_EQ(js("await __quillstow.listen('close-requested', (e) => { e.preventDefault(); "
               "fixture.events.push('close'); })"),
            R"({"ok":null})");
  gtk_window_close(w_->shell.window());
  EXPECT_EQ(events(1), R"({"ok":["close"]})");
  EXPECT_NE(w_->shell.window(), nullptr);
  js("__quillstow.destroyWindow()");  // the view goes with the window, so no result comes back
  EXPECT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; }));
}

TEST_F(Window, AfterAReloadTheOldListenerNoLongerKeepsItOpen) {
  ASSERT_EQ(js("await __quillstow.listen('close-requested', (e) => { e.preventDefault(); })"),
            R"({"ok":null})");
  const std::uint64_t before = w_->shell.page_generation();
  webkit_web_view_reload(w_->shell.view());
  ASSERT_TRUE(spin_until([&] { return w_->shell.page_generation() > before; }));
  ASSERT_TRUE(wait_loaded());
  ASSERT_EQ(page_ready(), R"({"ok":"ready"})");
  gtk_window_close(w_->shell.window());
  EXPECT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; }));
}

TEST_F(Window, WhenThePagesProcessEndsThePageStartsAgain) {
  ASSERT_EQ(js("window.before = true; await __quillstow.listen('close-requested', (e) => { "
               "e.preventDefault(); })"),
            R"({"ok":null})");
  const std::uint64_t before = w_->shell.page_generation();
  webkit_web_view_terminate_web_process(w_->shell.view());
  // The end and the new page's load each count as a new page.
  ASSERT_TRUE(spin_until([&] { return w_->shell.page_generation() >= before + 2; }));
  ASSERT_TRUE(wait_loaded());
  ASSERT_EQ(page_ready(), R"({"ok":"ready"})");
  EXPECT_EQ(js("return window.before === undefined"), R"({"ok":true})");
  // The ended page's listener went with it.
  gtk_window_close(w_->shell.window());
  EXPECT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; }));
}

TEST_F(Window, FilesDroppedFromOutsideAreRecordedAndReachThePage) {
  const fs::path real = data_ / "real folder";
  fs::create_directories(real);
  fs::create_directory_symlink(real, data_ / "link");
  test::write_file(real / "a b%.txt", "1");
  test::write_file(real / "caf\u00e9.csv", "2");
  auto uri = [](const fs::path& p) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string s = u;
    g_free(u);
    return s;
  };
  const std::string first = uri(real / "a b%.txt");
  const std::string second = uri(data_ / "link" / "caf\u00e9.csv");
  ASSERT_NE(first.find("a%20b%25.txt"), std::string::npos);
  ASSERT_NE(second.find("caf%C3%A9.csv"), std::string::npos);
  ASSERT_EQ(js("await __quillstow.listen('drag-drop', (e) => fixture.events.push(e.payload))"),
            R"({"ok":null})");
  const std::string address = webkit_web_view_get_uri(w_->shell.view());

  w_->shell.drop_from_outside(
      "# dragged from the file manager\r\n" + first + "\r\nhttps://example.test/x.csv\r\n" + second + "\r\n",
      12, 34);

  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w_->shell.view()));
  EXPECT_EQ(events(1), R"({"ok":[{"paths":[)" + json_text((real / "a b%.txt").string()) + "," +
                           json_text((data_ / "link" / "caf\u00e9.csv").string()) + R"(],"position":{"x":)" +
                           std::to_string(12 * scale) + R"(,"y":)" + std::to_string(34 * scale) + "}}]}");
  auto* drops = w_->app->states().get<DropEventAllowList>();
  ASSERT_NE(drops, nullptr);
  {
    auto guard = drops->lock();
    ASSERT_EQ(drops->entries().size(), 2u);
    EXPECT_EQ(drops->entries()[0].path, fs::canonical(real / "a b%.txt"));
    EXPECT_EQ(drops->entries()[1].path, fs::canonical(real / "caf\u00e9.csv"));
  }
  EXPECT_EQ(webkit_web_view_get_uri(w_->shell.view()), address);
  EXPECT_FALSE(webkit_web_view_is_loading(w_->shell.view()));

  // Which drags the window takes: only those from outside the application that carry files.
  EXPECT_TRUE(app::takes_drag(nullptr, true));
  EXPECT_FALSE(app::takes_drag(GTK_WIDGET(w_->shell.view()), true));
  EXPECT_FALSE(app::takes_drag(nullptr, false));
}

// A wait whose question takes longer than its wake-up tick (a window grab in the sanitizer build)
// still lets GTK's drawing run: the tick must not stay due above the redraw's priority.
TEST(SpinUntil, AQuestionSlowerThanTheTickLetsGtkDraw) {
  bool drew = false;
  g_idle_add_full(
      GDK_PRIORITY_REDRAW,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return gboolean(G_SOURCE_REMOVE);
      },
      &drew, nullptr);
  EXPECT_TRUE(spin_until(
      [&] {
        std::this_thread::sleep_for(20ms);  // the slow question, not a wait for the answer
        return drew;
      },
      10s));
}

TEST(ExternalDrop, PathsOfAUriList) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"file:///tmp/a%20b\r\nfile:///tmp/c\r\n", {"/tmp/a b", "/tmp/c"}},
      {"# comment\nfile:///x%2Fy\n", {}},  // an escaped slash is no file name
      {"http://h/x\r\nmailto:a@b\r\nfile://remote.host/x\r\nfile://localhost/y\r\n", {"/y"}},
      {"file:///%C3%A9%25\n\nfile:///last", {"/\u00e9%", "/last"}},
      {"", {}},
  };
  for (const auto& [list, paths] : cases) EXPECT_EQ(app::paths_from_uri_list(list), paths) << list;
}

TEST_F(Window, AlertAndConfirmOpenNoWindow) {
  const int before = x_toplevels();
  const guint gtk_before = g_list_length(gtk_window_list_toplevels());
  EXPECT_EQ(js("alert('hello'); try { await confirm('sure?'); return 'resolved'; } catch (e) { return e; }"),
            R"({"ok":"Command plugin:dialog|confirm not allowed by ACL"})");
  EXPECT_EQ(js("return typeof prompt === 'function' ? 'present' : 'absent'"), R"({"ok":"present"})");
  spin_until([] { return !g_main_context_pending(nullptr); }, 5s);
  EXPECT_EQ(x_toplevels(), before);
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), gtk_before);
}

TEST_F(Window, ControlPlusLeavesTheZoomAtOne) {
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w_->shell.window())));
  gtk_widget_grab_focus(GTK_WIDGET(w_->shell.view()));
  // Real key presses (XTEST) on the focused window, as a keyboard makes them.
  ASSERT_EQ(
      test::run("xdotool windowfocus --sync " + std::to_string(xid) + " key ctrl+plus ctrl+equal ctrl+KP_Add")
          .exit_code,
      0);
  const std::string seen = events(3);
  EXPECT_EQ(seen, R"({"ok":["key:ctrl++","key:ctrl+=","key:ctrl++"]})");
  EXPECT_EQ(webkit_web_view_get_zoom_level(w_->shell.view()), 1.0);
  EXPECT_EQ(js("return [window.devicePixelRatio, window.innerWidth]"), R"({"ok":[1,1024]})");
}

GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_FILE_CHOOSER(w->data);
    }
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

TEST_F(Window, TheFileChoosersAnswerThePage) {
  const fs::path folder = fs::canonical(data_.path());
  ASSERT_EQ(js("window.picked = __quillstow.dialog.save({ defaultPath: " +
               json_text((folder / "new.quillstow").string()) + " }).then((v) => v, (e) => 'failed: ' + e)"),
            R"({"ok":null})");
  GtkFileChooser* save = open_chooser();
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(save), GTK_FILE_CHOOSER_ACTION_SAVE);
  // Accepted only once the chooser is on screen with its folder and name in place, as a person
  // sees it: a save chooser that is still taking them in turns an early accept down for good.
  ASSERT_TRUE(spin_until([&] {
    gchar* chosen = gtk_file_chooser_get_filename(save);
    const bool ready = chosen != nullptr && folder / "new.quillstow" == fs::path(chosen) &&
                       gtk_widget_get_mapped(GTK_WIDGET(save));
    g_free(chosen);
    return ready;
  }));
  gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(js("return await window.picked"),
            R"({"ok":)" + json_text((folder / "new.quillstow").string()) + "}");

  ASSERT_EQ(js("window.picked = __quillstow.dialog.open({ directory: true }).then((v) => v, (e) => 'failed: "
               "' + e)"),
            R"({"ok":null})");
  GtkFileChooser* open = open_chooser();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(open), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(js("return await window.picked"), R"({"ok":null})");
}

// The photo picker's chooser offers its one filter, and the filter lets pictures through whatever
// the case of their extension, and nothing else.
TEST_F(Window, ThePhotoPickerFiltersForImages) {
  ASSERT_EQ(js("window.picked = __quillstow.invoke('pick_photo', {}).then((v) => v, (e) => 'failed: ' + e)"),
            R"({"ok":null})");
  GtkFileChooser* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  GtkFileFilter* images = GTK_FILE_FILTER(filters->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(images), "Images");
  EXPECT_EQ(gtk_file_chooser_get_filter(chooser), images);
  const auto shown = [&](const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(images, &info) != FALSE;
  };
  for (const char* name : {"a.png", "a.jpg", "a.jpeg", "a.gif", "a.webp", "a.avif", "IMG_1.JPG", "b.Png"}) {
    EXPECT_TRUE(shown(name)) << name;
  }
  for (const char* name : {"a.txt", "a.png.txt", "png", "a.svg", "a.jp"}) EXPECT_FALSE(shown(name)) << name;
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(js("return await window.picked"), R"({"ok":null})");
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
