// The native file choosers in the real window under Xvfb, opened by the page through the shell's
// bridge: each opens in a real folder (documents or home, later the folder it was last answered in),
// takes a path typed with the keys (XTEST) and Return, is cancelled with Escape, and GTK reports
// no critical or warning while the choosers open, answer and close; GTK's own lists take the
// scheme of the theme chosen in the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "test_support.hpp"
#include "window_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

// What GTK complained about while the choosers were used.
std::vector<std::string> complaints;

void keep_complaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  complaints.emplace_back(message);
  g_log_default_handler(domain, level, message, nullptr);
}

std::string current_folder(GtkFileChooser* chooser) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  std::string text = folder != nullptr ? folder : "";
  g_free(folder);
  return text;
}

// GTK takes what a chooser's location entry reads a short while after its last change (a typed key,
// or the name or folder the chooser opens with), in a timeout on the chooser's widget. Before that
// tick, Return answers nothing while the accept button is still greyed (in a folder where no row is
// selected, as in an empty one), and a chooser answered and destroyed before it gets the tick on its
// destroyed list (GTK's criticals). A person answers a settled chooser: no timeout of its widget is
// still pending.
GtkWidget* chooser_widget(GtkWidget* widget) {
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer out) {
          auto* found = static_cast<GtkWidget**>(out);
          if (*found == nullptr) *found = chooser_widget(child);
        },
        &found);
  return found;
}

bool settled(GtkFileChooser* chooser) {
  GtkWidget* widget = chooser_widget(GTK_WIDGET(chooser));
  return widget != nullptr &&
         g_main_context_find_source_by_funcs_user_data(nullptr, &g_timeout_funcs, widget) == nullptr;
}

// The row of the chooser's side bar that reads `label` ("Recent", "Home"), or null.
GtkWidget* sidebar_row(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_LIST_BOX_ROW(widget) && g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "label")) {
    gchar* text = nullptr;
    g_object_get(widget, "label", &text, nullptr);
    const bool match = text != nullptr && label == text;
    g_free(text);
    if (match) return widget;
  }
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
      found = sidebar_row(GTK_WIDGET(c->data), label);
    g_list_free(children);
  }
  return found;
}

// Where the chooser's side bar points: "recent:///" while it shows Recent.
std::string sidebar_location(GtkWidget* widget) {
  if (GTK_IS_PLACES_SIDEBAR(widget)) {
    GFile* at = gtk_places_sidebar_get_location(GTK_PLACES_SIDEBAR(widget));
    if (at == nullptr) return "";
    gchar* uri = g_file_get_uri(at);
    std::string text = uri;
    g_free(uri);
    g_object_unref(at);
    return text;
  }
  std::string found;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr && found.empty(); c = c->next)
      found = sidebar_location(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return found;
}

// Where a chooser with no history opens: the documents folder when there is one, else home.
std::string documents_or_home() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::error_code error;
  return documents != nullptr && fs::is_directory(documents, error) ? documents : g_get_home_dir();
}

class ChoosersInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override {
    complaints.clear();
    g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), keep_complaint,
                      nullptr);
    g_log_set_handler("Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), keep_complaint,
                      nullptr);
    open_window([](app::App&) {});
  }

  // Waits until the chooser has taken its entry's last change, then presses `key` into it.
  void answer_with(GtkFileChooser* chooser, const std::string& key) {
    EXPECT_TRUE(spin_until([&] { return settled(chooser); })) << "the chooser never settled";
    keys(chooser, "key " + key);
  }

  // Asks the page to open a chooser (`call` is the bridge call); its answer lands in window.picked.
  GtkFileChooser* open(const std::string& call) {
    EXPECT_EQ(js("window.picked = undefined; " + call +
                 ".then((v) => (window.picked = v ?? 'cancelled'), (e) => (window.picked = 'failed: ' + e));"
                 " return null"),
              R"({"ok":null})");
    GtkFileChooser* chooser = nullptr;
    EXPECT_TRUE(spin_until([&] { return (chooser = test::shown_chooser()) != nullptr; }))
        << "no chooser appeared";
    return chooser;
  }

  std::string answer() {
    EXPECT_TRUE(page_shows("window.picked !== undefined"));
    return js("return window.picked");
  }

  // Keys as a person presses them, into the chooser's own window.
  void keys(GtkFileChooser* chooser, const std::string& arguments) {
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(chooser)));
    xdotool("windowfocus --sync " + std::to_string(xid));
    xdotool(arguments);
  }

  // A real click on the side bar's row that reads `label`.
  void click_sidebar(GtkFileChooser* chooser, const std::string& label) {
    // The row is clicked once it is laid out in the shown chooser.
    int x = -1;
    int y = -1;
    ASSERT_TRUE(spin_until([&] {
      GtkWidget* row = sidebar_row(GTK_WIDGET(chooser), label);
      return row != nullptr && gtk_widget_get_mapped(row) && gtk_widget_get_allocated_width(row) > 1 &&
             gtk_widget_translate_coordinates(row, GTK_WIDGET(chooser),
                                              gtk_widget_get_allocated_width(row) / 2,
                                              gtk_widget_get_allocated_height(row) / 2, &x, &y) &&
             x >= 0 && y >= 0;
    })) << label;
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(chooser)));
    xdotool("windowfocus --sync " + std::to_string(xid));
    xdotool(test::click_at(xid, x, y));
  }

  // The text of the chooser's focused entry (its typed location), or "" when no entry has the focus,
  // without the "/" a folder chooser's entry closes a folder's name with.
  static std::string entry_text(GtkFileChooser* chooser) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
    std::string text = focus != nullptr && GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus)) : "";
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  }

  test::TempDir files_;
};

std::string quoted_answer(const fs::path& path) { return R"({"ok":")" + path.string() + R"("})"; }

struct ChooserCase {
  const char* name;
  const char* call;
  // What is typed, and the folder the next opening starts in.
  fs::path (*typed)(const fs::path& files);
  fs::path (*next_folder)(const fs::path& files);
};

TEST_F(ChoosersInTheWindow, EachChooserStartsInARealFolderTakesATypedPathAndRemembersItsFolder) {
  const fs::path files = fs::canonical(files_.path());
  fs::create_directories(files / "backups" / "vault");
  fs::create_directories(files / "calendars");
  std::ofstream(files / "calendars" / "spring.ics") << "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  const ChooserCase cases[] = {
      {"folder", "__quillstow.dialog.open({ directory: true, title: 'Choose a backup folder' })",
       [](const fs::path& f) { return f / "backups" / "vault"; },
       [](const fs::path& f) { return f / "backups" / "vault"; }},
      {"file", "__quillstow.dialog.open({ title: 'Import a calendar' })",
       [](const fs::path& f) { return f / "calendars" / "spring.ics"; },
       [](const fs::path& f) { return f / "calendars"; }},
      {"save", "__quillstow.dialog.save({ title: 'New Notebook', defaultPath: 'Notebook.quillstow' })",
       [](const fs::path& f) { return f / "Trip.quillstow"; }, [](const fs::path& f) { return f; }},
  };
  for (const ChooserCase& c : cases) {
    SCOPED_TRACE(c.name);
    GtkFileChooser* chooser = open(c.call);
    ASSERT_NE(chooser, nullptr);
    // The chooser takes its folder in once it is on screen.
    EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == documents_or_home(); }))
        << current_folder(chooser);
    const fs::path typed = c.typed(files);
    // A path typed over whatever the chooser offers, then Return.
    keys(chooser, "key ctrl+l");
    keys(chooser, "key ctrl+a");
    keys(chooser, "type --delay 10 " + test::shell_quote(typed.string()));
    EXPECT_TRUE(spin_until([&] { return entry_text(chooser) == typed.string(); })) << entry_text(chooser);
    answer_with(chooser, "Return");
    EXPECT_EQ(answer(), quoted_answer(typed));
    ASSERT_TRUE(spin_until([] { return test::shown_chooser() == nullptr; }));

    // The same chooser again starts where it was answered; Escape cancels it.
    chooser = open(c.call);
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == c.next_folder(files).string(); }))
        << current_folder(chooser);
    answer_with(chooser, "Escape");
    EXPECT_EQ(answer(), R"({"ok":"cancelled"})");
    ASSERT_TRUE(spin_until([] { return test::shown_chooser() == nullptr; }));
  }
  // Everything the choosers left to the main loop has run.
  test::spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  EXPECT_TRUE(complaints.empty()) << complaints.front();
}

// Recent holds no folder to type a path against: the folder chooser still takes a folder typed
// there (a path that does not exist yet while it is typed), and GTK stays quiet.
TEST_F(ChoosersInTheWindow, TheFolderChooserTakesAFolderTypedInRecent) {
  const fs::path files = fs::canonical(files_.path());
  const fs::path typed = files / "backups" / "vault";
  fs::create_directories(typed);
  GtkFileChooser* chooser =
      open("__quillstow.dialog.open({ directory: true, title: 'Choose backup folder' })");
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == documents_or_home(); }));
  click_sidebar(chooser, "Recent");
  ASSERT_TRUE(spin_until([&] { return sidebar_location(GTK_WIDGET(chooser)) == "recent:///"; }))
      << sidebar_location(GTK_WIDGET(chooser));
  keys(chooser, "key ctrl+l");
  keys(chooser, "key ctrl+a");
  keys(chooser, "type --delay 10 " + test::shell_quote(typed.string()));
  EXPECT_TRUE(spin_until([&] { return entry_text(chooser) == typed.string(); })) << entry_text(chooser);
  answer_with(chooser, "Return");
  EXPECT_EQ(answer(), quoted_answer(typed));
  ASSERT_TRUE(spin_until([] { return test::shown_chooser() == nullptr; }));
  test::spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  EXPECT_TRUE(complaints.empty()) << complaints.size() << " complaints, the first: " << complaints.front();
}

// The mapped window GTK shows for a select's drop-down (a popup other than the main window), if any.
GtkWindow* shown_drop_down(GtkWindow* main) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    if (window != main && gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_allocated_height(GTK_WIDGET(window)) > 8)
      found = window;
  }
  g_list_free(windows);
  return found;
}

// The mean of the three channels over the window's pixels, 0 to 255; -1 when it cannot be read.
double mean_brightness(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (pixels == nullptr) return -1;
  const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* px = gdk_pixbuf_get_pixels(pixels);
  double sum = 0;
  long count = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x, ++count)
      sum += (px[y * stride + x * channels] + px[y * stride + x * channels + 1] +
              px[y * stride + x * channels + 2]) /
             3.0;
  g_object_unref(pixels);
  return count > 0 ? sum / double(count) : -1;
}

// A select's drop-down and the choosers are GTK's: they follow the theme chosen in the page (its
// root's `data-theme-choice`), and the desktop's preference again while the page follows the
// desktop. The drop-down a person opens with a click is drawn dark in the dark theme, light in the
// light one.
class ThemeInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override {
    complaints.clear();
    g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), keep_complaint,
                      nullptr);
    open_window_with_data_home(data_.path());
  }
  test::TempDir data_;
};

TEST_F(ThemeInTheWindow, GtksOwnListsFollowThePagesChosenTheme) {
  GtkSettings* settings = gtk_settings_get_default();
  const auto prefers_dark = [settings] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark == TRUE;
  };
  const bool desktop = prefers_dark();
  // The theme chosen as a person chooses it in the settings: stored, and the page loaded again with
  // it; a select (the rich text's size drop-down is one) is on the page.
  const auto choose = [&](const std::string& choice) {
    ASSERT_EQ(js("const q = window.__quillstow; const app = await q.invoke('get_app_settings');"
                 " await q.invoke('set_app_settings', { req: { settings: { ...app, theme: " +
                 quoted(choice) + " } } }); window.__before = true; return null"),
              R"({"ok":null})");
    // The page loaded again, not the one still showing: that one may take the new choice too.
    webkit_web_view_reload(w_->shell.view());
    ASSERT_TRUE(
        page_shows("window.__before === undefined && "
                   "document.documentElement.getAttribute('data-theme-choice') === " +
                   quoted(choice) + " && document.querySelector('.launch .picker .actions')"));
    ASSERT_EQ(js("const s = document.createElement('select'); s.id = 'sizes';"
                 " s.style = 'position: fixed; left: 40px; top: 40px; z-index: 99999; width: 120px';"
                 " for (const n of [12, 14, 16, 18, 24, 32]) s.add(new Option(String(n)));"
                 " document.body.append(s); return null"),
              R"({"ok":null})");
  };
  xdotool("windowfocus --sync " + std::to_string(xid_));
  // Opens the drop-down with a click, reads how bright GTK drew it, and closes it with Escape.
  const auto drop_down_brightness = [&](const char* shot) {
    click_in_view("#sizes");
    GtkWindow* list = nullptr;
    EXPECT_TRUE(spin_until([&] { return (list = shown_drop_down(w_->shell.window())) != nullptr; }))
        << "no drop-down appeared";
    if (list == nullptr) return -1.0;
    // Drawn once it has been mapped and the loop has gone idle.
    test::spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    const double brightness = mean_brightness(list);
    // For a reviewer's eyes: the screen with the list open, when QS_SHOT_DIR names a folder.
    if (const char* dir = std::getenv("QS_SHOT_DIR"))
      test::run("import -window root " + test::shell_quote(std::string(dir) + "/" + shot));
    xdotool("key Escape");
    EXPECT_TRUE(spin_until([&] { return shown_drop_down(w_->shell.window()) == nullptr; }));
    return brightness;
  };
  choose("dark");
  EXPECT_TRUE(spin_until([&] { return prefers_dark(); }));
  EXPECT_LT(drop_down_brightness("drop-down-dark.png"), 100);
  choose("light");
  EXPECT_TRUE(spin_until([&] { return !prefers_dark(); }));
  EXPECT_GT(drop_down_brightness("drop-down-light.png"), 155);
  choose("dark");
  EXPECT_TRUE(spin_until([&] { return prefers_dark(); }));
  choose("system");
  EXPECT_TRUE(spin_until([&] { return prefers_dark() == desktop; }));
  test::spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  EXPECT_TRUE(complaints.empty()) << complaints.front();
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
