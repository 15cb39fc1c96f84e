// Backing up and restoring in the real window under Xvfb, with the real dispatcher and the built
// front end: Settings → Backup, a folder chosen in the native folder chooser, "Back up now"; then on
// the launch screen the restore panel lists that folder's backup, restores it into another chosen
// folder and opens it. Clicks and typing are real events (xdotool through XTEST); the GTK folder
// chooser is answered in this process, as a person picks a folder in it. The sqlite3 shell judges
// the restored notebook.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/setup.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("\\'") : std::string(1, c);
  return out + "'";
}

std::string sqlite(const fs::path& db, const std::string& sql) {
  return test::run("sqlite3 -readonly " + test::shell_quote(db.string()) + " " + test::shell_quote(sql)).out;
}

class BackupInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override { open_window_with_data_home(data_.path()); }

  // A real click where the pointer finds the element: its box by hit testing on a 4 px grid (the
  // page's own rectangles and the pointer can disagree inside zoomed content).
  void click(const std::string& selector) {
    ASSERT_TRUE(page_shows("document.querySelector(" + quoted(selector) + ")")) << selector;
    const std::string at =
        js("const el = document.querySelector(" + quoted(selector) +
           "); el.scrollIntoView({ block: 'center' });"
           " const inside = (x, y) => { const h = document.elementFromPoint(x, y); return h !== null && "
           "el.contains(h); };"
           " for (let y = 0; y < innerHeight; y += 4) for (let x = 0; x < innerWidth; x += 4)"
           "   if (inside(x, y)) { let r = x; while (inside(r + 4, y)) r += 4; return `${Math.round((x + r) "
           "/ 2)} ${y + 2}`; }"
           " return null;");
    ASSERT_EQ(at.rfind(R"({"ok":")", 0), 0u) << selector << ": " << at;
    xdotool("mousemove --sync --window " + std::to_string(xid_) + " " + at.substr(7, at.size() - 9) +
            " click 1");
  }

  // The button of the given text inside `scope` gets a data mark, so that it can be clicked by selector.
  std::string button(const std::string& scope, const std::string& text) {
    const std::string mark = "b" + std::to_string(++marks_);
    EXPECT_TRUE(page_shows("(() => { const b = [...document.querySelectorAll(" + quoted(scope + " button") +
                           ")].find((e) => e.textContent.trim() === " + quoted(text) +
                           " && !e.disabled); if (b) b.dataset.mark = " + quoted(mark) + "; return b; })()"))
        << text << ": " << js("return document.body.innerText");
    return "[data-mark=\"" + mark + "\"]";
  }

  // Clicks the button that opens the folder chooser, then picks `folder` in it and accepts.
  void choose_folder(const std::string& selector, const fs::path& folder) {
    click(selector);
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = test::shown_chooser()) != nullptr; }))
        << "no folder chooser appeared";
    ASSERT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    ASSERT_TRUE(spin_until([&] {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      const bool there = name != nullptr && fs::path(name) == folder;
      g_free(name);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  }

  static std::string invoke(const fs::path& home, const std::string& options, const std::string& request) {
    const std::string input = request.empty() ? "printf ''" : "printf '%s\\n' " + test::shell_quote(request);
    const auto tool = test::run(input + " | XDG_DATA_HOME=" + test::shell_quote(home.string()) + " " +
                                test::shell_quote(std::getenv("QS_INVOKE")) + " " + options);
    EXPECT_EQ(tool.exit_code, 0) << tool.out;
    EXPECT_EQ(tool.out.find("\"err\""), std::string::npos) << tool.out;
    return tool.out;
  }

  test::TempDir data_;
  test::TempDir files_;
  int marks_ = 0;
};

TEST_F(BackupInTheWindow, BackUpToAFolderFromSettingsAndRestoreFromTheLaunchScreen) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";

  // The notebook with the page "Packing", made through qs_invoke.
  const fs::path bundle = files_.path() / "Trip.quillstow";
  const std::string open = "--open " + test::shell_quote(bundle.string());
  invoke(files_.path(), open, "");
  const std::string root =
      sqlite(bundle / "notebook.db", "SELECT id FROM nodes WHERE parent_id IS NULL").substr(0, 36);
  invoke(files_.path(), open,
         R"({"id":1,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" + root +
             R"(","name":"Packing","position":{"type":"append"}}}})");
  const fs::path backups = files_.path() / "backups";
  const fs::path parent = files_.path() / "restored";
  fs::create_directories(backups);
  fs::create_directories(parent);

  // "Open by path" on the launch screen.
  ASSERT_TRUE(page_shows("document.querySelector('.launch .picker .actions')"));
  xdotool("windowfocus --sync " + std::to_string(xid_));
  click(".by-path > summary");
  click("input[aria-label='Notebook bundle path']");
  xdotool("type --delay 5 " + test::shell_quote(bundle.string()));
  xdotool("key Return");
  ASSERT_TRUE(page_shows("document.querySelector('main.workspace .tree .tree-row .name')"))
      << js("return document.body.innerText");

  // Settings → Backup: the folder, then "Back up now".
  click("button.settings-button");
  click("#settings-tab-backup");
  ASSERT_TRUE(page_shows("document.querySelector('.backup-panel')"));
  choose_folder(button(".backup-panel", "Choose backup folder…"), backups);
  ASSERT_TRUE(page_shows("document.querySelector('[data-testid=backup-destination]')?.textContent === " +
                         quoted(backups.string())));
  click(button(".backup-panel", "Back up now"));
  ASSERT_TRUE(
      page_shows("document.querySelector('.backup-panel p.status')?.textContent.startsWith('Backed up:')"))
      << js("return document.querySelector('.backup-panel').innerText");
  ASSERT_TRUE(page_shows("document.querySelectorAll('.backup-panel tr[data-generation]').length === 1"));

  // Back to the launch screen; the restore panel lists the folder's backup and restores it.
  click("button[aria-label='Close settings']");
  click("button[aria-label='Switch notebooks']");
  ASSERT_TRUE(page_shows("document.querySelector('section.restore')"));
  choose_folder(button("section.restore", "Choose backup folder…"), backups);
  ASSERT_TRUE(page_shows("document.querySelectorAll('section.restore [data-generation]').length === 1"));
  click("section.restore [data-generation] input");
  choose_folder(button("section.restore", "Choose folder…"), parent);
  // The keys go to the focused field: wait for the focus, then for the whole name to arrive.
  click("#restore-name");
  ASSERT_TRUE(page_shows("document.activeElement?.id === 'restore-name'"));
  xdotool("key ctrl+a");
  xdotool("type --delay 5 Recovered");
  ASSERT_TRUE(page_shows("document.querySelector('#restore-name').value === 'Recovered'"))
      << js("return document.querySelector('#restore-name').value");
  click(button("section.restore", "Restore"));
  ASSERT_TRUE(page_shows(
      "document.querySelector('section.restore p.status')?.textContent.startsWith('Restored into ')"))
      << js("return document.querySelector('section.restore').innerText");
  const fs::path restored = parent / "Recovered.quillstow";
  EXPECT_EQ(sqlite(restored / "notebook.db", "SELECT name FROM nodes WHERE kind = 'page'"), "Packing\n");

  click(button("section.restore", "Open the restored notebook"));
  ASSERT_TRUE(page_shows("document.querySelector('main.workspace')?.dataset.bundlePath === " +
                         quoted(restored.string())))
      << js("return document.body.innerText");
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
