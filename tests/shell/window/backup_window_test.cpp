// Backing up and restoring in the real window under Xvfb, with the real dispatcher and the built
// front end: Settings → Backup, a folder chosen in the native folder chooser, "Back up now"; then on
// the launch screen the restore panel lists that folder's backup, restores it into another chosen
// folder and opens it. Clicks and typing are real events (xdotool through XTEST); the GTK folder
// chooser is answered in this process, as a person picks a folder in it. The sqlite3 shell judges
// the restored notebook. A remembered backup folder that is not there yet is shown, in both themes,
// with encryption offered for it, and beginning to switch encryption on makes the folder.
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
#include "text_page_window.hpp"
#include "window_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sqlite(const fs::path& db, const std::string& sql) {
  return test::run("sqlite3 -readonly " + test::shell_quote(db.string()) + " " + test::shell_quote(sql)).out;
}

class BackupInTheWindow : public test::RealWindow {
 protected:
  void SetUp() override { open_window_with_data_home(data_.path()); }

  // Clicks the button that opens the folder chooser, then picks `folder` in it and accepts.
  void choose_folder(const std::string& selector, const fs::path& folder) {
    click_in_view(selector);
    accept_folder(folder);
  }

  test::TempDir data_;
  test::TempDir files_;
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

  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));

  // Settings → Backup: the folder, then "Back up now".
  click_in_view("button.settings-button");
  click_in_view("#settings-tab-backup");
  ASSERT_TRUE(page_shows("document.querySelector('.backup-panel')"));
  choose_folder(button(".backup-panel", "Choose backup folder…"), backups);
  ASSERT_TRUE(page_shows("document.querySelector('[data-testid=backup-destination]')?.textContent === " +
                         quoted(backups.string())));
  click_in_view(button(".backup-panel", "Back up now"));
  ASSERT_TRUE(
      page_shows("document.querySelector('.backup-panel p.status')?.textContent.startsWith('Backed up:')"))
      << js("return document.querySelector('.backup-panel').innerText");
  ASSERT_TRUE(page_shows("document.querySelectorAll('.backup-panel tr[data-generation]').length === 1"));

  // Back to the launch screen; the restore panel lists the folder's backup and restores it.
  click_in_view("button[aria-label='Close settings']");
  click_in_view("button[aria-label='Switch notebooks']");
  ASSERT_TRUE(page_shows("document.querySelector('section.restore')"));
  choose_folder(button("section.restore", "Choose backup folder…"), backups);
  ASSERT_TRUE(page_shows("document.querySelectorAll('section.restore [data-generation]').length === 1"));
  click_in_view("section.restore [data-generation] input");
  choose_folder(button("section.restore", "Choose folder…"), parent);
  // The keys go to the focused field: wait for the focus, then for the whole name to arrive.
  click_in_view("#restore-name");
  ASSERT_TRUE(page_shows("document.activeElement?.id === 'restore-name'"));
  xdotool("key ctrl+a");
  xdotool("type --delay 5 Recovered");
  ASSERT_TRUE(page_shows("document.querySelector('#restore-name').value === 'Recovered'"))
      << js("return document.querySelector('#restore-name').value");
  click_in_view(button("section.restore", "Restore"));
  ASSERT_TRUE(page_shows(
      "document.querySelector('section.restore p.status')?.textContent.startsWith('Restored into ')"))
      << js("return document.querySelector('section.restore').innerText");
  const fs::path restored = parent / "Recovered.quillstow";
  EXPECT_EQ(sqlite(restored / "notebook.db", "SELECT name FROM nodes WHERE kind = 'page'"), "Packing\n");

  click_in_view(button("section.restore", "Open the restored notebook"));
  ASSERT_TRUE(page_shows("document.querySelector('main.workspace')?.dataset.bundlePath === " +
                         quoted(restored.string())))
      << js("return document.body.innerText");
}

class NewBackupFolderInTheWindow : public test::TextPageWindow {
 protected:
  void SetUp() override { open_window_with_data_home(data_.path()); }
};

TEST_F(NewBackupFolderInTheWindow, EncryptionIsOfferedAndBeginningMakesTheFolder) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";
  const fs::path bundle = files_.path() / "Trip.quillstow";
  invoke(files_.path(), "--open " + test::shell_quote(bundle.string()), "");
  for (const std::string theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    gtk_window_resize(w_->shell.window(), 1280, 800);
    ASSERT_NO_FATAL_FAILURE(restyle(theme));  // the notebook opened before opens again
    if (theme == "light") {
      ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));
    }
    ASSERT_TRUE(page_shows("document.querySelector('main.workspace .tree .tree-row')"));
    // The backup folder remembered from an earlier choice, not made yet.
    const fs::path vault = files_.path() / ("shelf-" + theme) / "vault";
    ASSERT_EQ(
        js("const q = window.__quillstow; const app = await q.invoke('get_app_settings');"
           " await q.invoke('set_app_settings', { req: { settings: { ...app, backup_destination_path: " +
           quoted(vault.string()) + " } } }); return null"),
        R"({"ok":null})");
    click_in_view("button.settings-button");
    click_in_view("#settings-tab-backup");
    const std::string switch_on = button(".backup-panel", "Switch encryption on…");
    ASSERT_TRUE(page_shows("document.querySelector('[data-testid=destination-not-created]')"));
    shoot("backup-new-folder-" + theme);
    EXPECT_FALSE(fs::exists(vault));

    click_in_view(switch_on);
    ASSERT_TRUE(page_shows("document.activeElement?.id === 'gate-passphrase'"));
    xdotool("type --delay 5 'plum orchard 42'");
    xdotool("key Tab");
    xdotool("type --delay 5 'plum orchard 42'");
    click_in_view(button(".backup-panel", "Continue"));
    ASSERT_TRUE(page_shows("document.querySelector('[data-testid=recovery-code]')"))
        << js("return document.querySelector('.backup-panel').innerText");
    EXPECT_TRUE(fs::is_directory(vault));
    ASSERT_TRUE(page_shows("!document.querySelector('[data-testid=destination-not-created]')"));
    shoot("backup-new-folder-code-" + theme);
    click_in_view("button[aria-label='Close settings']");
  }
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
