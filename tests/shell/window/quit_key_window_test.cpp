// Ctrl+Q in the real window under Xvfb, typed as real keys (XTEST) with the focus in the text being
// written in, and in the tree: the window closes through the page's quit flow, as with its close
// button. The edit typed last is flushed into notebook.db (read with the sqlite3 shell), the
// shutdown is recorded as a flushed one, and the notebook is closed with its lock free before the
// program's own end would close it. Letters typed just before the quit are saved as well: typed
// faster than the window takes them in (as on a busy machine), or typed while the page's process
// had ended and the page was coming back, then Ctrl+Q or the close button. A page whose process is
// stopped never keeps the window open; the key at Q's place quits with a single Cyrillic layout; and
// a click right after typing comes behind the letters still on their way.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "page_process.hpp"
#include "shell/run.hpp"
#include "test_support.hpp"
#include "text_page_window.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

struct QuitCase {
  const char* name;
  const char* theme;
  bool focus_in_tree;  // else the focus stays in the text
};

class QuitWindow : public test::TextPageWindow {
 protected:
  // One data folder for the whole program: the audit trail goes to the first one it is given.
  static const test::TempDir& data_home() {
    static const auto* home = new test::TempDir;
    return *home;
  }

  void SetUp() override { open_window_with_data_home(data_home().path()); }

  // The last shutdown the audit trail recorded.
  static std::string last_shutdown() {
    return test::run("cat " +
                     test::shell_quote((data_home().path() / "com.ferncroft.quillstow/logs").string()) +
                     "/* | grep 'op=\"app_shutdown\"' | tail -n 1")
        .out;
  }

  // Why these tests cannot run in this build, or nothing.
  std::string cannot_run() {
    if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
      return "the front end is not embedded in this build";
    if (!std::getenv("QS_INVOKE")) return "QS_INVOKE names the qs_invoke program";
    return {};
  }

  // Once the window has closed: `text` is what notebook.db holds, the lock is free and the shutdown
  // was recorded as flushed.
  static void expect_saved_and_flushed(const TextPage& page, const std::string& text) {
    EXPECT_EQ(sqlite(page.db, page.typed), text + "\n");
    EXPECT_EQ(test::run(page.lock_free).exit_code, 0);
    const std::string shutdown = last_shutdown();
    EXPECT_NE(shutdown.find("flush_ok=true"), std::string::npos) << shutdown;
  }
};

class QuitKey : public QuitWindow, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitKey, ClosesTheWindowThroughTheQuitFlow) {
  if (const std::string why = cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const QuitCase& c = GetParam();
  const TextPage shore = make_text_page(std::string("Shore ") + c.name, "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, c.theme));
  ASSERT_EQ(test::run(shore.lock_free).exit_code, 7);

  xdotool("type --delay 20 ' and sand'");
  // Shown, as a person sees it before going on (keys still on their way to the page would be
  // overtaken by a click). It is saved a moment after the typing stops, or by the quit flow's flush.
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(shore.frame + " .vx-richtext") +
                         ")?.textContent === 'Shells and sand'"));
  if (c.focus_in_tree) {
    click_in_view(shore.row + " .name");
    ASSERT_TRUE(page_shows("document.activeElement?.closest('.tree')"))
        << js("return document.activeElement?.outerHTML");
  } else {
    ASSERT_TRUE(page_shows("document.activeElement === document.querySelector(" +
                           quoted(shore.frame + " .vx-richtext") + ")"));
  }
  xdotool("key ctrl+q");

  ASSERT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; })) << "the window is still open";
  // Before the program's end would record anything: the page's quit flow saved the text, recorded
  // the shutdown and closed the notebook.
  expect_saved_and_flushed(shore, "Shells and sand");
  const std::string shutdown = last_shutdown();
  EXPECT_NE(shutdown.find("had_active=true"), std::string::npos) << shutdown;
}

INSTANTIATE_TEST_SUITE_P(Focus, QuitKey,
                         ::testing::Values(QuitCase{"text", "dark", false}, QuitCase{"tree", "light", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the letters typed last come before the quit.
enum class Before { busy_window, page_away };
enum class Close { quit_key, close_button };

struct TypedCase {
  const char* name;
  const char* theme;
  Before before;
  Close close;
};

class QuitKeepsTyping : public QuitWindow, public ::testing::WithParamInterface<TypedCase> {};

// The letters and the close are typed while the window's loop waits, so the window takes them in
// all at once afterwards, as a busy machine hands them over: with the page there, the close must
// not overtake the letters on their way to it; with the page's process ended, the close waits for
// the page to come back and take the letters it held.
TEST_P(QuitKeepsTyping, LettersTypedBeforeTheCloseAreSaved) {
  if (const std::string why = cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const TypedCase& c = GetParam();
  // However slowly the page comes back here, the close waits for it.
  w_->shell.set_quit_wait(std::chrono::seconds(60));
  const TextPage shore = make_text_page(std::string("Dune ") + c.name, "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, c.theme));
  shoot(std::string("quit-before-typing-") + c.name);
  if (c.before == Before::page_away) {
    int ends = 0;
    g_signal_connect(w_->shell.view(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer n) {
                       ++*static_cast<int*>(n);
                     }),
                     &ends);
    ASSERT_TRUE(test::kill_page_process());
    ASSERT_TRUE(spin_until([&] { return ends == 1; }));
  }
  const std::string typing = "xdotool type --delay 20 ' and sand'";
  ASSERT_EQ(test::run(c.close == Close::quit_key
                          ? typing + " && xdotool key ctrl+q"
                          : typing + " && python3 " +
                                test::shell_quote(
                                    (test::source_dir() / "tests/shell/window/close_window.py").string()) +
                                " " + std::to_string(xid_))
                .exit_code,
            0);

  ASSERT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; })) << "the window is still open";
  expect_saved_and_flushed(shore, "Shells and sand");
}

INSTANTIATE_TEST_SUITE_P(
    Typing, QuitKeepsTyping,
    ::testing::Values(TypedCase{"busy_quit_key", "light", Before::busy_window, Close::quit_key},
                      TypedCase{"away_quit_key", "dark", Before::page_away, Close::quit_key},
                      TypedCase{"away_close_button", "light", Before::page_away, Close::close_button}),
    [](const auto& info) { return std::string(info.param.name); });

// The close asked of a page whose process has stopped answering (stopped, as a page stuck in a loop
// is): the window closes all the same, through the page loaded again or without it past the quit
// flow's limit, and the shutdown is recorded with the notebook closed and its lock free.
struct StoppedCase {
  const char* name;
  const char* theme;
  Close close;
};

class QuitFromAStoppedPage : public QuitWindow, public ::testing::WithParamInterface<StoppedCase> {
 protected:
  void TearDown() override {
    for (const pid_t pid : stopped_) kill(pid, SIGCONT);
    QuitWindow::TearDown();
  }
  std::vector<pid_t> stopped_;
};

TEST_P(QuitFromAStoppedPage, TheWindowCloses) {
  if (const std::string why = cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const StoppedCase& c = GetParam();
  const TextPage shore = make_text_page(std::string("Reef ") + c.name, "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, c.theme));
  ASSERT_EQ(test::run(shore.lock_free).exit_code, 7);

  stopped_ = test::page_processes();
  ASSERT_FALSE(stopped_.empty());
  for (const pid_t pid : stopped_) ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_EQ(test::run(c.close == Close::quit_key
                          ? std::string("xdotool key ctrl+q")
                          : "python3 " +
                                test::shell_quote(
                                    (test::source_dir() / "tests/shell/window/close_window.py").string()) +
                                " " + std::to_string(xid_))
                .exit_code,
            0);

  ASSERT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; })) << "the window is still open";
  for (const pid_t pid : stopped_) kill(pid, SIGCONT);
  app::on_run_event(*w_->app, app::RunEvent::exit);
  EXPECT_EQ(test::run(shore.lock_free).exit_code, 0);
  const std::string shutdown = last_shutdown();
  EXPECT_NE(shutdown.find("had_active=true"), std::string::npos) << shutdown;
  std::printf("the shutdown recorded: %s\n", shutdown.c_str());
}

INSTANTIATE_TEST_SUITE_P(Stopped, QuitFromAStoppedPage,
                         ::testing::Values(StoppedCase{"close_button", "dark", Close::close_button},
                                           StoppedCase{"quit_key", "light", Close::quit_key}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+Q with a single layout whose letters are not Latin (Cyrillic): the key at Q's place quits,
// as it does for the desktop's own shortcuts.
TEST_F(QuitWindow, TheKeyAtQsPlaceQuitsWithACyrillicLayout) {
  if (const std::string why = cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const TextPage shore = make_text_page("Bay", "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, "dark"));
  ASSERT_EQ(beside_the_loop("setxkbmap ru"), 0);
  xdotool("type --delay 20 ' бухта'");
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(shore.frame + " .vx-richtext") +
                         ")?.textContent === 'Shells бухта'"));
  shoot("quit-cyrillic-layout");
  xdotool("key ctrl+Cyrillic_shorti");
  const bool closed = spin_until([&] { return w_->shell.window() == nullptr; });
  test::run("setxkbmap us");
  ASSERT_TRUE(closed) << "the window is still open";
  expect_saved_and_flushed(shore, "Shells бухта");
}

// Letters typed right after the page's process ends, with the window running and its own limits,
// then Ctrl+Q: the quit waits for the page to come back with the place restored, the letters reach
// the text, and the quit flow saves them.
TEST_F(QuitWindow, LettersTypedRightAfterTheEndAndTheQuitKeyAreSaved) {
  if (const std::string why = cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const TextPage shore = make_text_page("Cove", "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, "light"));
  ASSERT_TRUE(test::kill_page_process_and_wait());
  ASSERT_EQ(beside_the_loop("xdotool type --delay 20 ' and sand' && xdotool key ctrl+q"), 0);
  ASSERT_TRUE(spin_until([&] { return w_->shell.window() == nullptr; })) << "the window is still open";
  expect_saved_and_flushed(shore, "Shells and sand");
}

// A click on the tree right after typing, taken in by the window all at once (as a busy machine
// hands them over): the letters still on their way reach the text, the click comes after them, and
// nothing lands in the tree.
TEST_F(QuitWindow, AClickRightAfterTypingComesBehindTheLetters) {
  if (const std::string why = cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const TextPage shore = make_text_page("Calm", "Shells");
  ASSERT_NO_FATAL_FAILURE(write_in(shore, "dark"));
  // Where the pointer finds the page's name in the tree (the row of the open page: a click on it
  // starts renaming it).
  const std::string find =
      "const el = document.querySelector(" + quoted(shore.row + " .name") +
      "); if (el === null) return null;"
      " const r = el.getBoundingClientRect(); const x = Math.round(r.left + Math.min(20, "
      "r.width / 2)), y = Math.round(r.top + r.height / 2);"
      " return el.contains(document.elementFromPoint(x, y)) ? `${x} ${y}` : null;";
  std::string at;
  ASSERT_TRUE(settled_point(find, at)) << at;
  const std::string xy = at.substr(7, at.size() - 9);
  ASSERT_EQ(test::run("xdotool type --delay 1 ' calm sea at nine' && xdotool " + test::click_at(xid_, xy))
                .exit_code,
            0);
  EXPECT_TRUE(stored(shore.db, shore.typed, "Shells calm sea at nine\n")) << sqlite(shore.db, shore.typed);
  EXPECT_TRUE(page_shows("document.querySelector(" + quoted(shore.frame + " .vx-richtext") +
                         ")?.textContent === 'Shells calm sea at nine'"))
      << js("return document.querySelector(" + quoted(shore.frame + " .vx-richtext") + ")?.textContent");
  EXPECT_EQ(js("const e = document.activeElement; return e instanceof HTMLInputElement ? e.value : null"),
            R"({"ok":null})")
      << "letters landed in a field of the tree";
  shoot("click-after-typing");
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
