// The formatting toolbar follows the caret of a rich-text canvas in the real window under Xvfb, with
// the real dispatcher and the built front end, driven by real pointer and key events (xdotool through
// XTEST): a new page made from the tree opens with its heading, and the toolbar shows "Heading 1"
// pressed; a word made bold by keys and then clicked shows "Bold" pressed, a plain word clicked after
// it shows it released. A pressed button must also look pressed: its drawn background differs from
// a released one's. At 1280 × 800 the toolbar over a bold word in a heading is written as a
// screenshot in both themes for a reviewer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "test_support.hpp"
#include "window_fixture.hpp"

namespace quillstow {
namespace {

class ToolbarInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override { open_window_with_data_home(data_.path()); }

  // The toolbar's button of the given accessible name, as a page expression.
  static std::string tool(const std::string& label) {
    return "document.querySelector('[role=\"toolbar\"][aria-label=\"Formatting\"] button[aria-label=\"" +
           label + "\"]')";
  }

  // Whether the toolbar's button `label` is pressed, its drawn fill, and the size it shows, as page
  // expressions.
  static std::string pressed(const std::string& label) {
    return "(" + tool(label) + "?.getAttribute('aria-pressed') === 'true')";
  }
  static std::string fill(const std::string& label) {
    return "getComputedStyle(" + tool(label) + ").backgroundColor";
  }
  static std::string size_is(const std::string& px) {
    return "(document.querySelector('[role=\"toolbar\"][aria-label=\"Formatting\"] select[aria-label=\"Font "
           "size\"]')"
           "?.value === '" +
           px + "')";
  }

  // The window's picture once its own pixels show the toolbar's button `label` with the fill the page
  // gives it (a point just inside its edge), saved as `path`: the picture then shows the state the
  // page was asked for, not a frame drawn before it. The fill is turned into 8-bit sRGB by painting
  // it into a one-pixel canvas in the page.
  ::testing::AssertionResult shoot(const std::filesystem::path& path, const std::string& label) {
    const std::string probe =
        js("const b = " + tool(label) +
           "; const r = b.getBoundingClientRect(); const c = document.createElement('canvas'); c.width = 1;"
           " c.height = 1; const g = c.getContext('2d'); g.fillStyle = getComputedStyle(b).backgroundColor;"
           " g.fillRect(0, 0, 1, 1); const [red, green, blue] = g.getImageData(0, 0, 1, 1).data;"
           " return [Math.round(r.left) + 4, Math.round(r.top) + 4, red, green, blue]");
    int x = 0, y = 0, want[3] = {};
    if (std::sscanf(probe.c_str(), R"({"ok":[%d,%d,%d,%d,%d]})", &x, &y, &want[0], &want[1], &want[2]) != 5)
      return ::testing::AssertionFailure() << path << ": " << label << ": " << probe;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w_->shell.window()));
    using Picture = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;
    Picture pixbuf(nullptr, &g_object_unref);
    int seen[3] = {-1, -1, -1};
    const bool shown = spin_until([&] {
      pixbuf = Picture(
          gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)),
          &g_object_unref);
      if (!pixbuf || x >= gdk_pixbuf_get_width(pixbuf.get()) || y >= gdk_pixbuf_get_height(pixbuf.get()))
        return false;
      const guchar* px = gdk_pixbuf_get_pixels(pixbuf.get()) + y * gdk_pixbuf_get_rowstride(pixbuf.get()) +
                         x * gdk_pixbuf_get_n_channels(pixbuf.get());
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs((seen[c] = px[c]) - want[c]) <= 3;
      return near;
    });
    if (!shown)
      return ::testing::AssertionFailure()
             << path << ": the window shows " << label << " at " << x << "," << y << " as " << seen[0] << ","
             << seen[1] << "," << seen[2] << ", the page fills it with " << want[0] << "," << want[1] << ","
             << want[2];
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &error, nullptr);
    const std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    return saved ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << path << ": " << why;
  }

  // What the toolbar shows now, for the messages of failures.
  std::string toolbar_state() {
    return js(
        "const bar = document.querySelector('[role=\"toolbar\"][aria-label=\"Formatting\"]');"
        " if (!bar) return 'no toolbar';"
        " return [...bar.querySelectorAll('button[aria-pressed], select')].map((e) => e.nodeName === 'SELECT'"
        " ? `${e.getAttribute('aria-label')}=${e.value}` : `${e.getAttribute('aria-label')}:${e.getAttribute("
        "'aria-pressed')}:${getComputedStyle(e).backgroundColor}`).join(' | ')");
  }

  // A real click in the middle of the drawn word `word` of the canvas `frame`.
  void click_word(const std::string& frame, const std::string& word) {
    const std::string brick = frame + " [data-rt-drawn] [data-rt-brick=\"" + word + "\"]";
    const std::string middle =
        "const b = document.querySelector(" + quoted(brick) +
        "); if (b === null) return null; const r = b.getBoundingClientRect();"
        " const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);"
        " return document.elementFromPoint(x, y)?.closest('.vx-canvas') === document.querySelector(" +
        quoted(frame) + ") ? `${x} ${y}` : null";
    std::string at;
    ASSERT_TRUE(settled_point(middle, at)) << word << ": " << at;
    xdotool(test::click_at(xid_, at.substr(7, at.size() - 9)));
  }

  test::TempDir data_;
  test::TempDir notebooks_;
};

TEST_F(ToolbarInTheWindow, TheToolbarShowsTheHeadingAndTheBoldWordAtTheCaret) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
  const char* shot_dir = std::getenv("QS_SHOT_DIR");
  const std::filesystem::path shots =
      shot_dir != nullptr ? std::filesystem::path(shot_dir) : notebooks_.path();
  std::filesystem::create_directories(shots);

  GtkWindow* window = w_->shell.window();
  gtk_window_resize(window, 1280, 800);
  restyle("light");
  ASSERT_TRUE(page_shows("innerWidth === 1280 && innerHeight === 800"))
      << js("return [innerWidth, innerHeight]");

  // A new notebook with its settings as made: a new page starts with a level-1 heading.
  const auto bundle = notebooks_.path() / "Harbour.quillstow";
  invoke(notebooks_.path(), "",
         R"({"id":1,"cmd":"open_or_create_notebook","args":{"req":{"path":")" + bundle.string() + R"("}}})");
  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));

  // A new page from the tree: the notebook's row, "New Page", a name, Return.
  click_in_view(".tree .tree-row .name");
  click_in_view("button[data-action=\"new-page\"]");
  ASSERT_TRUE(page_shows("document.activeElement?.getAttribute('aria-label') === 'New page name'"))
      << js("return document.activeElement?.outerHTML");
  xdotool("type --delay 5 Tides");
  xdotool("key Return");

  // The page opens with its text canvas taking the keys and the caret in its empty heading: the
  // toolbar shows "Heading 1" pressed, drawn unlike "Heading 2", and the heading's size.
  const std::string editor = ".vx-canvas .vx-richtext";
  ASSERT_TRUE(page_shows("document.activeElement === document.querySelector(" + quoted(editor) +
                         ") && document.activeElement.querySelector('h1')"))
      << js("return [document.activeElement?.outerHTML, document.body.innerText]");
  const std::string frame_id = js("return document.querySelector('.vx-canvas').dataset.vxCanvasId");
  ASSERT_EQ(frame_id.size(), 36u + 9) << frame_id;
  const std::string frame = "[data-vx-canvas-id=\"" + frame_id.substr(7, 36) + "\"]";
  EXPECT_TRUE(page_shows(pressed("Heading 1") + " && !" + pressed("Heading 2") + " && " + size_is("32")))
      << toolbar_state();
  EXPECT_EQ(js("return " + fill("Heading 1") + " !== " + fill("Heading 2")), R"({"ok":true})")
      << toolbar_state();

  // A heading, then a line with a word made bold by keys between plain ones.
  xdotool("type --delay 20 'Harbour log'");
  xdotool("key Return");
  xdotool("type --delay 20 'Calm '");
  xdotool("key ctrl+b");
  xdotool("type --delay 20 bright");
  xdotool("key ctrl+b");
  xdotool("type --delay 20 ' water'");
  ASSERT_TRUE(page_shows("[...document.querySelectorAll(" +
                         quoted(frame + " [data-rt-drawn] [data-rt-brick]") +
                         ")].map((b) => b.dataset.rtBrick).join(' ') === 'Harbour log Calm bright water'"))
      << js("return document.querySelector(" + quoted(editor) + ").innerHTML");

  // The pointer into the plain word, then into the bold one: "Bold" follows, and looks it.
  click_word(frame, "Calm");
  EXPECT_TRUE(page_shows("!" + pressed("Bold") + " && !" + pressed("Heading 1") + " && " + size_is("16")))
      << toolbar_state();
  EXPECT_EQ(js("return " + fill("Bold") + " === " + fill("Italic")), R"({"ok":true})") << toolbar_state();
  click_word(frame, "bright");
  EXPECT_TRUE(page_shows(pressed("Bold") + " && !" + pressed("Italic") + " && " + size_is("16")))
      << toolbar_state();
  EXPECT_EQ(js("return " + fill("Bold") + " !== " + fill("Italic")), R"({"ok":true})") << toolbar_state();

  // The toolbar over the bold word, in both themes, for a reviewer: the theme is switched through the
  // settings and the page reloaded, so the page is opened again and the word clicked again.
  ASSERT_TRUE(shoot(shots / "window-toolbar-bold-light.png", "Bold"));
  click_word(frame, "Harbour");
  ASSERT_TRUE(page_shows(pressed("Heading 1") + " && " + size_is("32"))) << toolbar_state();
  ASSERT_TRUE(shoot(shots / "window-toolbar-heading-light.png", "Heading 1"));
  restyle("dark");
  ASSERT_TRUE(page_shows("document.querySelector('main.workspace .tree .tree-row')"));
  const std::string drawn_word =
      "document.querySelector(" + quoted(frame + " [data-rt-brick=\"bright\"]") + ")";
  if (js("return " + drawn_word + " !== null") != R"({"ok":true})") {
    const std::string page_row = ".tree-row[aria-level=\"2\"]";
    if (js("return document.querySelector(" + quoted(page_row) + ") !== null") != R"({"ok":true})")
      click_in_view(".tree .tree-row .caret");
    click_in_view(page_row + " .name");
  }
  ASSERT_TRUE(page_shows(drawn_word)) << js("return document.body.innerText");
  click_word(frame, "bright");
  EXPECT_TRUE(page_shows(pressed("Bold") + " && " + size_is("16"))) << toolbar_state();
  EXPECT_EQ(js("return " + fill("Bold") + " !== " + fill("Italic")), R"({"ok":true})") << toolbar_state();
  ASSERT_TRUE(shoot(shots / "window-toolbar-bold-dark.png", "Bold"));
  click_word(frame, "Harbour");
  ASSERT_TRUE(page_shows(pressed("Heading 1") + " && " + size_is("32"))) << toolbar_state();
  ASSERT_TRUE(shoot(shots / "window-toolbar-heading-dark.png", "Heading 1"));
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
