// Ctrl+Q in the real window under Xvfb, typed as real keys (XTEST) with the focus in the text being
// written in, and in the tree: the window closes through the page's quit flow, as with its close
// button. The edit typed last is flushed into notebook.db (read with the sqlite3 shell), the
// shutdown is recorded as a flushed one, and the notebook is closed with its lock free before the
// program's own end would close it. Letters typed just before the quit are saved as well: typed
// faster than the window takes them in (as on a busy machine), or typed while the page's process
// had ended and the page was coming back, then Ctrl+Q or the close button.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "page_process.hpp"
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
};

class QuitKey : public QuitWindow, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitKey, ClosesTheWindowThroughTheQuitFlow) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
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
  EXPECT_EQ(sqlite(shore.db, shore.typed), "Shells and sand\n");
  EXPECT_EQ(test::run(shore.lock_free).exit_code, 0);
  const std::string shutdown = last_shutdown();
  EXPECT_NE(shutdown.find("flush_ok=true"), std::string::npos) << shutdown;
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
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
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
  EXPECT_EQ(sqlite(shore.db, shore.typed), "Shells and sand\n");
  EXPECT_EQ(test::run(shore.lock_free).exit_code, 0);
  const std::string shutdown = last_shutdown();
  EXPECT_NE(shutdown.find("flush_ok=true"), std::string::npos) << shutdown;
}

INSTANTIATE_TEST_SUITE_P(
    Typing, QuitKeepsTyping,
    ::testing::Values(TypedCase{"busy_quit_key", "light", Before::busy_window, Close::quit_key},
                      TypedCase{"away_quit_key", "dark", Before::page_away, Close::quit_key},
                      TypedCase{"away_close_button", "light", Before::page_away, Close::close_button}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
