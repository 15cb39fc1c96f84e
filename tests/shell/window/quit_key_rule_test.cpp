// The quit key's one rule, run by the window (on the GDK event a key gives) and by the page's start
// script (in JavaScriptCore, on a KeyboardEvent's fields), each on every row of one table: both
// must answer each row as the table says.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/webview/quit_key.hpp"

namespace quillstow::app {
namespace {

// Checks the quit key rule in three forms against one tab-separated table: on a plain KeyPress, on
// a GDK key event built from it, and on a script object built from it. Each test calls table() and
// so reads the file afresh; they share no state and can run in any order. A new row in the table
// reaches all three forms without a change here.
struct Row {
  std::string name;
  KeyPress press;
  bool quits = false;
};

std::vector<Row> table() {
  const char* source = std::getenv("QS_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/shell/quit_key_cases.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    // An empty cell between tabs still counts, so "plain q", nothing, "q", "KeyQ", "no" makes five
    // cells with no modifiers. An empty last cell is not produced by getline, so that row has four
    // and is reported, while the rows after it are still read.
    if (cells.size() != 5) {
      ADD_FAILURE() << "a row of five cells: " << line;
      continue;
    }
    Row row;
    row.name = cells[0];
    const std::string& mods = cells[1];
    row.press.ctrl = mods.find("ctrl") != std::string::npos;
    row.press.alt = mods.find("alt") != std::string::npos;
    row.press.shift = mods.find("shift") != std::string::npos;
    row.press.meta = mods.find("meta") != std::string::npos;
    row.press.key = cells[2];
    row.press.code = cells[3];
    // Exactly "yes" quits; any other text, "Yes" included, reads as no.
    row.quits = cells[4] == "yes";
    rows.push_back(row);
  }
  return rows;
}

TEST(QuitKeyRule, TheTableHasCasesOfBothAnswers) {
  const std::vector<Row> rows = table();
  // A file that cannot be opened yields no rows, and the loops of the other tests would then pass
  // without checking anything; this count fails instead.
  ASSERT_GE(rows.size(), 10u);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.quits; }));
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Row& r) { return !r.quits; }));
}

TEST(QuitKeyRule, TheWindowsRuleOnEachRow) {
  for (const Row& row : table()) EXPECT_EQ(is_quit_key(row.press), row.quits) << row.name;
}

// The GDK event a keyboard gives for the row: its keyval from the text (or the key's name), its
// hardware code Q's place or another key's.
TEST(QuitKeyRule, TheWindowsRuleOnTheKeyEventOfEachRow) {
  for (const Row& row : table()) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    gunichar c = 0;
    // The length is in characters, not bytes: "й" is two bytes but one character and goes by its
    // code point, while "Escape" leaves c at 0 and is looked up by name.
    if (g_utf8_strlen(row.press.key.c_str(), -1) == 1) c = g_utf8_get_char(row.press.key.c_str());
    event.keyval = c != 0 ? gdk_unicode_to_keyval(c) : gdk_keyval_from_name(row.press.key.c_str());
    ASSERT_NE(event.keyval, static_cast<guint>(GDK_KEY_VoidSymbol)) << row.name;
    event.hardware_keycode = row.press.code == "KeyQ" ? q_place_keycode : 38;
    // The table has no column for Caps Lock, so the lock bit comes from "caps" in the row's name;
    // renaming such a row drops it.
    event.state = (row.press.ctrl ? GDK_CONTROL_MASK : 0) | (row.press.alt ? GDK_MOD1_MASK : 0) |
                  (row.press.shift ? GDK_SHIFT_MASK : 0) | (row.press.meta ? GDK_SUPER_MASK : 0) |
                  (row.name.find("caps") != std::string::npos ? GDK_LOCK_MASK : 0);
    EXPECT_EQ(is_quit_key(event), row.quits) << row.name;
  }
}

TEST(QuitKeyRule, ThePageScriptsRuleOnEachRow) {
  JSCContext* context = jsc_context_new();
  const std::string rule(quit_key_rule_script());
  // The parentheses make the rule an expression, so evaluating it gives the function itself.
  JSCValue* is_quit = jsc_context_evaluate(context, ("(" + rule + ")").c_str(), -1);
  ASSERT_TRUE(jsc_value_is_function(is_quit));
  for (const Row& row : table()) {
    JSCValue* event = jsc_value_new_object(context, nullptr, nullptr);
    const auto flag = [&](const char* name, bool on) {
      JSCValue* v = jsc_value_new_boolean(context, on);
      jsc_value_object_set_property(event, name, v);
      g_object_unref(v);
    };
    flag("ctrlKey", row.press.ctrl);
    flag("altKey", row.press.alt);
    flag("shiftKey", row.press.shift);
    flag("metaKey", row.press.meta);
    JSCValue* key = jsc_value_new_string(context, row.press.key.c_str());
    JSCValue* code = jsc_value_new_string(context, row.press.code.c_str());
    jsc_value_object_set_property(event, "key", key);
    jsc_value_object_set_property(event, "code", code);
    JSCValue* answer = jsc_value_function_call(is_quit, JSC_TYPE_VALUE, event, G_TYPE_NONE);
    // Converting to a boolean would turn undefined into false and satisfy a "no" row, so the type
    // is checked first.
    ASSERT_TRUE(jsc_value_is_boolean(answer)) << row.name;
    EXPECT_EQ(jsc_value_to_boolean(answer) != FALSE, row.quits) << row.name;
    for (JSCValue* v : {answer, code, key, event}) g_object_unref(v);
  }
  g_object_unref(is_quit);
  g_object_unref(context);
}

}  // namespace
}  // namespace quillstow::app
