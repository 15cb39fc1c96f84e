// The built front end in the real window under Xvfb, with the real dispatcher behind it: a notebook
// opened with "Open by path", its tree shown, its row renamed in place; a page opened from the tree by
// keyboard, a canvas dragged on it, text typed into a rich-text canvas and a stroke drawn in a
// sketch; the sqlite3 shell reads what reached the notebook's database; at 1280 × 720 a picture drawn
// again after a revisit, the page area's share of the height, and screenshots in both themes. The
// page is driven by real pointer and key events (xdotool through XTEST); the page is only asked where
// its elements are and what they show.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "dispatch/drop_allow_list.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

namespace quillstow {
namespace {

using namespace std::chrono_literals;

class ScreensInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override {
    open_window([&](app::App& app) { app.set_app_data_dir(data_.path()); });
  }

  // A real click in the middle of the first element matching `selector`.
  void click(const std::string& selector) {
    const std::string at = js("const r = document.querySelector(" + quoted(selector) +
                              ").getBoundingClientRect(); return `${Math.round(r.left + r.width / 2)} "
                              "${Math.round(r.top + r.height / 2)}`");
    ASSERT_EQ(at.rfind(R"({"ok":")", 0), 0u) << selector << ": " << at;
    const std::string xy = at.substr(7, at.size() - 9);
    xdotool("mousemove --sync --window " + std::to_string(xid_) + " " + xy + " click 1");
  }

  // Real key presses (XTEST) on the focused window. The window takes the focus once, at the start:
  // taking it again would blur the page, and a blur ends a rename in place.
  void keys(const std::string& arguments) { xdotool(arguments); }

  // Runs qs_invoke with `request` (one JSON line, or none) and `options`; its output.
  static std::string invoke(const std::filesystem::path& home, const std::string& options,
                            const std::string& request) {
    const std::string input = request.empty() ? "printf ''" : "printf '%s\\n' " + test::shell_quote(request);
    const auto tool = test::run(input + " | XDG_DATA_HOME=" + test::shell_quote(home.string()) + " " +
                                test::shell_quote(std::getenv("QS_INVOKE")) + " " + options);
    EXPECT_EQ(tool.exit_code, 0) << tool.out;
    EXPECT_EQ(tool.out.find("\"err\""), std::string::npos) << tool.out;
    return tool.out;
  }

  // "Open by path" on the launch screen: the summary opens the field, the path is typed, Enter opens
  // the notebook, and the workspace shows its tree. The window takes the focus here, once.
  void open_by_path(const std::filesystem::path& bundle) {
    ASSERT_TRUE(page_shows("document.querySelector('.launch .picker .actions')"))
        << js("return document.body.innerHTML");
    xdotool("windowfocus --sync " + std::to_string(xid_));
    click(".by-path > summary");
    ASSERT_TRUE(page_shows("document.querySelector('details.by-path[open]')"));
    click("input[aria-label='Notebook bundle path']");
    keys("type --delay 5 " + test::shell_quote(bundle.string()));
    ASSERT_TRUE(page_shows("document.activeElement.value === " + quoted(bundle.string())))
        << js("return document.activeElement.value");
    keys("key Return");
    ASSERT_TRUE(page_shows("document.querySelector('main.workspace .tree .tree-row .name')"))
        << js("return document.body.innerText");
  }

  // Where the pointer finds the first element matching `selector`: the box of the window points whose
  // hit test lands in it, as [left, top, width, height] (found on a 4 px grid, then each edge to the
  // pixel along the middle lines). The page's own rectangles are not used: inside the zoomed page
  // content engines disagree on them, while hit tests and pointer events agree.
  std::array<int, 4> hit_box(const std::string& selector) {
    const std::string at =
        js("const el = document.querySelector(" + quoted(selector) +
           "); const inside = (x, y) => {"
           " const h = document.elementFromPoint(x, y); return h !== null && el.contains(h); };"
           " let l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;"
           " for (let y = 0; y < innerHeight; y += 4) for (let x = 0; x < innerWidth; x += 4)"
           "   if (inside(x, y)) { l = Math.min(l, x); t = Math.min(t, y); r = Math.max(r, x); b = "
           "Math.max(b, y); }"
           " if (l === Infinity) return null;"
           " const mx = Math.round((l + r) / 2), my = Math.round((t + b) / 2);"
           " while (inside(l - 1, my)) l--; while (inside(r + 1, my)) r++;"
           " while (inside(mx, t - 1)) t--; while (inside(mx, b + 1)) b++;"
           " return [l, t, r + 1 - l, b + 1 - t];");
    std::array<int, 4> box{};
    EXPECT_EQ(std::sscanf(at.c_str(), R"({"ok":[%d,%d,%d,%d]})", &box[0], &box[1], &box[2], &box[3]), 4)
        << selector << ": " << at;
    return box;
  }

  // A real click in the middle of where the pointer finds the first element matching `selector`.
  void click_hit(const std::string& selector) {
    const auto b = hit_box(selector);
    xdotool("mousemove --sync --window " + std::to_string(xid_) + " " + std::to_string(b[0] + b[2] / 2) +
            " " + std::to_string(b[1] + b[3] / 2) + " click 1");
  }

  test::TempDir data_;
  test::TempDir notebooks_;

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("\\'") : std::string(1, c);
    return out + "'";
  }
};

std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
  return test::run("sqlite3 -readonly " + test::shell_quote(db.string()) + " " + test::shell_quote(sql)).out;
}

// Waits (bounded) until `sql` reads `expected`. The database is read a few times a second, not on every
// turn of the loop: each read starts the sqlite3 shell.
bool stored(const std::filesystem::path& db, const std::string& sql, const std::string& expected) {
  auto next = std::chrono::steady_clock::now();
  bool seen = false;
  return test::spin_until(
      [&] {
        if (!seen && std::chrono::steady_clock::now() >= next) {
          seen = sqlite(db, sql) == expected;
          next = std::chrono::steady_clock::now() + 300ms;
        }
        return seen;
      },
      90s);
}

TEST_F(ScreensInTheWindow, OpenByPathShowsTheTreeAndARenameReachesTheDatabase) {
  // A tree without a build of the front end embeds the channel's test page instead.
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";

  // The notebook, made beforehand through qs_invoke; the sqlite3 shell judges what the window stores.
  const auto bundle = notebooks_.path() / "Trip.quillstow";
  const auto db = bundle / "notebook.db";
  invoke(notebooks_.path(), "",
         R"({"id":1,"cmd":"open_or_create_notebook","args":{"req":{"path":")" + bundle.string() + R"("}}})");
  ASSERT_EQ(sqlite(db, "SELECT kind FROM nodes WHERE parent_id IS NULL"), "notebook\n");
  const std::string before = sqlite(db, "SELECT name FROM nodes WHERE parent_id IS NULL");

  // What reached the page, for the message of a failure: its keys and where the focus went.
  ASSERT_EQ(
      js("window.__smoke = []; const note = (t) => window.__smoke.push(`${Math.round(performance.now())} "
         "${t}`);"
         " for (const type of ['keydown', 'focusin', 'focusout']) document.addEventListener(type, (e) =>"
         " note(`${type} ${e.key ?? ''} ${e.target.className ?? e.target.nodeName}`), true);"),
      R"({"ok":null})");

  open_by_path(bundle);

  // The workspace shows the notebook's tree: its one row, named as the database says.
  EXPECT_EQ(js("return [...document.querySelectorAll('.tree .tree-row .name')].map((n) => n.textContent)"),
            R"({"ok":[")" + before.substr(0, before.size() - 1) + "\"]}");

  // The row renamed in place: selected with a click, F2, the new name over the old one, Enter.
  click(".tree .tree-row .name");
  keys("key F2");
  ASSERT_TRUE(page_shows("document.activeElement?.classList.contains('rename-input')"));
  keys("key ctrl+a type --delay 5 Voyage");
  keys("key Return");
  // The page has its answer once the row shows the name again; then the database is read.
  EXPECT_TRUE(
      page_shows("!document.querySelector('.rename-input') && document.querySelector('.tree .tree-row "
                 ".name')?.textContent === 'Voyage'"))
      << js("return [document.activeElement.outerHTML, document.activeElement.value, window.__smoke]");
  EXPECT_EQ(sqlite(db, "SELECT name FROM nodes WHERE parent_id IS NULL"), "Voyage\n");
}

TEST_F(ScreensInTheWindow, APageOpenedByKeyboardShowsItsCanvasesADragAndTypedTextReachTheDatabase) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";

  // A notebook with the page "Sheet" holding a sketch at 200, 200 (300 × 200) and a rich-text canvas
  // beside it, made through qs_invoke.
  const auto bundle = notebooks_.path() / "Atlas.quillstow";
  const auto db = bundle / "notebook.db";
  const std::string open = "--open " + test::shell_quote(bundle.string());
  invoke(notebooks_.path(), open, "");
  const std::string root = sqlite(db, "SELECT id FROM nodes WHERE parent_id IS NULL");
  ASSERT_EQ(root.size(), 37u) << root;
  invoke(notebooks_.path(), open,
         R"({"id":1,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" + root.substr(0, 36) +
             R"(","name":"Sheet","position":{"type":"append"}}}})");
  const std::string page = sqlite(db, "SELECT id FROM nodes WHERE name = 'Sheet'").substr(0, 36);
  invoke(notebooks_.path(), open,
         R"({"id":1,"cmd":"create_sketch_instance","args":{"req":{"page_id":")" + page +
             R"(","x":200,"y":200,"width":300,"height":200,"z_index":0,"settings":"{}"}}})");
  const std::string sketch =
      sqlite(db, "SELECT id FROM canvas_instances WHERE page_id = '" + page + "'").substr(0, 36);
  ASSERT_EQ(sketch.size(), 36u);
  invoke(notebooks_.path(), open,
         R"({"id":1,"cmd":"create_rich_text_instance","args":{"req":{"page_id":")" + page +
             R"(","x":0,"y":20,"width":180,"height":150,"z_index":0,"settings":"{}"}}})");
  const std::string text =
      sqlite(db, "SELECT id FROM canvas_instances WHERE page_id = '" + page + "' AND kind = 'rich_text'")
          .substr(0, 36);
  ASSERT_EQ(text.size(), 36u);

  open_by_path(bundle);

  // By keyboard: the notebook row, Right to expand it, Down to the page, Enter to open it.
  click(".tree .tree-row .name");
  ASSERT_TRUE(page_shows("document.activeElement?.classList.contains('tree-row')"));
  keys("key Right");
  const std::string page_row = ".tree-row[data-node-id=\"" + page + "\"]";
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(page_row) + ")"));
  keys("key Down");
  ASSERT_TRUE(page_shows("document.activeElement?.dataset.nodeId === " + quoted(page)));
  keys("key Return");
  const std::string frame = "[data-vx-canvas-id=\"" + sketch + "\"]";
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(frame) + ")"))
      << js("return document.body.innerText");
  EXPECT_EQ(js("return document.querySelector(" + quoted(page_row) + ").getAttribute('aria-selected')"),
            R"({"ok":"true"})");

  // The page content is zoomed by the interface scale (110 % unless set): the pointer finds each
  // canvas at its stored place and size times the zoom, measured from the rich text at (0, 20). The
  // sketch's lower part may lie below the fold, so its height is not read.
  const std::string zoom_text =
      js("return getComputedStyle(document.querySelector('.vx-page-content')).zoom");
  double zoom = 0;
  ASSERT_EQ(std::sscanf(zoom_text.c_str(), R"({"ok":"%lf"})", &zoom), 1) << zoom_text;
  EXPECT_DOUBLE_EQ(zoom, 1.1);
  const auto sk = hit_box(frame);
  const auto tx = hit_box("[data-vx-canvas-id=\"" + text + "\"]");
  const auto page_px = [&](int client) { return client / zoom; };
  EXPECT_NEAR(page_px(sk[2]), 300, 1);
  EXPECT_NEAR(page_px(tx[2]), 180, 1);
  EXPECT_NEAR(page_px(tx[3]), 150, 1);
  EXPECT_NEAR(page_px(sk[0] - tx[0]), 200, 1);
  EXPECT_NEAR(page_px(sk[1] - tx[1]), 180, 1);

  // A drag by the left edge band, away from its middle handle: 100 × 60 page pixels, the zoom's
  // share more in client pixels, in steps. The pointer events the page saw are kept for the message
  // of a failure.
  ASSERT_EQ(js("window.__pointers = []; for (const type of ['pointerdown', 'pointermove', 'pointerup', "
               "'pointercancel', 'lostpointercapture'])"
               " document.addEventListener(type, (e) => window.__pointers.push(`${type} ${e.pointerType} "
               "${e.clientX},${e.clientY} ${e.buttons}"
               " ${e.target.className ?? e.target.nodeName}`), true);"),
            R"({"ok":null})");
  const int x = sk[0] + 3, y = sk[1] + 40;
  const int dx = int(std::lround(100 * zoom)), dy = int(std::lround(60 * zoom));
  std::string drag = "mousemove --sync --window " + std::to_string(xid_) + " " + std::to_string(x) + " " +
                     std::to_string(y) + " mousedown 1";
  for (int step = 1; step <= 10; ++step)
    drag += " sleep 0.03 mousemove --sync --window " + std::to_string(xid_) + " " +
            std::to_string(x + dx * step / 10) + " " + std::to_string(y + dy * step / 10);
  xdotool(drag + " sleep 0.1 mouseup 1");

  // The gesture's end saves at once; the row holds the rectangle moved by the drag in page pixels.
  const std::string geometry = "SELECT x, y, width, height FROM canvas_instances WHERE id = '" + sketch + "'";
  const std::string moved = std::to_string(200 + std::lround(dx / zoom)) + "|" +
                            std::to_string(200 + std::lround(dy / zoom)) + "|300|200\n";
  EXPECT_TRUE(stored(db, geometry, moved)) << sqlite(db, geometry)
                                           << js("return [document.querySelector(" + quoted(frame) +
                                                 ").getBoundingClientRect().toJSON(), window.__pointers]");

  // Typing into the rich-text canvas: a click selects it, a second one puts the caret in its text
  // (drawn over the editor, which lets the pointer through).
  const std::string text_frame = "[data-vx-canvas-id=\"" + text + "\"]";
  const std::string editor = text_frame + " .vx-richtext";
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(editor) + ")?.contentEditable === 'true'"));
  click_hit(text_frame);
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(text_frame) + ").classList.contains('selected')"))
      << js("return [document.querySelector(" + quoted(text_frame) +
            ").getBoundingClientRect().toJSON(), window.__pointers.slice(-6), window.innerWidth, "
            "window.innerHeight]");
  click_hit(text_frame);
  ASSERT_TRUE(page_shows("document.activeElement === document.querySelector(" + quoted(editor) + ")"));
  keys("type --delay 20 'Hello window'");
  const std::string data = "SELECT data FROM rich_text_instances WHERE instance_id = '" + text + "'";
  EXPECT_TRUE(stored(
      db, data,
      R"({"type":"doc","content":[{"type":"paragraph","attrs":{"align":"left"},"content":[{"type":"text","text":"Hello window"}]}]})"
      "\n"))
      << sqlite(db, data) << js("return document.querySelector(" + quoted(editor) + ").innerText");

  // One pen stroke in the sketch, from its middle: a click selects it, a drag inside draws; the
  // debounced save stores a document with that one stroke, drawn with the pen, starting in the middle
  // of the drawing (points are fractions of its size).
  click_hit(frame);
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(frame) + ").classList.contains('selected')"));
  // Where the sketch was found before the drag, moved by it (a selected frame shows handles around it).
  const int sx = sk[0] + dx + sk[2] / 2, sy = sk[1] + dy + int(std::lround(100 * zoom));
  std::string stroke = "mousemove --sync --window " + std::to_string(xid_) + " " + std::to_string(sx) + " " +
                       std::to_string(sy) + " mousedown 1";
  for (int step = 1; step <= 12; ++step)
    stroke += " sleep 0.03 mousemove --sync --window " + std::to_string(xid_) + " " +
              std::to_string(sx + 10 * step) + " " + std::to_string(sy + (step % 4) * 8);
  xdotool(stroke + " sleep 0.1 mouseup 1");
  const std::string strokes =
      "SELECT json_array_length(data, '$.strokes'), json_extract(data, '$.strokes[0].tool') FROM "
      "sketch_instances WHERE instance_id = '" +
      sketch + "'";
  EXPECT_TRUE(stored(db, strokes, "1|pen\n"))
      << sqlite(db, strokes) << js("return window.__pointers.slice(-8)");
  double first_x = -1, first_y = -1;
  const std::string first =
      sqlite(db,
             "SELECT json_extract(data, '$.strokes[0].points[0].x'), json_extract(data, "
             "'$.strokes[0].points[0].y') FROM sketch_instances WHERE instance_id = '" +
                 sketch + "'");
  ASSERT_EQ(std::sscanf(first.c_str(), "%lf|%lf", &first_x, &first_y), 2) << first;
  EXPECT_NEAR(first_x, 0.5, 0.02) << first
                                  << js("return [" + std::to_string(sx) + ", document.querySelector(" +
                                        quoted(frame) +
                                        " + ' .vx-sketch').getBoundingClientRect().toJSON()]");
  EXPECT_NEAR(first_y, 0.5, 0.02) << first;
}

// The window at 1280 × 720 at 100 % interface size: a picture dropped on a page is drawn again after
// leaving the page and coming back (its pixels read from the window), the page area keeps at least
// 60 % of the window's height with a page and a canvas selected, and the launch screen and the busy
// page are written as screenshots in both themes to the build folder for a reviewer.
TEST_F(ScreensInTheWindow, APictureIsDrawnAgainAfterARevisitAndThePageKeepsMostOfTheWindow) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  const char* shot_dir = std::getenv("QS_SHOT_DIR");
  const std::filesystem::path shots =
      shot_dir != nullptr ? std::filesystem::path(shot_dir) : notebooks_.path();
  std::filesystem::create_directories(shots);

  GtkWindow* window = w_->shell.window();
  gtk_window_resize(window, 1280, 720);
  ASSERT_TRUE(page_shows("innerWidth === 1280 && innerHeight === 720"))
      << js("return [innerWidth, innerHeight]");

  // The window's pixels as the X server holds them.
  const auto grab = [&]() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>(
        gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)),
        &g_object_unref);
  };
  // Two frames of the page later: what it was asked to show has been laid out and painted.
  const std::string next_frames =
      "new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))";
  const auto settle = [&] { ASSERT_TRUE(page_shows(next_frames)); };
  // Whether the window shows more than one colour: the page has been drawn into it.
  const auto drawn = [](GdkPixbuf* p) {
    const int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    const guchar* px = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < gdk_pixbuf_get_height(p); y += 3)
      for (int x = 0; x < gdk_pixbuf_get_width(p); x += 3)
        for (int c = 0; c < 3; ++c)
          if (px[y * stride + x * channels + c] != px[c]) return true;
    return false;
  };
  const auto same = [](GdkPixbuf* a, GdkPixbuf* b) {
    const gsize n = gdk_pixbuf_get_byte_length(a);
    return n == gdk_pixbuf_get_byte_length(b) &&
           std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), n) == 0;
  };
  // A corner of the window is light in the light theme and dark in the dark one.
  const auto themed = [](GdkPixbuf* p, bool light) {
    const guchar* px = gdk_pixbuf_get_pixels(p) +
                       (gdk_pixbuf_get_height(p) - 4) * gdk_pixbuf_get_rowstride(p) +
                       4 * gdk_pixbuf_get_n_channels(p);
    return (px[0] + px[1] + px[2] > 384) == light;
  };
  const auto save = [&](GdkPixbuf* pixbuf, const std::filesystem::path& path) {
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    const std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    return saved ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << path << ": " << why;
  };
  // The window's picture once the page has drawn it in the theme asked for and the X server has held
  // it unchanged over a few turns of the loop (the first picture after a change can still be the
  // previous frame), saved as `name`. When it never comes, the last picture seen is saved as
  // "failed-<name>" and the answer says which condition did not hold.
  const auto shoot = [&](const std::string& name, bool light) -> ::testing::AssertionResult {
    if (!page_shows(next_frames)) return ::testing::AssertionFailure() << name << ": the page drew no frame";
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(nullptr, &g_object_unref);
    int still = 0;
    const char* missing = "the window could not be read";
    const bool held = spin_until([&] {
      auto now = grab();
      if (!now)
        missing = "the window could not be read";
      else if (!drawn(now.get()))
        missing = "the page was not drawn (one colour)";
      else if (!themed(now.get(), light))
        missing = light ? "the picture is not in the light theme" : "the picture is not in the dark theme";
      else if (!pixbuf || !same(now.get(), pixbuf.get()))
        missing = "the picture was still changing";
      else
        missing = nullptr;
      still = missing == nullptr ? still + 1 : 0;
      pixbuf = std::move(now);
      return still >= 3;
    });
    if (!held) {
      auto failure = ::testing::AssertionFailure()
                     << name << ": " << (missing != nullptr ? missing : "the picture was still changing");
      if (pixbuf)
        failure << " (the last picture seen: " << (shots / ("failed-" + name)).string()
                << (save(pixbuf.get(), shots / ("failed-" + name)) ? ")" : ", not saved)");
      return failure;
    }
    return save(pixbuf.get(), shots / name);
  };
  // The theme and the interface size, stored through the page's own command channel; the page
  // starts again to read them (the last notebook reopens).
  const auto restyle = [&](const std::string& theme) {
    ASSERT_EQ(js("const q = window.__quillstow; const app = await q.invoke('get_app_settings');"
                 " await q.invoke('set_app_settings', { req: { settings: { ...app, theme: " +
                 quoted(theme) + ", ui_scale: 100 } } }); return null"),
              R"({"ok":null})");
    webkit_web_view_reload(w_->shell.view());
    ASSERT_TRUE(page_shows("document.documentElement.getAttribute('data-theme') === " + quoted(theme) +
                           " && (document.querySelector('.launch .picker .actions') || "
                           "document.querySelector('main.workspace .tree .tree-row'))"));
  };

  // A notebook with the pages "Sheet" (a rich text, a table and a sketch) and "Other", made through
  // qs_invoke.
  const auto bundle = notebooks_.path() / "Atlas.quillstow";
  const auto db = bundle / "notebook.db";
  const std::string open = "--open " + test::shell_quote(bundle.string());
  invoke(notebooks_.path(), open, "");
  const std::string root = sqlite(db, "SELECT id FROM nodes WHERE parent_id IS NULL").substr(0, 36);
  for (const char* name : {"Sheet", "Other"})
    invoke(notebooks_.path(), open,
           R"({"id":1,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" + root +
               R"(","name":")" + name + R"(","position":{"type":"append"}}}})");
  const std::string sheet = sqlite(db, "SELECT id FROM nodes WHERE name = 'Sheet'").substr(0, 36);
  const std::string other = sqlite(db, "SELECT id FROM nodes WHERE name = 'Other'").substr(0, 36);
  for (const std::string& req :
       {R"("cmd":"create_rich_text_instance","args":{"req":{"page_id":")" + sheet +
            R"(","x":20,"y":20,"width":360,"height":160,"z_index":0,"settings":"{}"}})",
        R"("cmd":"create_editable_table","args":{"req":{"page_id":")" + sheet +
            R"(","x":400,"y":20,"width":380,"height":200,"z_index":1,"settings":"{}"}})",
        R"("cmd":"create_sketch_instance","args":{"req":{"page_id":")" + sheet +
            R"(","x":20,"y":240,"width":240,"height":160,"z_index":2,"settings":"{}"}})"})
    invoke(notebooks_.path(), open, R"({"id":1,)" + req + "}");
  const auto png = notebooks_.path() / "red.png";
  const auto made =
      test::run("convert -size 120x80 xc:'#e0301e' " + test::shell_quote(png.string()) + " 2>&1");
  ASSERT_EQ(made.exit_code, 0) << made.out;

  restyle("light");
  ASSERT_TRUE(shoot("window-launch-light.png", true));
  open_by_path(bundle);

  const std::string sheet_row = ".tree-row[data-node-id=\"" + sheet + "\"]";
  const std::string other_row = ".tree-row[data-node-id=\"" + other + "\"]";
  const auto show_page = [&](const std::string& row) {
    if (js("return document.querySelector(" + quoted(row) + ") !== null") != R"({"ok":true})")
      click(".tree .tree-row .caret");
    ASSERT_TRUE(page_shows("document.querySelector(" + quoted(row) + ")"));
    click(row + " .name");
    ASSERT_TRUE(page_shows(
        "document.querySelector(" + quoted(row) +
        ")?.getAttribute('aria-selected') === 'true' && document.querySelector('.vx-page-content')"));
  };
  show_page(sheet_row);
  ASSERT_TRUE(page_shows("document.querySelectorAll('.vx-page-content .vx-canvas').length === 3"));

  // The picture comes in as a file dropped on the page, as from the desktop.
  const std::string drop_at =
      js("const r = document.querySelector('.vx-page-content').getBoundingClientRect(); return "
         "[Math.round(r.left + 420), Math.round(r.top + 260)]");
  int drop_x = 0, drop_y = 0;
  ASSERT_EQ(std::sscanf(drop_at.c_str(), R"({"ok":[%d,%d]})", &drop_x, &drop_y), 2) << drop_at;
  WindowEvent drop{WindowEvent::Kind::drag_drop, {png.string()}, double(drop_x), double(drop_y)};
  w_->app->on_window_event(drop);
  const std::string picture_drawn =
      "[...document.querySelectorAll('.vx-picture img')].some((i) => i.complete && i.naturalWidth === 120)";
  ASSERT_TRUE(page_shows(picture_drawn)) << js("return document.body.innerText");

  // Leaving the page and coming back: the picture's own pixels are drawn again.
  show_page(other_row);
  ASSERT_TRUE(page_shows("document.querySelectorAll('.vx-picture').length === 0"));
  show_page(sheet_row);
  ASSERT_TRUE(page_shows(picture_drawn))
      << js("return [...document.querySelectorAll('.vx-picture')].map((p) => p.innerText)");
  settle();
  const auto pic = hit_box(".vx-picture img");
  {
    // The page has drawn the picture; the X server receives the window's new picture some turns of
    // the loop later (later still on a busy machine), so the check waits for the pixels to arrive.
    int red = 0, total = 0;
    const auto count_red = [&](GdkPixbuf* pixbuf) {
      const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
      red = total = 0;
      for (int y = pic[1] + pic[3] / 4; y < pic[1] + pic[3] * 3 / 4; y += 2)
        for (int x = pic[0] + pic[2] / 4; x < pic[0] + pic[2] * 3 / 4; x += 2) {
          const guchar* p = pixels + y * stride + x * channels;
          ++total;
          if (std::abs(p[0] - 0xe0) < 12 && std::abs(p[1] - 0x30) < 12 && std::abs(p[2] - 0x1e) < 12) ++red;
        }
    };
    const bool arrived = spin_until([&] {
      auto pixbuf = grab();
      if (!pixbuf) return false;
      count_red(pixbuf.get());
      return total > 0 && red * 10 > total * 9;
    });
    EXPECT_GT(total, 0);
    EXPECT_TRUE(arrived) << red << " of " << total << " pixels in the picture's middle are its red";
  }

  // A canvas selected: the page area's share of the window's height, measured in the window.
  click_hit(".vx-picture");
  ASSERT_TRUE(page_shows("document.querySelector('.vx-canvas.selected')"));
  const std::string share_text =
      js("return document.querySelector('.vx-page-viewport').getBoundingClientRect().height / innerHeight");
  double share = 0;
  ASSERT_EQ(std::sscanf(share_text.c_str(), R"({"ok":%lf})", &share), 1) << share_text;
  EXPECT_GE(share, 0.6);
  ASSERT_TRUE(shoot("window-page-light.png", true));

  // The same in dark: the last notebook reopens; then the launch screen.
  restyle("dark");
  ASSERT_TRUE(page_shows("document.querySelector('main.workspace .tree .tree-row')"));
  show_page(sheet_row);
  ASSERT_TRUE(page_shows(picture_drawn));
  click_hit(".vx-picture");
  ASSERT_TRUE(page_shows("document.querySelector('.vx-canvas.selected')"));
  const std::string dark_share_text =
      js("return document.querySelector('.vx-page-viewport').getBoundingClientRect().height / innerHeight");
  ASSERT_EQ(std::sscanf(dark_share_text.c_str(), R"({"ok":%lf})", &share), 1) << dark_share_text;
  EXPECT_GE(share, 0.6);
  ASSERT_TRUE(shoot("window-page-dark.png", false));
  click("button[aria-label='Switch notebooks']");
  ASSERT_TRUE(page_shows("document.querySelector('.launch .picker .actions')"));
  ASSERT_TRUE(shoot("window-launch-dark.png", false));
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
