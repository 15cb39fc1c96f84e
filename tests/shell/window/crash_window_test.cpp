// The window survives the end of its page's process, in the real window under Xvfb with the real
// dispatcher and the built front end. The page's process is killed by its id (SIGKILL), as a crash
// ends it: twice in a row, the second time while the page is loading again, and the page comes back
// each time, on the page and canvas the person was on, with the caret where it was in the text, so
// the keys typed next go into the text without a click (read back with the sqlite3 shell). A page
// that ends more often than the window reloads it on its own is brought back by the "Load again"
// button of the native message; closing the window while that message is up ends the program as
// any close does, with the notebook closed and its lock free.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/run.hpp"
#include "shell/webview/page_restarts.hpp"
#include "shell/webview/reload_question.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sqlite(const fs::path& db, const std::string& sql) {
  return test::run("sqlite3 -readonly " + test::shell_quote(db.string()) + " " + test::shell_quote(sql)).out;
}

struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessStat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> stat.state >> stat.parent;
  return stat;
}

// The live page processes of this program: the engine's web processes below it in the process tree
// (inside the engine's sandbox, below its bubblewrap helpers).
std::vector<pid_t> page_processes() {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto stat = stat_of(pid);
    // The kernel keeps 15 characters of a program's name.
    if (!stat || stat->name != std::string("WebKitWebProcess").substr(0, 15) || stat->state == 'Z') continue;
    for (pid_t up = stat->parent; up > 1;) {
      if (up == self) {
        found.push_back(pid);
        break;
      }
      const auto parent = stat_of(up);
      if (!parent) break;
      up = parent->parent;
    }
  }
  return found;
}

// Ends the page's process as a crash ends it; false when there was none to end.
bool kill_page_process() {
  const auto pids = page_processes();
  for (const pid_t pid : pids) kill(pid, SIGKILL);
  return !pids.empty();
}

class CrashInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override {
    open_window_with_data_home(data_.path());
    g_signal_connect(w_->shell.view(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer ends) {
                       ++*static_cast<int*>(ends);
                     }),
                     &ends_);
  }

  // The next load of the page that commits has its process killed at once, while it loads.
  void kill_while_the_next_load_runs() {
    kill_on_commit_ = true;
    g_signal_connect(w_->shell.view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer armed) {
                       auto* kill_now = static_cast<bool*>(armed);
                       if (event != WEBKIT_LOAD_COMMITTED || !*kill_now) return;
                       *kill_now = false;
                       kill_page_process();
                     }),
                     &kill_on_commit_);
  }

  // A real click in the middle of the canvas `frame`, where the pointer finds it.
  void click_middle(const std::string& frame) {
    std::string at;
    ASSERT_TRUE(spin_until([&] {
      at = js("const f = document.querySelector(" + quoted(frame) +
              "); if (f === null) return null; const r = f.getBoundingClientRect();"
              " const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);"
              " return document.elementFromPoint(x, y)?.closest('.vx-canvas') === f ? `${x} ${y}` : null");
      return at.rfind(R"({"ok":")", 0) == 0;
    })) << at;
    xdotool("mousemove --sync --window " + std::to_string(xid_) + " " + at.substr(7, at.size() - 9) +
            " click 1");
  }

  // A click on the selected canvas `frame` puts the caret into its text (the drawn text lets the
  // pointer through to the editor), below its last line: at its end.
  void click_into_text(const std::string& frame) {
    ASSERT_TRUE(page_shows("document.querySelector(" + quoted(frame) + ")?.classList.contains('selected')"));
    click_middle(frame);
    ASSERT_TRUE(page_shows("document.activeElement === document.querySelector(" +
                           quoted(frame + " .vx-richtext") + ")"))
        << js("return document.activeElement?.outerHTML");
    xdotool("key ctrl+End");
  }

  // Waits (bounded) until `sql` reads `expected`; each read starts the sqlite3 shell, so a few a second.
  static bool stored(const fs::path& db, const std::string& sql, const std::string& expected) {
    auto next = std::chrono::steady_clock::now();
    bool seen = false;
    return spin_until([&] {
      if (!seen && std::chrono::steady_clock::now() >= next) {
        seen = sqlite(db, sql) == expected;
        next = std::chrono::steady_clock::now() + 300ms;
      }
      return seen;
    });
  }

  // Runs `command` while the loop keeps turning, so the window can answer what it does; its exit code.
  int beside_the_loop(const std::string& command) {
    std::optional<test::CommandResult> done;
    std::thread runner([&] { done = test::run(command); });
    spin_until([&] { return done.has_value(); });
    runner.join();
    EXPECT_EQ(done->exit_code, 0) << command << ": " << done->out;
    return done->exit_code;
  }

  // The window at 1280 × 800 in `theme`, on the launch screen of a page started afresh to read it
  // (the theme changes in the running page at once; the mark tells the new page from it).
  void restyle_at_size(const std::string& theme) {
    gtk_window_resize(w_->shell.window(), 1280, 800);
    ASSERT_EQ(js("window.stale = true"), R"({"ok":null})");
    restyle(theme);
    ASSERT_TRUE(
        page_shows("window.stale === undefined && document.querySelector('.launch .picker .actions')"));
  }

  // The screen as a picture `name`.png in the folder QS_SHOT_DIR names (none when it is not set).
  void shoot(const std::string& name) {
    const char* dir = std::getenv("QS_SHOT_DIR");
    if (dir == nullptr) return;
    fs::create_directories(dir);
    beside_the_loop("import -window root " + test::shell_quote((fs::path(dir) / (name + ".png")).string()));
  }

  test::TempDir data_;
  test::TempDir files_;
  int ends_ = 0;
  bool kill_on_commit_ = false;
};

TEST_F(CrashInTheWindow, TwoEndsInARowThePageComesBackEachTimeAndWhatIsTypedIsSaved) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";

  // The notebook "Shore" with the page "Walk" and one text on it, made through qs_invoke.
  const fs::path bundle = files_.path() / "Shore.quillstow";
  const fs::path db = bundle / "notebook.db";
  const std::string open = "--open " + test::shell_quote(bundle.string());
  invoke(files_.path(), open, "");
  const std::string root = sqlite(db, "SELECT id FROM nodes WHERE parent_id IS NULL").substr(0, 36);
  invoke(files_.path(), open,
         R"({"id":1,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" + root +
             R"(","name":"Walk","position":{"type":"append"}}}})");
  const std::string page = sqlite(db, "SELECT id FROM nodes WHERE name = 'Walk'").substr(0, 36);
  invoke(files_.path(), open,
         R"({"id":1,"cmd":"create_rich_text_instance","args":{"req":{"page_id":")" + page +
             R"(","x":40,"y":40,"width":420,"height":200,"z_index":0,"settings":"{}"}}})");
  const std::string text =
      sqlite(db, "SELECT id FROM canvas_instances WHERE page_id = '" + page + "'").substr(0, 36);
  invoke(
      files_.path(), open,
      R"({"id":1,"cmd":"set_rich_text_instance_doc","args":{"req":{"instance_id":")" + text +
          R"(","data":"{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",)"
          R"(\"text\":\"Shells\"}]}]}"}}})");
  const std::string typed =
      "SELECT json_extract(data, '$.content[0].content[0].text') FROM rich_text_instances WHERE instance_id "
      "= '" +
      text + "'";

  ASSERT_NO_FATAL_FAILURE(restyle_at_size("light"));
  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));
  const std::string row = ".tree-row[data-node-id=\"" + page + "\"]";
  const std::string frame = "[data-vx-canvas-id=\"" + text + "\"]";
  click_in_view(".tree .tree-row .caret");
  click_in_view(row + " .name");
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(frame + " .vx-richtext") +
                         ")?.contentEditable === 'true'"));
  ASSERT_NO_FATAL_FAILURE(click_middle(frame));
  ASSERT_NO_FATAL_FAILURE(click_into_text(frame));
  xdotool("type --delay 20 ' and sand'");
  // The caret goes back to the start of the line, so the place it is brought back to is not simply
  // the end of the text.
  xdotool("key Home");
  xdotool("type --delay 20 'Wet '");
  ASSERT_TRUE(stored(db, typed, "Wet Shells and sand\n")) << sqlite(db, typed);

  // The first end, and the second while the page loads again.
  kill_while_the_next_load_runs();
  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 2; })) << ends_ << " ends";
  EXPECT_FALSE(kill_on_commit_);

  // The page is back, on the page and canvas the person was on, with the tree expanded down to it.
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(row) +
                         ")?.getAttribute('aria-selected') === 'true' && document.querySelector(" +
                         quoted(frame) + ")?.classList.contains('selected')"))
      << js("return document.body.innerText");
  // The text is being written in again, its formatting toolbar shown, and the keys typed with no
  // click go in where the caret was.
  ASSERT_TRUE(page_shows("document.activeElement === document.querySelector(" +
                         quoted(frame + " .vx-richtext") +
                         ") && document.querySelector('[role=\"toolbar\"][aria-label=\"Formatting\"]')"))
      << js("return [document.activeElement?.outerHTML, document.body.innerText]");
  shoot("crash-typing-back-light");
  xdotool("type --delay 20 'grey '");
  EXPECT_TRUE(stored(db, typed, "Wet grey Shells and sand\n")) << sqlite(db, typed);
  EXPECT_EQ(ends_, 2);
  EXPECT_EQ(w_->shell.reload_question(), nullptr);
}

TEST_F(CrashInTheWindow, PastItsTriesTheWindowAsksAndLoadAgainBringsThePageBack) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  // One try an hour here, so the second end asks however slow the machine is.
  w_->shell.set_page_restarts(app::PageRestarts(1, std::chrono::hours(1)));
  // The started page's launch screen (not the empty document the engine shows while it loads).
  const std::string loaded = "document.querySelector('.launch .picker .actions') !== null";
  ASSERT_TRUE(page_shows(loaded));
  ASSERT_EQ(js("window.before = true"), R"({"ok":null})");

  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 1; }));
  ASSERT_TRUE(page_shows(loaded + std::string(" && window.before === undefined")));
  EXPECT_EQ(w_->shell.reload_question(), nullptr);
  ASSERT_EQ(js("window.before = true"), R"({"ok":null})");

  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 2 && w_->shell.reload_question() != nullptr; }));
  GtkWidget* question = w_->shell.reload_question();
  EXPECT_TRUE(gtk_widget_get_mapped(question));
  EXPECT_FALSE(webkit_web_view_is_loading(w_->shell.view()));
  GtkWidget* load_again = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(load_again, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(load_again)), app::load_again_label);
  gtk_button_clicked(GTK_BUTTON(load_again));

  ASSERT_TRUE(spin_until([&] { return w_->shell.reload_question() == nullptr; }));
  ASSERT_TRUE(page_shows(loaded + std::string(" && window.before === undefined")));
  // The answer started the count afresh: the next end loads the page again on its own.
  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 3; }));
  ASSERT_TRUE(page_shows(loaded + std::string(" && window.before === undefined")));
  EXPECT_EQ(w_->shell.reload_question(), nullptr);
}

TEST_F(CrashInTheWindow, ClosingTheWindowWhileItAsksEndsTheProgramAndFreesTheNotebook) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
  ASSERT_NO_FATAL_FAILURE(restyle_at_size("dark"));
  w_->shell.set_page_restarts(app::PageRestarts(1, std::chrono::hours(1)));
  const fs::path bundle = files_.path() / "Tide.quillstow";
  invoke(files_.path(), "--open " + test::shell_quote(bundle.string()), "");
  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));
  // flock(1) answers 7 while another holder has the notebook's lock.
  const std::string lock_free =
      "flock -n -E 7 " + test::shell_quote((bundle / ".quillstow.lock").string()) + " true";
  ASSERT_EQ(test::run(lock_free).exit_code, 7);

  // The first end loads the page again; the second asks.
  ASSERT_EQ(js("window.before = true"), R"({"ok":null})");
  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 1; }));
  ASSERT_TRUE(
      page_shows("window.before === undefined && document.querySelector('main.workspace .tree .tree-row')"));
  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] {
    return ends_ == 2 && w_->shell.reload_question() != nullptr &&
           gtk_widget_get_mapped(w_->shell.reload_question());
  }));
  shoot("crash-question-dark");

  // The window manager's close request (its close button) on the window: the window goes, which ends
  // the program's loop, and what the program does then closes the notebook.
  beside_the_loop("python3 " +
                  test::shell_quote((test::source_dir() / "tests/shell/window/close_window.py").string()) +
                  " " + std::to_string(xid_));
  ASSERT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; })) << "the window is still open";
  app::on_run_event(*w_->app, app::RunEvent::exit);
  EXPECT_EQ(test::run(lock_free).exit_code, 0);
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
