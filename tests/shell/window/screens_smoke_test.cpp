// The built front end in the real window under Xvfb, with the real dispatcher behind it: a notebook
// opened with "Open by path", its tree shown, its row renamed in place; a page opened from the tree by
// keyboard, a canvas dragged on it, text typed into a rich-text canvas and a stroke drawn in a
// sketch; one click on a text not selected and keys typed at once; the sqlite3 shell reads what
// reached the notebook's database; at 1280 × 720 a picture drawn again after a revisit, the page
// area's share of the height, an encrypted backup, and screenshots in both themes. The
// page is driven by real pointer and key events (xdotool through XTEST); the page is only asked where
// its elements are and what they show.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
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

std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
  return test::run("sqlite3 -readonly " + test::shell_quote(db.string()) + " " + test::shell_quote(sql)).out;
}

class ScreensInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override { open_window_with_data_home(data_.path()); }

  // A real click in the middle of the first element matching `selector`.
  void click(const std::string& selector) {
    const std::string at = js("const r = document.querySelector(" + quoted(selector) +
                              ").getBoundingClientRect(); return `${Math.round(r.left + r.width / 2)} "
                              "${Math.round(r.top + r.height / 2)}`");
    ASSERT_EQ(at.rfind(R"({"ok":")", 0), 0u) << selector << ": " << at;
    const std::string xy = at.substr(7, at.size() - 9);
    xdotool(test::click_at(xid_, xy));
  }

  // Real key presses (XTEST) on the focused window. The window takes the focus once, at the start:
  // taking it again would blur the page, and a blur ends a rename in place.
  void keys(const std::string& arguments) { xdotool(arguments); }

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
    xdotool(test::click_at(xid_, b[0] + b[2] / 2, b[1] + b[3] / 2));
  }

  // A pen stroke with real pointer events: pressed at (x, y), 120 px to the right in a zigzag, released.
  void draw_stroke(int x, int y) {
    std::string stroke = "mousemove --sync --window " + std::to_string(xid_) + " " + std::to_string(x) + " " +
                         std::to_string(y) + " mousedown 1";
    for (int step = 1; step <= 12; ++step)
      stroke += " sleep 0.03 mousemove --sync --window " + std::to_string(xid_) + " " +
                std::to_string(x + 10 * step) + " " + std::to_string(y + (step % 4) * 8);
    xdotool(stroke + " sleep 0.1 mouseup 1");
  }

  // Opens the page whose tree row is `row` with a click on it (the notebook's row expanded first).
  void show_page(const std::string& row) {
    if (js("return document.querySelector(" + quoted(row) + ") !== null") != R"({"ok":true})")
      click(".tree .tree-row .caret");
    ASSERT_TRUE(page_shows("document.querySelector(" + quoted(row) + ")"));
    click(row + " .name");
    ASSERT_TRUE(page_shows(
        "document.querySelector(" + quoted(row) +
        ")?.getAttribute('aria-selected') === 'true' && document.querySelector('.vx-page-content')"));
  }

  // A new notebook at `bundle` with one page of the given name, made through qs_invoke; the page's id.
  std::string notebook_with_page(const std::filesystem::path& bundle, const std::string& name) {
    const std::string open = "--open " + test::shell_quote(bundle.string());
    invoke(notebooks_.path(), open, "");
    const auto db = bundle / "notebook.db";
    const std::string root = sqlite(db, "SELECT id FROM nodes WHERE parent_id IS NULL").substr(0, 36);
    invoke(notebooks_.path(), open,
           R"({"id":1,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" + root +
               R"(","name":")" + name + R"(","position":{"type":"append"}}}})");
    return sqlite(db, "SELECT id FROM nodes WHERE name = " + quoted(name)).substr(0, 36);
  }

  // A canvas made on `page` of `bundle` through qs_invoke with `command` (create_sketch_instance, …)
  // at `place` ("x":…,"y":…,"width":…,"height":…); its id.
  std::string add_canvas(const std::filesystem::path& bundle, const std::string& page,
                         const std::string& command, const std::string& place, int z) {
    const auto db = bundle / "notebook.db";
    const std::string ids = "SELECT id FROM canvas_instances WHERE page_id = '" + page + "'";
    const std::string before = sqlite(db, ids);
    invoke(notebooks_.path(), "--open " + test::shell_quote(bundle.string()),
           R"({"id":1,"cmd":")" + command + R"(","args":{"req":{"page_id":")" + page + R"(",)" + place +
               R"(,"z_index":)" + std::to_string(z) + R"(,"settings":"{}"}}})");
    std::string known = "''";
    for (std::size_t from = 0; from + 36 <= before.size(); from += 37)
      known += ",'" + before.substr(from, 36) + "'";
    const std::string added = sqlite(db, ids + " AND id NOT IN (" + known + ")");
    EXPECT_EQ(added.size(), 37u) << command << ": " << added;
    return added.substr(0, 36);
  }

  test::TempDir data_;
  test::TempDir notebooks_;
};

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

  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));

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
  const std::string page = notebook_with_page(bundle, "Sheet");
  ASSERT_EQ(page.size(), 36u);
  const std::string sketch =
      add_canvas(bundle, page, "create_sketch_instance", R"("x":200,"y":200,"width":300,"height":200)", 0);
  const std::string text =
      add_canvas(bundle, page, "create_rich_text_instance", R"("x":0,"y":20,"width":180,"height":150)", 0);

  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));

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
  // share more in client pixels, in steps. The pointer, click and focus events the page saw (and
  // whether a handler took each) are kept for the message of a failure.
  ASSERT_EQ(
      js("window.__pointers = []; for (const type of ['pointerdown', 'pointermove', 'pointerup', "
         "'pointercancel', 'lostpointercapture', 'mousedown', 'click', 'dblclick', 'focusin', 'focusout'])"
         " document.addEventListener(type, (e) => { const i = window.__pointers.push(`${type} "
         "${e.pointerType} ${e.clientX},${e.clientY} ${e.buttons} ${e.detail}"
         " ${e.target.className ?? e.target.nodeName}`) - 1;"
         " setTimeout(() => { if (e.defaultPrevented) window.__pointers[i] += ' prevented'; }); }, true);"),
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
  ASSERT_TRUE(page_shows("document.activeElement === document.querySelector(" + quoted(editor) + ")"))
      << js("const a = document.activeElement; return [a?.nodeName, a?.className, document.hasFocus(), "
            "document.querySelector(" +
            quoted(text_frame) + ").className, window.__pointers.slice(-24)]");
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
  draw_stroke(sx, sy);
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

// One real click on a word of a rich-text canvas that is not selected, and " Qz" typed right after it
// in the same run of events, as a person types after a click: the canvas is selected, the caret is
// where the click was, and every key reaches the text, the leading space too. The database and the
// drawn words say so.
TEST_F(ScreensInTheWindow, OneClickOnATextNotSelectedPutsTheCaretThereAndKeepsEveryKey) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";

  const auto bundle = notebooks_.path() / "Shore.quillstow";
  const auto db = bundle / "notebook.db";
  const std::string page = notebook_with_page(bundle, "Walk");
  const std::string text =
      add_canvas(bundle, page, "create_rich_text_instance", R"("x":40,"y":40,"width":420,"height":200)", 0);
  invoke(
      notebooks_.path(), "--open " + test::shell_quote(bundle.string()),
      R"({"id":1,"cmd":"set_rich_text_instance_doc","args":{"req":{"instance_id":")" + text +
          R"(","data":"{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",)"
          R"(\"text\":\"We walked along the shore\"}]}]}"}}})");

  restyle("light");
  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));
  show_page(".tree-row[data-node-id=\"" + page + "\"]");
  const std::string frame = "[data-vx-canvas-id=\"" + text + "\"]";
  const std::string editor = frame + " .vx-richtext";
  const std::string walked = frame + " [data-rt-drawn] [data-rt-brick=\"walked\"]";
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(editor) + ")?.contentEditable === 'true' && " +
                         "document.querySelector(" + quoted(walked) + ")"))
      << js("return document.body.innerText");
  ASSERT_EQ(js("return document.querySelector(" + quoted(frame) + ").classList.contains('selected')"),
            R"({"ok":false})");

  // The point just inside the end of "walked"; the pointer finds the text's canvas there.
  const std::string at =
      js("const r = document.querySelector(" + quoted(walked) +
         ").getBoundingClientRect(); const x = Math.round(r.right) - 2, y = Math.round(r.top + r.height / 2);"
         " const hit = document.elementFromPoint(x, y)?.closest('.vx-canvas');"
         " return hit === document.querySelector(" +
         quoted(frame) + ") ? `${x} ${y}` : null");
  ASSERT_EQ(at.rfind(R"({"ok":")", 0), 0u) << at;

  // The keys and focus moves the page saw, for the message of a failure.
  ASSERT_EQ(js("window.__keys = []; for (const type of ['keydown', 'beforeinput', 'focusin', 'pointerup'])"
               " document.addEventListener(type, (e) => window.__keys.push(`${type} ${e.key ?? e.data ?? ''} "
               "${e.target.className ?? e.target.nodeName}`), true);"),
            R"({"ok":null})");
  xdotool(test::click_at(xid_, at.substr(7, at.size() - 9)));
  // WebKit hands key presses to the page apart from a click still on its way, so keys typed before
  // the click reaches the page go to what had the focus before it (here the tree's row). Typing
  // starts once the page has seen the click end.
  ASSERT_TRUE(page_shows("window.__keys.some((k) => k.startsWith('pointerup'))"))
      << js("return window.__keys");
  xdotool("type --delay 20 ' Qz'");

  const std::string typed =
      "SELECT json_extract(data, '$.content[0].content[0].text') FROM rich_text_instances "
      "WHERE instance_id = '" +
      text + "'";
  EXPECT_TRUE(stored(db, typed, "We walked Qz along the shore\n"))
      << sqlite(db, typed) << js("return window.__keys");
  EXPECT_TRUE(page_shows("[...document.querySelectorAll(" +
                         quoted(frame + " [data-rt-drawn] [data-rt-brick]") +
                         ")].map((b) => b.dataset.rtBrick).join(' ') === 'We walked Qz along the shore'"))
      << js("return [...document.querySelectorAll(" + quoted(frame + " [data-rt-brick]") +
            ")].map((b) => b.dataset.rtBrick)");
  EXPECT_EQ(js("return [document.querySelector(" + quoted(frame) +
               ").classList.contains('selected'), document.activeElement === document.querySelector(" +
               quoted(editor) + ")]"),
            R"({"ok":[true,true]})");
}

// The window at 1280 × 720 at 100 % interface size: a picture dropped on a page is drawn again after
// leaving the page and coming back (its pixels read from the window), the page area keeps at least
// 60 % of the window's height with a page and a canvas selected, and the launch screen, the busy page
// with a sketch stroke and Settings → Backup after an encrypted backup to a folder are written as
// screenshots in both themes to the build folder for a reviewer.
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
  // A notebook with the pages "Sheet" (a rich text, a table and a sketch) and "Other".
  const auto bundle = notebooks_.path() / "Atlas.quillstow";
  const auto db = bundle / "notebook.db";
  const std::string sheet = notebook_with_page(bundle, "Sheet");
  const std::string other = notebook_with_page(bundle, "Other");
  add_canvas(bundle, sheet, "create_rich_text_instance", R"("x":20,"y":20,"width":360,"height":160)", 0);
  add_canvas(bundle, sheet, "create_editable_table", R"("x":400,"y":20,"width":380,"height":200)", 1);
  const std::string sketch =
      add_canvas(bundle, sheet, "create_sketch_instance", R"("x":20,"y":240,"width":240,"height":160)", 2);
  const auto png = notebooks_.path() / "red.png";
  const auto made =
      test::run("convert -size 120x80 xc:'#e0301e' " + test::shell_quote(png.string()) + " 2>&1");
  ASSERT_EQ(made.exit_code, 0) << made.out;

  restyle("light");
  ASSERT_TRUE(shoot("window-launch-light.png", true));
  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));

  const std::string sheet_row = ".tree-row[data-node-id=\"" + sheet + "\"]";
  const std::string other_row = ".tree-row[data-node-id=\"" + other + "\"]";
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

  // A pen stroke in the sketch with the default ink, from the left of its middle; the debounced save
  // stores it.
  const std::string sketch_frame = "[data-vx-canvas-id=\"" + sketch + "\"]";
  click_hit(sketch_frame);
  ASSERT_TRUE(
      page_shows("document.querySelector(" + quoted(sketch_frame) + ").classList.contains('selected')"));
  const auto sk = hit_box(sketch_frame);
  draw_stroke(sk[0] + 40, sk[1] + sk[3] / 2);
  const std::string strokes =
      "SELECT json_array_length(data, '$.strokes') FROM sketch_instances WHERE instance_id = '" + sketch +
      "'";
  ASSERT_TRUE(stored(db, strokes, "1\n")) << sqlite(db, strokes);

  // A canvas selected: the page area's share of the window's height, measured in the window.
  click_hit(".vx-picture");
  ASSERT_TRUE(page_shows("document.querySelector('.vx-canvas.selected')"));
  const std::string share_text =
      js("return document.querySelector('.vx-page-viewport').getBoundingClientRect().height / innerHeight");
  double share = 0;
  ASSERT_EQ(std::sscanf(share_text.c_str(), R"({"ok":%lf})", &share), 1) << share_text;
  EXPECT_GE(share, 0.6);
  ASSERT_TRUE(shoot("window-page-light.png", true));

  // Settings → Backup: a folder chosen in the native chooser, encryption switched on with the
  // passphrase typed twice and the recovery code typed back, then "Back up now".
  const auto backups = notebooks_.path() / "backups";
  std::filesystem::create_directories(backups);
  const std::string backup_done =
      "document.querySelector('.backup-panel p.status')?.textContent.endsWith('The backup is encrypted.')";
  // The panel agrees with itself after a backup: the list holds the backups made, and the notebook
  // is up to date.
  const auto backup_listed = [](int generations) {
    return "document.querySelectorAll('.backup-panel tr[data-generation]').length === " +
           std::to_string(generations) +
           " && document.querySelector('.backup-panel .staleness')?.dataset.state === 'up_to_date'";
  };
  click_in_view("button.settings-button");
  click_in_view("#settings-tab-backup");
  ASSERT_TRUE(page_shows("document.querySelector('.backup-panel')"));
  click_in_view(button(".backup-panel", "Choose backup folder…"));
  accept_folder(backups);
  // The destination's encryption state, staleness and (empty) list have all arrived: the panel's
  // parts have stopped moving.
  ASSERT_TRUE(
      page_shows("document.querySelector('[data-testid=encryption-state]')?.textContent === "
                 "'This destination is not encrypted.' && document.querySelector('.backup-panel "
                 ".staleness') && document.querySelector('.backup-panel').innerText.includes('This "
                 "destination holds no backups yet.')"))
      << js("return document.querySelector('.backup-panel').innerText");
  click_in_view(button(".backup-panel", "Switch encryption on…"));
  for (const char* field : {"#gate-passphrase", "#gate-passphrase-again"}) {
    click_in_view(field);
    ASSERT_TRUE(page_shows("document.activeElement?.matches(" + quoted(field) + ")"));
    keys("type --delay 5 'plum orchard 42 lantern'");
    ASSERT_TRUE(
        page_shows("document.querySelector(" + quoted(field) + ").value === 'plum orchard 42 lantern'"));
  }
  click_in_view(button(".backup-panel form.gate", "Continue"));
  ASSERT_TRUE(page_shows("document.querySelector('[data-testid=recovery-code]')"))
      << js("return document.querySelector('.backup-panel').innerText");
  // The code typed back as shown, a line at a time with Return between the lines.
  const std::string code_text =
      js("return "
         "document.querySelector('[data-testid=recovery-code]').textContent.trim().split('\\n').join('|')");
  ASSERT_EQ(code_text.rfind(R"({"ok":")", 0), 0u) << code_text;
  const std::string code = code_text.substr(7, code_text.size() - 9);
  click_in_view("#gate-transcribed");
  ASSERT_TRUE(page_shows("document.activeElement?.id === 'gate-transcribed'"));
  for (std::size_t from = 0; from <= code.size();) {
    const std::size_t end = std::min(code.find('|', from), code.size());
    if (from > 0) keys("key Return");
    keys("type --delay 5 " + test::shell_quote(code.substr(from, end - from)));
    from = end + 1;
  }
  ASSERT_TRUE(page_shows("document.querySelector('#gate-transcribed').value.split('\\n').join('|') === " +
                         quoted(code)))
      << code << " | " << js("return document.querySelector('#gate-transcribed').value");
  click_in_view(button(".backup-panel form.gate", "Switch encryption on"));
  ASSERT_TRUE(
      page_shows("document.querySelector('[data-testid=encryption-state]')?.textContent === "
                 "'This destination is encrypted.'"))
      << js("return document.querySelector('.backup-panel').innerText");
  click_in_view(button(".backup-panel", "Back up now"));
  ASSERT_TRUE(page_shows(backup_done)) << js("return document.querySelector('.backup-panel').innerText");
  ASSERT_TRUE(page_shows(backup_listed(1))) << js("return document.querySelector('.backup-panel').innerText");
  ASSERT_TRUE(shoot("window-backup-light.png", true));
  click_in_view("button[aria-label='Close settings']");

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
  {
    // The stroke, stored in the default near-black ink, is painted readable on the dark sketch: the
    // window holds pixels inside the sketch that stand out from its background by well over the
    // 1.05 : 1 of the stored colour (the rule lifts it to 3 : 1; the stroke's edges are softened).
    const auto box = hit_box(sketch_frame);
    auto pixbuf = grab();
    ASSERT_TRUE(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get()),
              stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    const auto luminance = [&](int x, int y) {
      const guchar* p = pixels + y * stride + x * channels;
      double l = 0;
      for (int c = 0; c < 3; ++c) {
        const double v = p[c] / 255.0;
        l += std::array{0.2126, 0.7152, 0.0722}[c] *
             (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
      }
      return l;
    };
    const double background = luminance(box[0] + 6, box[1] + 6);
    double best = 1;
    for (int y = box[1] + 6; y < box[1] + box[3] - 6; ++y)
      for (int x = box[0] + 6; x < box[0] + box[2] - 6; ++x)
        best = std::max(best, (std::max(luminance(x, y), background) + 0.05) /
                                  (std::min(luminance(x, y), background) + 0.05));
    EXPECT_GE(best, 2.5) << "the stroke stands out by " << best << " : 1 at most";
  }

  // The Backup tab in dark after a second encrypted backup to the same destination.
  click_in_view("button.settings-button");
  click_in_view("#settings-tab-backup");
  ASSERT_TRUE(page_shows("document.querySelector('[data-testid=backup-destination]')?.textContent === " +
                         quoted(backups.string())))
      << js("return document.querySelector('.backup-panel')?.innerText");
  click_in_view(button(".backup-panel", "Back up now"));
  ASSERT_TRUE(page_shows(backup_done)) << js("return document.querySelector('.backup-panel').innerText");
  ASSERT_TRUE(page_shows(backup_listed(2))) << js("return document.querySelector('.backup-panel').innerText");
  ASSERT_TRUE(shoot("window-backup-dark.png", false));
  click_in_view("button[aria-label='Close settings']");
  click("button[aria-label='Switch notebooks']");
  ASSERT_TRUE(page_shows("document.querySelector('.launch .picker .actions')"));
  ASSERT_TRUE(shoot("window-launch-dark.png", false));
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
