// The node tree commands through the real dispatcher: the insert road in qs_invoke judged by jq,
// the sqlite3 shell and the audit file; every move outcome with its exact reply; the children
// order against the shell's; reads and edits with their texts; two moves under one parent at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "command_judges.hpp"
#include "dispatch/notebook_state.hpp"
#include "invoke_session.hpp"
#include "notebook/db.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;
using test::sqlite;

// Builds the arguments of insert_node as JSON text. An empty parent becomes JSON null, not an
// empty string. The name is escaped by json_text, but kind and position are spliced in as they
// are, so position must already be valid JSON.
std::string insert_args(std::string_view kind, const std::string& parent, std::string_view name,
                        std::string_view position = R"({"type":"append"})") {
  return R"({"req":{"kind":")" + std::string(kind) + R"(","parent_id":)" +
         (parent.empty() ? "null" : json_text(parent)) + R"(,"name":)" + json_text(name) + R"(,"position":)" +
         std::string(position) + "}}";
}

// An open notebook in the in-process application, with helpers that insert and move by command.
class TreeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto opened =
        t.call("open_or_create_notebook", R"({"req":{"path":)" + json_text(book.string()) + "}}");
    ASSERT_TRUE(opened.ok) << opened.json;
    // The id is cut out by position: 22 characters of fixed prefix are skipped and the next 36 are
    // the id. This holds only while the reply starts with root_nodes and the first node starts
    // with its id.
    root = opened.json.substr(std::string_view(R"({"root_nodes":[{"id":")").size(), 36);
  }
  // Inserts at the end of the parent and returns the new node's id, which must be the first key of
  // the reply. A refused insert fails the test but does not stop it, and what is returned then is
  // a slice of the error text.
  std::string add(std::string_view kind, const std::string& parent, std::string_view name) {
    const auto r = t.call("insert_node", insert_args(kind, parent, name));
    EXPECT_TRUE(r.ok) << r.json;
    return r.json.substr(std::string_view(R"({"id":")").size(), 36);
  }
  // Returns the reply as raw JSON whatever the outcome: a status object for a moved or rejected
  // node, or a plain string for an error. Callers therefore compare exact text. An empty parent is
  // sent as null, and position must be complete JSON.
  std::string move(const std::string& node, const std::string& parent, const std::string& position) {
    return t
        .call("move_node", R"({"req":{"node_id":)" + json_text(node) + R"(,"new_parent_id":)" +
                               (parent.empty() ? "null" : json_text(parent)) + R"(,"position":)" + position +
                               "}}")
        .json;
  }
  // Reads the notebook's file from outside the application, so it sees only what has been
  // committed. Each row of the answer ends in a newline, which the expected texts include.
  std::string sql(const std::string& q) { return sqlite(book / "notebook.db", q); }
  // A TEMP trigger on the open notebook's connection: before a move of the node named `victim`
  // stores its key, a new row takes that key under the same parent, while `steal_budget` lasts.
  void steal_keys_on_move(const std::string& victim) {
    // Both guards live until the function returns, so the connection stays locked while the
    // function and the trigger are installed on it.
    auto active = t.app().states().get<NotebookHandle>()->lock_active();
    auto guard = db::lock_connection(*active.slot()->database());
    ASSERT_TRUE(guard);
    // SQLite functions belong to one connection, so this one has to be registered on the same
    // handle that will run the trigger.
    ASSERT_EQ(sqlite3_create_function((*guard)->handle(), "steal_allowed", 0, SQLITE_UTF8, nullptr,
                                      [](sqlite3_context* ctx, int, sqlite3_value**) {
                                        // fetch_sub returns the value before the subtraction: a
                                        // budget of 100 answers 1 a hundred times, then 0 while
                                        // the counter goes on below zero.
                                        sqlite3_result_int(ctx, steal_budget.fetch_sub(1) > 0 ? 1 : 0);
                                      },
                                      nullptr, nullptr),
              SQLITE_OK);
    // The victim's name is spliced into the SQL unescaped, so it must hold no single quote.
    // Eighteen random bytes in hex give the thief an id of 36 characters, the same length as a
    // real one.
    ASSERT_TRUE((*guard)->exec(
        "CREATE TEMP TRIGGER thief BEFORE UPDATE OF position ON main.nodes\n"
        "WHEN NEW.name = '" +
        victim +
        "' AND steal_allowed() BEGIN\n"
        "  INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at)\n"
        "  VALUES (lower(hex(randomblob(18))), 'page', NEW.parent_id, 'thief', NEW.position, 1, 1);\n"
        "END"));
  }
  // Static because the callback above is a plain function pointer that captures nothing. All tests
  // of the fixture share it, and at zero or below no key is taken.
  static inline std::atomic<int> steal_budget{0};
  // The children as the shell orders them, and as get_children answers them.
  std::string shell_children(const std::string& parent) {
    return sql("SELECT id FROM nodes WHERE parent_id = '" + parent + "' ORDER BY position");
  }
  std::string command_children(const std::string& parent) {
    const auto r = t.call("get_children", R"({"req":{"parent_id":)" + json_text(parent) + "}}");
    // jq prints one bare id per line, the same shape the sqlite3 shell gives, so the two answers
    // can be compared as text. An empty array gives an empty string.
    return run("jq -r '.[].id'", r.json).out;
  }

  test::TempDir dir;
  fs::path book = dir / "Book.quillstow";
  test::TestApplication t;
  std::string root;
};

TEST(TreeRoad, InsertNodeThroughQsInvoke) {
  test::TempDir dir;
  const fs::path book = dir / "Book.quillstow";
  const fs::path db = book / "notebook.db";
  // env -i starts the program with an empty environment apart from XDG_DATA_HOME, so its data and
  // logs land under the temporary folder, where the audit check at the end looks for them.
  test::InvokeSession s("env -i XDG_DATA_HOME=" + shell_quote((dir / "data").string()) + " " +
                        shell_quote(test::InvokeSession::program()) + " 2>/dev/null");
  const std::string opened =
      s.call("open_or_create_notebook", R"({"req":{"path":)" + json_text(book.string()) + "}}");
  const std::string root = run("jq -j -r '.ok.root_nodes[0].id'", opened).out;
  ASSERT_EQ(root.size(), 36u) << opened;

  const std::string line = s.call("insert_node", insert_args("group", root, "Projects"));
  // keys_unsorted keeps the keys in the order they were sent, so this pins the order of the fields
  // as well as their names.
  EXPECT_EQ(
      jq(".ok | keys_unsorted", line),
      R"(["id","kind","parent_id","name","position","child_count","is_template","is_archived","settings","created_at","updated_at"])")
      << line;
  EXPECT_EQ(
      jq(".ok | [.kind, .parent_id, .name, .position, .child_count, .is_template, .is_archived, .settings]",
         line),
      R"(["group",")" + root + R"(","Projects","80",0,false,false,null])");
  const std::string id = run("jq -j -r '.ok.id'", line).out;
  EXPECT_EQ(sqlite(db, "SELECT kind, parent_id, name, position FROM nodes WHERE id = '" + id + "'"),
            "group|" + root + "|Projects|80\n");

  const std::string page =
      run("jq -j -r '.ok.id'", s.call("insert_node", insert_args("page", id, "Notes"))).out;
  // Taken after the valid inserts (notebook, group and page), so each refused insert below can be
  // shown to have added no row.
  const std::string count = sqlite(db, "SELECT count(*) FROM nodes");
  struct Refused {
    std::string args;
    std::string text;  // the answer's error text begins with it
  };
  // The first four are well-formed requests that break a rule on parents or names; the last two
  // fail while the arguments are being read, and their text names the command.
  const std::vector<Refused> refused{
      {insert_args("page", "", "Loose"), "parent kind violation: kind "},
      {insert_args("group", page, "Inner"), "parent kind violation: kind "},
      {insert_args("page", id, ""), "invalid position: name_empty"},
      {insert_args("page", id, std::string(256, 'n')), "invalid position: name_too_long"},
      {R"({"req":{"kind":"page","parent_id":")" + id + R"(","name":"x"}})",
       "invalid args `req` for command `insert_node`: missing field `position`"},
      {R"({"req":null})", "invalid args `req` for command `insert_node`: invalid type: null"},
  };
  for (const auto& c : refused) {
    const std::string answer = s.call("insert_node", c.args);
    // If an insert were accepted by mistake, .err would be null and jq would print "null", which
    // matches none of the expected beginnings.
    const std::string text = run("jq -j -r '.err'", answer).out;
    EXPECT_EQ(text.substr(0, c.text.size()), c.text) << answer;
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM nodes"), count) << c.args;
  }
  // A tab is no control character the name rule refuses.
  EXPECT_EQ(jq(".ok.name", s.call("insert_node", insert_args("page", id, "a\tb"))), R"("a\tb")");
  // The session ends before the audit log is read, so the lines the program wrote up to then can
  // be counted.
  EXPECT_EQ(s.finish(), 0);
  // The space after the id makes grep match the whole field. The count of one shows that the
  // insert was recorded exactly once; the other inserts carry other ids.
  EXPECT_EQ(
      run("grep -h 'node_inserted' " + shell_quote((dir / "data/com.ferncroft.quillstow/logs").string()) +
          "/audit-*.log | grep -c " + shell_quote("node_id=" + id + " "))
          .out,
      "1\n");
}

// The steps build on each other: the rename to Q and the clearing of the settings decide what the
// clone looks like, and the deletes at the end need the whole tree in place.
TEST_F(TreeCommands, ReadsAndEditsAnswerTheirRepliesAndTexts) {
  const std::string g = add("group", root, "G");
  const std::string p = add("page", g, "P");
  // Reading an unknown id answers null and is no error, while deleting one, further down, is an
  // error.
  EXPECT_EQ(t.call("get_node", R"({"req":{"node_id":"nope"}})").json, "null");
  EXPECT_EQ(jq(".name", t.call("get_node", R"({"req":{"node_id":")" + p + R"("}})").json), R"("P")");
  // Null, a missing key and the positional array form all ask for the top level, which holds only
  // the notebook node.
  for (const std::string args : {R"({"req":{"parent_id":null}})", R"({"req":{}})", R"({"req":[null]})"}) {
    EXPECT_EQ(jq("[.[].id]", t.call("get_children", args).json), "[\"" + root + "\"]") << args;
  }
  EXPECT_EQ(t.call("get_children", R"({"req":{"parent_id":"nope"}})").json, "[]");

  EXPECT_EQ(jq(".name", t.call("rename_node", R"({"req":{"node_id":")" + p + R"(","new_name":"Q"}})").json),
            R"("Q")");
  // Left open on purpose: the caller adds the settings value and the two closing braces.
  const std::string settings_at = R"({"req":{"node_id":")" + p + R"(","settings":)";
  EXPECT_EQ(jq(".settings | length",
               t.call("set_node_settings", settings_at + json_text(std::string(65536, 's')) + "}}").json),
            "65536");
  // One character over the accepted 65536. The target is a group, which may not have settings at
  // all, yet the reply is about the size, so the size is checked before the kind.
  const auto big = t.call("set_node_settings", R"({"req":{"node_id":")" + g + R"(","settings":)" +
                                                   json_text(std::string(65537, 's')) + "}}");
  EXPECT_EQ(big.json, R"("invalid position: node_settings_too_large")");
  // Leaving settings out clears the long value stored above.
  EXPECT_EQ(jq(".settings", t.call("set_node_settings", R"({"req":{"node_id":")" + p + R"("}})").json),
            "null");
  const auto on_group = t.call("set_node_settings", R"({"req":{"node_id":")" + g + R"(","settings":"{}"}})");
  EXPECT_EQ(jq(". | startswith(\"node kind \")", on_group.json), "true") << on_group.json;

  // The raw string needs its own delimiter here, because the name "Q (copy)" contains the
  // character pair that would end a plain one.
  const auto copy = t.call("clone_node", R"({"req":{"node_id":")" + p + R"("}})");
  EXPECT_EQ(jq("[.name, .parent_id, .is_template, .settings]", copy.json),
            R"x(["Q (copy)",")x" + g + R"(",false,null])");
  EXPECT_EQ(t.call("clone_node", R"({"req":{"node_id":")" + root + R"("}})").json,
            R"("cannot clone the root notebook")");

  EXPECT_EQ(t.call("delete_node", R"({"req":{"node_id":")" + g + R"("}})").json, "null");
  // Only the notebook node is left: the page and its copy went with the group.
  EXPECT_EQ(sql("SELECT count(*) FROM nodes"), "1\n");
  const auto gone = t.call("delete_node", R"({"req":{"node_id":")" + g + R"("}})");
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.json.find("node not found: " + g), std::string::npos) << gone.json;
  // Deleting the notebook node answers like any other delete and empties the tree.
  EXPECT_EQ(t.call("delete_node", R"({"req":{"node_id":")" + root + R"("}})").json, "null");
  EXPECT_EQ(sql("SELECT count(*) FROM nodes"), "0\n");
}

TEST(TreeFrame, NoNotebookOpen) {
  test::TestApplication t;
  for (const std::string command : {"get_node", "delete_node", "clone_node"}) {
    EXPECT_EQ(t.call(command, R"({"req":{"node_id":"x"}})").json, R"("no active notebook")") << command;
  }
  EXPECT_EQ(t.call("get_children", R"({"req":{}})").json, R"("no active notebook")");
  EXPECT_EQ(t.call("move_node", R"({"req":["x",null,{"type":"append"}]})").json, R"("no active notebook")");
  // Without req the reply is about the arguments and not about the missing notebook, so the
  // arguments are checked first.
  EXPECT_EQ(t.call("get_node", "{}").json,
            R"("invalid args `req` for command `get_node`: command get_node missing required key req")");
}

// The tree is root with G (holding H and P), Other (holding Q) and Empty. Rejected moves leave it
// as it was, so later steps can rely on the same layout.
TEST_F(TreeCommands, EveryMoveOutcomeHasItsReply) {
  const std::string g = add("group", root, "G");
  const std::string h = add("group", g, "H");
  const std::string p = add("page", g, "P");
  const std::string other = add("group", root, "Other");
  const std::string q = add("page", other, "Q");
  const std::string empty = add("group", root, "Empty");
  // Left open: each expected text adds the inner object and the outer closing brace.
  const std::string rejected = R"({"status":"rejected","rejection":)";
  EXPECT_EQ(move(g, h, R"({"type":"append"})"), rejected + R"({"rejection":"would_create_cycle","source":")" +
                                                    g + R"(","target":")" + h + R"("}})");
  EXPECT_EQ(move(g, g, R"({"type":"append"})"), rejected + R"({"rejection":"would_create_cycle","source":")" +
                                                    g + R"(","target":")" + g + R"("}})");
  EXPECT_EQ(move(p, g, R"({"type":"after","sibling_id":")" + q + R"("})"),
            rejected + R"({"rejection":"invalid_position","reason":"sibling_id_not_under_parent"}})");
  EXPECT_EQ(move(p, "", R"({"type":"append"})"),
            rejected + R"({"rejection":"parent_kind_violation","kind":"page","parent_kind":null}})");
  EXPECT_EQ(move(h, q, R"({"type":"append"})"),
            rejected + R"({"rejection":"parent_kind_violation","kind":"group","parent_kind":"page"}})");
  EXPECT_EQ(move("no-such-node", g, R"({"type":"append"})"),
            rejected + R"({"rejection":"node_not_found","id":"no-such-node"}})");
  // An unknown parent is not a rejection but an error from the database: 787 is SQLite's extended
  // code for a foreign key violation. Only the beginning is compared, and the row must still have
  // its old parent.
  const std::string fk = move(p, "no-such-parent", R"({"type":"append"})");
  EXPECT_EQ(fk.rfind("\"sqlite constraint violation (extended_code=787): ", 0), 0u) << fk;
  EXPECT_EQ(sql("SELECT parent_id FROM nodes WHERE id = '" + p + "'"), g + "\n");

  const std::string moved = move(p, empty, R"({"type":"append"})");
  EXPECT_EQ(jq("keys_unsorted", moved), R"(["status","node"])");
  EXPECT_EQ(jq("[.status, .node.id, .node.parent_id, .node.position]", moved),
            R"(["moved",")" + p + R"(",")" + empty + R"(","80"])");

  // The colliding-insert trigger of the node tests, on the notebook's own connection: while its
  // budget lasts, the key the move tries is taken by a new row inside the move's own statement.
  const std::string victim = add("page", empty, "victim");
  steal_keys_on_move("victim");
  // Far more than the move's attempts can use up, so every key it tries is already taken.
  steal_budget = 100;
  EXPECT_EQ(move(victim, other, R"({"type":"append"})"),
            rejected + R"({"rejection":"position_collision_unresolvable","parent_id":")" + other +
                R"(","attempted_retries":3}})");
  // Shows that the trigger really fired. The next two checks show that the failed move left
  // nothing behind, neither a new parent nor a stolen row.
  EXPECT_LT(steal_budget, 100);
  EXPECT_EQ(sql("SELECT parent_id FROM nodes WHERE id = '" + victim + "'"), empty + "\n");
  EXPECT_EQ(sql("SELECT count(*) FROM nodes WHERE name = 'thief'"), "0\n");
  steal_budget = 0;  // with the keys left alone the same move goes through
  EXPECT_EQ(jq("[.status, .node.parent_id]", move(victim, other, R"({"type":"append"})")),
            R"(["moved",")" + other + R"("])");

  // Moves out of and into an archived branch are errors, not rejections.
  sql("UPDATE nodes SET is_archived = 1 WHERE id = '" + other + "'");
  // Only Other carries the archived flag, not Q itself, so the refusal has to come from looking at
  // Q's ancestors.
  EXPECT_EQ(move(q, g, R"({"type":"append"})"),
            R"("node is in an archived subtree (immutable): )" + q + "\"");
  const std::string into = move(p, other, R"({"type":"append"})");
  EXPECT_EQ(into.rfind("\"node is in an archived subtree (immutable): ", 0), 0u) << into;
}

TEST_F(TreeCommands, DepthLimitOnAChain) {
  // chain[k] lies k levels below the notebook node.
  std::vector<std::string> chain{root};
  // All 63 inserts must succeed, so level 63 is still allowed.
  for (int level = 1; level <= 63; ++level)
    chain.push_back(add("group", chain.back(), "L" + std::to_string(level)));
  const std::string mover = add("page", root, "mover");
  // Under chain[63] the page would sit at level 64 and is refused; under chain[62] it sits at
  // level 63 and goes through.
  EXPECT_EQ(
      move(mover, chain[63], R"({"type":"append"})"),
      R"({"status":"rejected","rejection":{"rejection":"would_exceed_depth_limit","observed_at_depth":64}})");
  EXPECT_EQ(jq("[.status, .node.parent_id]", move(mover, chain[62], R"({"type":"append"})")),
            R"(["moved",")" + chain[62] + R"("])");
}

TEST_F(TreeCommands, ChildrenFollowTheShellsOrderAfterMoves) {
  const std::string g = add("group", root, "G");
  std::vector<std::string> pages;
  for (const char* name : {"a", "b", "c", "d"}) pages.push_back(add("page", g, name));
  const auto after = [](const std::string& s) { return R"({"type":"after","sibling_id":")" + s + R"("})"; };
  const auto before = [](const std::string& s) { return R"({"type":"before","sibling_id":")" + s + R"("})"; };
  EXPECT_EQ(jq(".status", move(pages[0], g, after(pages[3]))), R"("moved")");   // b c d a
  EXPECT_EQ(jq(".status", move(pages[3], g, before(pages[1]))), R"("moved")");  // d b c a
  EXPECT_EQ(jq(".status", move(pages[2], g, after(pages[3]))), R"("moved")");   // d c b a
  EXPECT_EQ(t.call("move_node", R"({"req":[")" + pages[0] + R"(",")" + g + R"(",{"type":"prepend"}]})").ok,
            true);
  // Prepending a to d c b gives a d c b, which is pages 0, 3, 2, 1.
  const std::string expected = pages[0] + "\n" + pages[3] + "\n" + pages[2] + "\n" + pages[1] + "\n";
  EXPECT_EQ(shell_children(g), expected);
  EXPECT_EQ(command_children(g), expected);
  // The array form with a null parent answers like the object form.
  const std::string inner = add("group", g, "Inner");
  EXPECT_EQ(t.call("move_node", R"({"req":[")" + inner + R"(",null,{"type":"prepend"}]})").json,
            move(inner, "", R"({"type":"prepend"})"));
  // The comparison above would also pass if both forms failed in the same wrong way, so the exact
  // reply is pinned here. The move is rejected each time, so it can be repeated.
  EXPECT_EQ(
      move(inner, "", R"({"type":"prepend"})"),
      R"({"status":"rejected","rejection":{"rejection":"parent_kind_violation","kind":"group","parent_kind":null}})");
  EXPECT_EQ(command_children(""), "");  // an empty id names no node
  EXPECT_EQ(run("jq -r '.[].id'", t.call("get_children", "{\"req\":{}}").json).out,
            sql("SELECT id FROM nodes WHERE parent_id IS NULL ORDER BY position"));
}

// Both moves append to an empty parent, so each would pick the same first key if neither saw the
// other's row. Both must succeed with different keys.
TEST_F(TreeCommands, TwoMovesUnderOneParentAtOnce) {
  const std::string g = add("group", root, "G");
  const std::string from = add("group", root, "From");
  const std::string a = add("page", from, "a");
  const std::string b = add("page", from, "b");
  const std::string args_a =
      R"({"req":{"node_id":")" + a + R"(","new_parent_id":")" + g + R"(","position":{"type":"append"}}})";
  const std::string args_b =
      R"({"req":{"node_id":")" + b + R"(","new_parent_id":")" + g + R"(","position":{"type":"append"}}})";
  // start hands back a future, so the second move is sent before the first one's answer is
  // awaited.
  auto first = t.start("move_node", args_a);
  auto second = t.start("move_node", args_b);
  EXPECT_EQ(jq(".status", first.get().json), R"("moved")");
  EXPECT_EQ(jq(".status", second.get().json), R"("moved")");
  const std::string order = shell_children(g);
  // Either move may come first, so both orders are accepted.
  EXPECT_TRUE(order == a + "\n" + b + "\n" || order == b + "\n" + a + "\n") << order;
  EXPECT_EQ(sql("SELECT count(DISTINCT position) FROM nodes WHERE parent_id = '" + g + "'"), "2\n");
}

}  // namespace
}  // namespace quillstow
