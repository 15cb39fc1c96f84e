// Typing a table in by keys in the real window under Xvfb, with the real dispatcher and the built
// front end, driven by real key events (xdotool through XTEST): Tab, Shift+Tab and Return store the
// cell and move on as in a spreadsheet, Shift+Tab back over the row's start to the row before's last
// cell, Return after Tabs to the next row's cell in the column where the row's typing began. What
// is stored is read back from notebook.db with the sqlite3 shell.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.hpp"
#include "text_page_window.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TableInTheWindow : public test::TextPageWindow {
 protected:
  void SetUp() override { open_window_with_data_home(data_.path()); }
};

// What is typed, the key pressed after it (an xdotool key name), and the cell (row, column) that has
// the focus afterwards.
struct Step {
  const char* typed;
  const char* key;
  int r, c;
};
constexpr Step kSteps[] = {
    {"Ferry", "Tab", 0, 1},
    {"12.50", "Return", 1, 0},  // after a Tab: the next row, in the column where the row began
    {"Bus", "Tab", 1, 1},
    {"3", "shift+Tab", 1, 0},     // stores and goes back one cell
    {"Tram", "shift+Tab", 0, 2},  // typed over "Bus"; back over the row's start to the last cell above
    {"", "shift+Tab", 0, 1},      // a cell not being edited is passed over unchanged
    {"", "Tab", 0, 2},
    {"Tea", "Return", 1, 2},   // Shift+Tab came into this row here, where its typing began
    {"Pier", "Return", 2, 2},  // Return alone on one column goes straight down
};

TEST_F(TableInTheWindow, TabShiftTabAndReturnStoreEachValueAndMoveAsInASpreadsheet) {
  if (js("return document.querySelector('#app') !== null") != R"({"ok":true})")
    GTEST_SKIP() << "the front end is not embedded in this build";
  if (!std::getenv("QS_INVOKE")) GTEST_SKIP() << "QS_INVOKE names the qs_invoke program";

  // The notebook "Harbour" with the page "Fares" and a new editable table on it, made through qs_invoke.
  const fs::path bundle = files_.path() / "Harbour.quillstow";
  const fs::path db = bundle / "notebook.db";
  const std::string open = "--open " + test::shell_quote(bundle.string());
  invoke(files_.path(), open, "");
  const std::string root = sqlite(db, "SELECT id FROM nodes WHERE parent_id IS NULL").substr(0, 36);
  invoke(files_.path(), open,
         R"({"id":1,"cmd":"insert_node","args":{"req":{"kind":"page","parent_id":")" + root +
             R"(","name":"Fares","position":{"type":"append"}}}})");
  const std::string page = sqlite(db, "SELECT id FROM nodes WHERE name = 'Fares'").substr(0, 36);
  invoke(files_.path(), open,
         R"({"id":1,"cmd":"create_editable_table","args":{"req":{"page_id":")" + page +
             R"(","x":40,"y":40,"width":480,"height":240,"z_index":0,"settings":"{}"}}})");
  const std::string table =
      sqlite(db, "SELECT id FROM canvas_instances WHERE page_id = '" + page + "'").substr(0, 36);
  const std::string rows =
      "SELECT coalesce(json_extract(r.cells, '$.c0'), '') || '|' || coalesce(json_extract(r.cells, '$.c1'), "
      "'') || '|' || coalesce(json_extract(r.cells, '$.c2'), '') FROM dataset_rows r JOIN datasets d ON d.id "
      "= r.dataset_id WHERE d.instance_id = '" +
      table + "' ORDER BY r.seq";
  ASSERT_EQ(sqlite(db, rows), "||\n||\n||\n");

  gtk_window_resize(w_->shell.window(), 1280, 800);
  // The theme changes in the running page at once: the mark tells the page started afresh from it.
  ASSERT_EQ(js("window.stale = true"), R"({"ok":null})");
  ASSERT_NO_FATAL_FAILURE(restyle("light"));
  ASSERT_TRUE(page_shows("window.stale === undefined && document.querySelector('.launch .picker .actions')"));
  ASSERT_NO_FATAL_FAILURE(open_by_path(bundle));
  click_in_view(".tree .tree-row .caret");
  click_in_view(".tree-row[data-node-id=\"" + page + "\"] .name");
  const std::string grid = "[data-vx-canvas-id=\"" + table + "\"]";
  const std::string first = grid + " td[data-r=\"0\"][data-c=\"0\"]";
  ASSERT_TRUE(page_shows("document.querySelector(" + quoted(first) + ")"))
      << js("return document.body.innerText");
  click_in_view(first);
  ASSERT_TRUE(page_shows("document.activeElement === document.querySelector(" + quoted(first) + ")"))
      << js("return document.activeElement?.outerHTML");

  // The cell that has the focus, or the editor in it, as "r,c".
  const std::string focused =
      "(() => { const td = document.activeElement?.closest('td[data-r]'); return td ? `${td.dataset.r},"
      "${td.dataset.c}` : document.activeElement?.outerHTML.slice(0, 80); })()";
  // The keys as the page sees them, for the messages of failures.
  ASSERT_EQ(js("window.keysSeen = []; addEventListener('keydown', (e) => keysSeen.push(`${e.key}/${e.code}"
               "${e.shiftKey ? '+shift' : ''} on ${e.target.nodeName}`), true)"),
            R"({"ok":null})");
  for (const Step& step : kSteps) {
    if (*step.typed != '\0') xdotool("type --delay 20 " + test::shell_quote(step.typed));
    xdotool("key " + std::string(step.key));
    const std::string at = std::to_string(step.r) + "," + std::to_string(step.c);
    ASSERT_TRUE(page_shows(focused + " === '" + at + "'"))
        << "'" << step.typed << "' " << step.key << ": the focus is on " << js("return " + focused)
        << ", not on " << at << "; keys seen: " << js("return keysSeen.splice(0).join(' ')");
  }
  EXPECT_TRUE(stored(db, rows, "Ferry|12.5|Tea\nTram|3|Pier\n||\n")) << sqlite(db, rows);
  shoot("table-typed-light");
}

}  // namespace
}  // namespace quillstow

int main(int argc, char** argv) { return quillstow::test::window_test_main(argc, argv); }
