// The real window with the built front end over a notebook made for the test: one page with one
// rich text on it, written in with real clicks and keys, and what is stored read back with the
// sqlite3 shell.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "window_fixture.hpp"

namespace quillstow::test {

class TextPageWindow : public RealWindow {
 protected:
  static std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
    return run("sqlite3 -readonly " + shell_quote(db.string()) + " " + shell_quote(sql)).out;
  }

  // The notebook `name` with the page "Walk" and one text on it that reads `text`, made through
  // qs_invoke, and where the window shows them.
  struct TextPage {
    std::filesystem::path bundle, db;
    std::string page, text;
    std::string row, frame;  // the page's tree row and the text's canvas, as selectors
    std::string typed;       // reads the text's first line from the database
    std::string lock_free;   // a command that answers 0 once nothing holds the notebook's lock
  };

  TextPage make_text_page(const std::string& name, const std::string& text) {
    TextPage made;
    made.bundle = files_.path() / (name + ".quillstow");
    made.db = made.bundle / "notebook.db";
    const std::string open = "--open " + shell_quote(made.bundle.string());
    invoke(files_.path(), open, "");
    const std::string root = sqlite(made.db, "SELECT id FROM nodes WHERE parent_id IS NULL").substr(0, 36);
    invoke(files_.path(), open,
           R"({"id":1,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" + root +
               R"(","name":"Walk","position":{"type":"append"}}}})");
    made.page = sqlite(made.db, "SELECT id FROM nodes WHERE name = 'Walk'").substr(0, 36);
    invoke(files_.path(), open,
           R"({"id":1,"cmd":"create_rich_text_instance","args":{"req":{"page_id":")" + made.page +
               R"(","x":40,"y":40,"width":420,"height":200,"z_index":0,"settings":"{}"}}})");
    made.text =
        sqlite(made.db, "SELECT id FROM canvas_instances WHERE page_id = '" + made.page + "'").substr(0, 36);
    invoke(
        files_.path(), open,
        R"({"id":1,"cmd":"set_rich_text_instance_doc","args":{"req":{"instance_id":")" + made.text +
            R"(","data":"{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",)"
            R"(\"text\":\")" +
            text + R"(\"}]}]}"}}})");
    made.typed =
        "SELECT json_extract(data, '$.content[0].content[0].text') FROM rich_text_instances WHERE "
        "instance_id = '" +
        made.text + "'";
    made.row = ".tree-row[data-node-id=\"" + made.page + "\"]";
    made.frame = "[data-vx-canvas-id=\"" + made.text + "\"]";
    // flock(1) answers 7 while another holder has the lock.
    made.lock_free = "flock -n -E 7 " + shell_quote((made.bundle / ".quillstow.lock").string()) + " true";
    return made;
  }

  // Opens `made` in the window (at 1280 × 800 in `theme`), shows its page and puts the caret at the
  // end of its text.
  void write_in(const TextPage& made, const std::string& theme) {
    ASSERT_NO_FATAL_FAILURE(restyle_at_size(theme));
    ASSERT_NO_FATAL_FAILURE(open_by_path(made.bundle));
    click_in_view(".tree .tree-row .caret");
    click_in_view(made.row + " .name");
    ASSERT_TRUE(page_shows("document.querySelector(" + quoted(made.frame + " .vx-richtext") +
                           ")?.contentEditable === 'true'"));
    ASSERT_NO_FATAL_FAILURE(click_middle(made.frame));
    ASSERT_NO_FATAL_FAILURE(click_into_text(made.frame));
  }

  // A real click in the middle of the canvas `frame`, where the pointer finds it.
  void click_middle(const std::string& frame) {
    std::string at;
    ASSERT_TRUE(settled_point(
        "const f = document.querySelector(" + quoted(frame) +
            "); if (f === null) return null; const r = f.getBoundingClientRect();"
            " const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);"
            " return document.elementFromPoint(x, y)?.closest('.vx-canvas') === f ? `${x} ${y}` : null",
        at))
        << at;
    xdotool(click_at(xid_, at.substr(7, at.size() - 9)));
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
  static bool stored(const std::filesystem::path& db, const std::string& sql, const std::string& expected) {
    auto next = std::chrono::steady_clock::now();
    bool seen = false;
    return spin_until([&] {
      if (!seen && std::chrono::steady_clock::now() >= next) {
        seen = sqlite(db, sql) == expected;
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      }
      return seen;
    });
  }

  // Runs `command` while the loop keeps turning, so the window can answer what it does; its exit code.
  int beside_the_loop(const std::string& command) {
    std::optional<CommandResult> done;
    std::thread runner([&] { done = run(command); });
    spin_until([&] { return done.has_value(); });
    runner.join();
    EXPECT_EQ(done->exit_code, 0) << command << ": " << done->out;
    return done->exit_code;
  }

  // The window at 1280 × 800 in `theme`, on the launch screen of a page started afresh to read it.
  void restyle_at_size(const std::string& theme) {
    gtk_window_resize(w_->shell.window(), 1280, 800);
    restyle(theme);
    ASSERT_TRUE(page_shows("document.querySelector('.launch .picker .actions')"));
  }

  // The screen as a picture `name`.png in the folder QS_SHOT_DIR names (none when it is not set).
  void shoot(const std::string& name) {
    const char* dir = std::getenv("QS_SHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    beside_the_loop("import -window root " +
                    shell_quote((std::filesystem::path(dir) / (name + ".png")).string()));
  }

  TempDir data_;
  TempDir files_;
};

}  // namespace quillstow::test
