// The window survives the end of its page's process, in the real window under Xvfb with the real
// dispatcher and the built front end. The page's process is killed by its id (SIGKILL), as a crash
// ends it: twice in a row, the second time while the page is loading again, and the page comes back
// each time, on the page and canvas the person was on, with the caret where it was in the text, so
// the keys typed next go into the text without a click, and so do the keys typed while it was
// coming back (read back with the sqlite3 shell). A page that ends more often than the window
// reloads it on its own is faded behind a native message: its "Load again" brings the page back, its
// "Close window" closes the window, as closing the window while the message is up does, which ends
// the program with the notebook closed and its lock free.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "page_process.hpp"
#include "shell/run.hpp"
#include "shell/webview/page_restarts.hpp"
#include "shell/webview/reload_question.hpp"
#include "test_support.hpp"
#include "text_page_window.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kill_page_process;

class CrashInTheWindow : public test::TextPageWindow {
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

  int ends_ = 0;
  bool kill_on_commit_ = false;
};

TEST_F(CrashInTheWindow, TwoEndsInARowThePageComesBackEachTimeAndWhatIsTypedIsSaved) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";

  // The notebook "Shore" with the page "Walk" and one text on it, made through qs_invoke.
  const TextPage shore = make_text_page("Shore", "Shells");
  const fs::path& db = shore.db;
  const std::string &typed = shore.typed, &row = shore.row, &frame = shore.frame;
  ASSERT_NO_FATAL_FAILURE(write_in(shore, "light"));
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

// Keys typed while the page comes back (its process ended and it is not drawn again yet) are held
// by the window and reach the text once the page has put the caret back, in the order typed.
TEST_F(CrashInTheWindow, KeysTypedWhileThePageComesBackGoWhereTheCaretWas) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
  const TextPage shore = make_text_page("Shore", "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, "dark"));
  // The caret at the start of the line, so the text's end is not where the keys would land anyway.
  xdotool("key Home");
  xdotool("type --delay 20 'Wet '");
  ASSERT_TRUE(stored(shore.db, shore.typed, "Wet Shells\n")) << sqlite(shore.db, shore.typed);

  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 1; }));
  // At once, while the page is still loading again: nothing in the window can take these keys yet.
  xdotool("type --delay 20 'grey cold '");
  EXPECT_TRUE(w_->shell.holding_keys()) << "the page was back before the typing ended";
  shoot("crash-keys-held-dark");
  EXPECT_TRUE(stored(shore.db, shore.typed, "Wet grey cold Shells\n"))
      << sqlite(shore.db, shore.typed)
      << js("return [document.activeElement?.outerHTML.slice(0, 200),"
            " document.querySelector('.vx-canvas.selected')?.dataset.vxCanvasId ?? 'no canvas selected',"
            " sessionStorage.getItem('quillstow.place')]");
  EXPECT_FALSE(w_->shell.holding_keys());
  EXPECT_EQ(ends_, 1);
}

// Keys held for a page that cannot come back (it ends again while loading, past its tries) and a
// Ctrl+Q behind them: the window closes, and the audit trail says how many keys were dropped with it.
TEST_F(CrashInTheWindow, APageThatCannotComeBackClosesOnTheQuitKeyAndCountsTheDroppedKeys) {
  w_->shell.set_page_restarts(app::PageRestarts(1, std::chrono::hours(1)));
  kill_while_the_next_load_runs();
  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 1; }));
  // While the window's loop waits: the keys are held for the page that is to come back.
  ASSERT_EQ(test::run("xdotool type --delay 20 'tide' && xdotool key ctrl+q").exit_code, 0);
  ASSERT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; })) << "the window is still open";
  const std::string dropped =
      test::run("cat " + test::shell_quote((data_.path() / "com.ferncroft.quillstow/logs").string()) +
                "/* | grep 'op=\"held_keys_dropped\"'")
          .out;
  EXPECT_NE(dropped.find("keys=4"), std::string::npos) << dropped;
}

// The page comes back where it was, not scrolled sideways: with the caret at the end of a long line
// of the text, the page's viewport and the text's scrolling surface keep the sideways offsets they
// had before the end (none).
TEST_F(CrashInTheWindow, ThePageComesBackWithoutASidewaysScroll) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
  const TextPage shore = make_text_page("Drift", "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, "light"));
  const std::string line =
      "Shells along the whole length of the long grey beach at low tide, wet and cold under a "
      "wide sky where the gulls circle over the rocks and the pools";
  xdotool("type --delay 5 " + test::shell_quote(line.substr(6)));
  ASSERT_TRUE(stored(shore.db, shore.typed, line + "\n")) << sqlite(shore.db, shore.typed);
  const std::string offsets =
      "return JSON.stringify([document.querySelector('.vx-page-viewport')?.scrollLeft,"
      " document.querySelector(" +
      quoted(shore.frame + " .vx-rt-host") +
      ")?.scrollLeft,"
      " document.scrollingElement.scrollLeft])";
  const std::string before = js(offsets);
  std::printf("before the end: %s\n", before.c_str());
  shoot("crash-sideways-before-light");

  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] { return ends_ == 1; }));
  ASSERT_TRUE(spin_until([&] { return !w_->shell.holding_keys(); }));
  ASSERT_TRUE(page_shows("document.activeElement?.closest(" + quoted(shore.frame) + ") != null"));
  shoot("crash-sideways-after-light");
  EXPECT_EQ(js(offsets), R"({"ok":"[0,0,0]"})");
  EXPECT_EQ(before, R"({"ok":"[0,0,0]"})");
}

// Keys typed from the moment the page's process ended, before the engine has told the window (its
// report waits behind the keys the window is still taking in: up to a second of steady typing on a
// loaded machine), are held as well, and reach the text once the page is back. Here the process has
// ended and the keys are typed while the window's loop waits, so every one of them comes before the
// engine's report.
TEST_F(CrashInTheWindow, KeysTypedBeforeTheEngineReportsTheEndAreHeldToo) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
  const TextPage shore = make_text_page("Shore", "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, "light"));
  xdotool("type --delay 20 ' and'");
  ASSERT_TRUE(stored(shore.db, shore.typed, "Shells and\n")) << sqlite(shore.db, shore.typed);

  ASSERT_TRUE(test::kill_page_process_and_wait());
  ASSERT_EQ(test::run("xdotool type --delay 20 ' sand'").exit_code, 0);
  EXPECT_EQ(ends_, 0) << "the engine reported the end before the keys were typed";
  EXPECT_TRUE(stored(shore.db, shore.typed, "Shells and sand\n"))
      << sqlite(shore.db, shore.typed)
      << js("return [document.activeElement?.outerHTML.slice(0, 200), "
            "sessionStorage.getItem('quillstow.place')]");
  shoot("crash-keys-before-report-light");
  EXPECT_EQ(ends_, 1);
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
  // The dead page's last picture behind the question is faded, so it does not pass for a live page.
  EXPECT_LT(gtk_widget_get_opacity(GTK_WIDGET(w_->shell.view())), 0.5);
  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), app::close_window_response);
  ASSERT_NE(close, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(close)), app::close_window_label);
  GtkWidget* load_again = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), app::load_again_response);
  ASSERT_NE(load_again, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(load_again)), app::load_again_label);
  gtk_button_clicked(GTK_BUTTON(load_again));

  ASSERT_TRUE(spin_until([&] { return w_->shell.reload_question() == nullptr; }));
  ASSERT_TRUE(page_shows(loaded + std::string(" && window.before === undefined")));
  EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(w_->shell.view())), 1.0);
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

// The question's "Close window" closes the window as its close button does: the program ends, and
// the notebook is closed with its lock free.
TEST_F(CrashInTheWindow, TheQuestionsCloseWindowEndsTheProgramAndFreesTheNotebook) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
  ASSERT_NO_FATAL_FAILURE(restyle_at_size("light"));
  // The first end asks at once.
  w_->shell.set_page_restarts(app::PageRestarts(0, std::chrono::hours(1)));
  const fs::path bundle = files_.path() / "Reef.quillstow";
  invoke(files_.path(), "--open " + test::shell_quote(bundle.string()), "");
  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));
  const std::string lock_free =
      "flock -n -E 7 " + test::shell_quote((bundle / ".quillstow.lock").string()) + " true";
  ASSERT_EQ(test::run(lock_free).exit_code, 7);

  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(spin_until([&] {
    return ends_ == 1 && w_->shell.reload_question() != nullptr &&
           gtk_widget_get_mapped(w_->shell.reload_question());
  }));
  shoot("crash-question-light");
  GtkWidget* close =
      gtk_dialog_get_widget_for_response(GTK_DIALOG(w_->shell.reload_question()), app::close_window_response);
  ASSERT_NE(close, nullptr);
  gtk_button_clicked(GTK_BUTTON(close));
  ASSERT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; })) << "the window is still open";
  app::on_run_event(*w_->app, app::RunEvent::exit);
  EXPECT_EQ(test::run(lock_free).exit_code, 0);
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
