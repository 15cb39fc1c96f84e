// The notebook lifecycle commands through the real dispatcher: the open road in qs_invoke judged by
// jq, the sqlite3 shell and flock; the catalog refresh failing for a user who cannot write the
// catalog folder; the storage-folder commands on a fixture folder; and the frame's texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "command_judges.hpp"
#include "invoke_session.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::run;
using test::shell_quote;

// Opens, lists and closes notebooks by two routes, request lines to a qs_invoke child process and
// calls on an in-process test::TestApplication, and compares the JSON answers. Expected values
// often come from jq, sqlite3 or grep run on the files left on disk. Order counts within a test:
// the notebook is opened first, record_shutdown closes it, and the child's audit logs are read
// after finish(). The function here builds the open request the tests share; it sets the path
// between bare quotes before jq reads it, so the path must hold no quote or backslash.
std::string open_args(const fs::path& path) {
  return R"({"req":{"path":)" + jq(".", "\"" + path.string() + "\"") + "}}";
}

// `env -i` empties the environment, so XDG_DATA_HOME is the one variable handed to the child and
// the user's own data folder stays out of the test. The prefix lands between the assignment and
// the program, so it has to be a command that runs the rest of its line, and it must end in a
// space.
std::string invoke_command(const fs::path& data, const std::string& prefix = "") {
  return "env -i XDG_DATA_HOME=" + shell_quote(data.string()) + " " + prefix +
         shell_quote(test::InvokeSession::program()) + " 2>/dev/null";
}

TEST(LifecycleCommands, OpenRoadThroughQsInvoke) {
  test::TempDir dir;
  const fs::path book = dir / "Book.quillstow";
  const fs::path other = dir / "Other.quillstow";
  fs::create_directories(book);
  fs::create_directories(other);
  test::InvokeSession s(invoke_command(dir / "data"));

  const std::string opened = s.call("open_or_create_notebook", open_args(book));
  EXPECT_EQ(jq("[.ok.root_nodes | length, .[0].kind, .[0].name]", opened), R"([1,"notebook","Book"])")
      << opened;
  // jq ends its output with a newline, which the query below cuts off with substr. Had jq printed
  // nothing, size() - 1 would wrap round and substr would return an empty string, so the query
  // finds no row and the check fails without a crash.
  const std::string id = run("jq -r '.ok.root_nodes[0].id'", opened).out;
  EXPECT_EQ(run("sqlite3 " + shell_quote((book / "notebook.db").string()) +
                " \"SELECT kind FROM nodes WHERE id = '" + id.substr(0, id.size() - 1) +
                "' AND parent_id IS NULL\"")
                .out,
            "notebook\n");
  // Replies carry a running id from 0. The open took 0, so this is 1, and a call added anywhere
  // above shifts the ids expected in the rest of the test.
  EXPECT_EQ(s.call("is_notebook_open"), R"({"id":1,"ok":true})");
  const std::string catalog = s.call("get_notebook_catalog");
  EXPECT_EQ(jq(".ok.entries | [length, .[0].path, .[0].title, .[0].truncated, (.[0] | has(\"is_archived\"))]",
               catalog),
            "[1," + jq(".", "\"" + book.string() + "\"") + ",\"Book\",false,false]")
      << catalog;
  // keys_unsorted keeps the order in which the members were written, where plain `keys` would sort
  // them, so this pins the order as well as the names.
  EXPECT_EQ(jq(".ok.entries[0] | keys_unsorted", catalog),
            R"(["notebook_id","path","title","last_seen","truncated","pages"])");
  // The reply is the stored catalog record, member for member.
  std::string stored =
      run("jq -c .payload " + shell_quote((dir / "data").string()) + "/*/quillstow/notebook-catalog.json")
          .out;
  // The newline after jq's output would land in the middle of the expected reply. The empty check
  // comes first because back() on an empty string is undefined.
  if (!stored.empty() && stored.back() == '\n') stored.pop_back();
  EXPECT_EQ(catalog, R"({"id":2,"ok":)" + stored + "}");

  // Other.quillstow exists as a bare folder that was never made a notebook. open_notebook refuses
  // it where open_or_create_notebook would have filled it, and the next call shows that the failed
  // open left Book open.
  EXPECT_EQ(s.call("open_notebook", open_args(other)), R"({"id":3,"err":"notebook_not_found"})");
  EXPECT_EQ(s.call("is_notebook_open"), R"({"id":4,"ok":true})");
  const std::string shutdown = R"({"req":{"flush_ok":true,"failed_stores":2,"timed_out":false}})";
  EXPECT_EQ(s.call("record_shutdown", shutdown), R"({"id":5,"ok":true})");
  // The first record closes the notebook and answers true. The same request again finds nothing to
  // close and answers false, but it still writes its audit line, the one with had_active=false
  // below.
  EXPECT_EQ(s.call("record_shutdown", shutdown), R"({"id":6,"ok":false})");
  EXPECT_EQ(s.call("is_notebook_open"), R"({"id":7,"ok":false})");
  // The harness still runs: the bundle's lock is free.
  EXPECT_EQ(run("flock -n " + shell_quote((book / ".quillstow.lock").string()) + " echo free").out, "free\n");
  // The child is ended before its log is read, so both shutdown lines belong to a finished run.
  EXPECT_EQ(s.finish(), 0);
  const auto events =
      run("grep -h app_shutdown " + shell_quote((dir / "data/com.ferncroft.quillstow/logs").string()) +
          "/audit-*.log | sed 's/.*fields=//'");
  EXPECT_EQ(events.out,
            "flush_ok=true failed_stores=2 timed_out=false had_active=true\n"
            "flush_ok=true failed_stores=2 timed_out=false had_active=false\n");
}

TEST(LifecycleCommands, CatalogRefreshFailureIsRecordedAndTheOpenStillAnswers) {
  test::TempDir dir;
  const fs::path book = dir / "Mine.quillstow";
  const fs::path data = dir / "data";
  fs::create_directories(book);
  // Made beforehand so that it can belong to another user. Left out, the child would be free to
  // create the folder itself and the refresh would have no reason to fail.
  const fs::path catalog_folder = data / "com.ferncroft.quillstow/quillstow";
  fs::create_directories(catalog_folder);
  // The recursive chown must come first, since it would otherwise take the catalog folder back
  // from root. With mode 0755 user 65534 may enter and read that folder but not write to it, while
  // the notebook and the logs stay writable. Changing owners needs root, so the test does too.
  run("chown -R 65534:65534 " + shell_quote(dir.path().string()) + " && chown 0:0 " +
      shell_quote(catalog_folder.string()) + " && chmod 0755 " + shell_quote(catalog_folder.string()));
  ::chmod(dir.path().c_str(), 0755);
  // setpriv drops to user 65534 before the program starts. Clearing the groups keeps an inherited
  // group from granting the write that has to fail.
  test::InvokeSession s(invoke_command(data, "setpriv --reuid=65534 --regid=65534 --clear-groups "));
  const std::string opened = s.call("open_or_create_notebook", open_args(book));
  EXPECT_EQ(jq(".ok.root_nodes | length", opened), "1") << opened;
  // With no catalog stored, the answer is an empty list and not an error.
  EXPECT_EQ(s.call("get_notebook_catalog"), R"({"id":1,"ok":{"entries":[]}})");
  EXPECT_EQ(s.finish(), 0);
  // sed drops the first word of the line and the blanks after it. The whole output is compared, so
  // the failure must be logged exactly once and with empty fields, which keeps the path out of the
  // log.
  EXPECT_EQ(
      run("grep -h 'notebook_catalog' " + shell_quote((data / "com.ferncroft.quillstow/logs").string()) +
          "/audit-*.log | sed 's/^[^ ]* *//'")
          .out,
      "WARN quillstow.bundle_lifecycle_failed: op=\"notebook_catalog.refresh_failed\" fields=\n");
}

// A folder holding two notebooks in mixed case, one without `format.json`, a text file and a link
// to a notebook.
class StorageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"B.quillstow", "a.QuillStow"}) {
      const auto r = t.call("open_or_create_notebook", open_args(dir / name));
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
      // half-built folder.
      ASSERT_TRUE(r.ok) << r.json;
    }
    // Closes the notebook opened last, so the tests look at the folder with no notebook open.
    t.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})");
    fs::create_directories(dir / "c.quillstow");
    test::write_file(dir / "d.txt", "x");
    // The target is a complete notebook, so the listing can leave this entry out only because it
    // is a link.
    fs::create_directory_symlink(dir / "B.quillstow", dir / "e.quillstow");
  }
  // Members are destroyed in reverse order, so the application goes before the folder its
  // notebooks lie in.
  test::TempDir dir;
  test::TestApplication t;
};

TEST_F(StorageFolder, ListsTheNotebooksByLowerCaseName) {
  const auto r =
      t.call("list_notebooks_in_root", R"({"root":)" + jq(".", "\"" + dir.path().string() + "\"") + "}");
  ASSERT_TRUE(r.ok) << r.json;
  // Plain byte order would put B (66) before a (97); comparing in lower case puts a first. The
  // folder without format.json, the text file and the link must all be missing.
  EXPECT_EQ(jq("[.[] | .name]", r.json), R"(["a","B"])");
  // The name loses its suffix, but the path keeps the spelling on disk, here .QuillStow.
  EXPECT_EQ(jq("[.[] | .path] == [\"" + (dir / "a.QuillStow").string() + "\",\"" +
                   (dir / "B.quillstow").string() + "\"]",
               r.json),
            "true");
  EXPECT_EQ(jq(".[0] | keys_unsorted", r.json), R"(["name","path","notebook_id"])");
  EXPECT_EQ(jq(".[0].notebook_id", r.json),
            jq(".notebook_id", test::read_file(dir / "a.QuillStow/format.json")));
}

TEST_F(StorageFolder, RejectionWordsOfRootAndName) {
  const std::string d = dir.path().string();
  struct Case {
    std::string command;
    std::string root;
    std::string name;
    std::string text;
  };
  // Many of these roots do not exist, yet they are refused for their text, so the text is checked
  // before the disk is touched; d + "/missing" passes the text checks and fails at canonicalizing.
  // The long roots are 4097 characters with their slash, and the blank name is trimmed to nothing
  // before it is judged. The "\x01" literal is split from "b" because b is a hex digit and would
  // be read as part of the escape.
  const std::vector<Case> cases{
      {"list_notebooks_in_root", "notes", "", "container_root rejected: relative_path"},
      {"list_notebooks_in_root", "/a/../b", "", "container_root rejected: dot_dot_segment"},
      {"list_notebooks_in_root", "/a/./b", "", "container_root rejected: dot_segment"},
      {"list_notebooks_in_root",
       "/a\x01"
       "b",
       "", "container_root rejected: control_char"},
      {"list_notebooks_in_root", "/" + std::string(4096, 'x'), "",
       "container_root rejected: length_exceeded"},
      {"list_notebooks_in_root", "", "", "container_root rejected: empty_path"},
      {"resolve_new_notebook_path", "notes", "Trip", "container_root rejected: relative_path"},
      {"resolve_new_notebook_path", d + "/../x", "Trip", "container_root rejected: dot_dot_segment"},
      {"resolve_new_notebook_path", d + "/./x", "Trip", "container_root rejected: dot_segment"},
      {"resolve_new_notebook_path", d + "/\x1f", "Trip", "container_root rejected: control_char"},
      {"resolve_new_notebook_path", "/" + std::string(4096, 'x'), "Trip",
       "container_root rejected: length_exceeded"},
      {"resolve_new_notebook_path", d + "/missing", "Trip", "container_root rejected: canonicalize_failed"},
      {"resolve_new_notebook_path", d, ".hidden", "notebook_name rejected: leading_dot"},
      {"resolve_new_notebook_path", d, "a/b", "notebook_name rejected: separator"},
      {"resolve_new_notebook_path", d, "a\\b", "notebook_name rejected: separator"},
      {"resolve_new_notebook_path", d, "a\tb", "notebook_name rejected: control_char"},
      {"resolve_new_notebook_path", d, std::string(121, 'n'), "notebook_name rejected: too_long"},
      {"resolve_new_notebook_path", d, "   ", "notebook_name rejected: empty_name"},
  };
  for (const auto& c : cases) {
    // The writer escapes the control characters and the backslash in these rows, so they reach the
    // command as data instead of breaking the JSON.
    json::Writer args;
    args.begin_object();
    args.key("root");
    args.string(c.root);
    if (c.command == "resolve_new_notebook_path") {
      args.key("name");
      args.string(c.name);
    }
    args.end_object();
    const auto r = t.call(c.command, args.take());
    if (c.text.empty()) {
      EXPECT_TRUE(r.ok) << r.json;
      continue;
    }
    // The root is cut to 40 characters so that a failing 4097-character row stays readable.
    EXPECT_FALSE(r.ok) << c.command << " " << c.root.substr(0, 40);
    EXPECT_EQ(r.json, jq(".", "\"" + c.text + "\""))
        << c.command << " " << c.root.substr(0, 40) << " " << c.name;
  }
  // The trailing slash on the root and the blanks around the name both vanish: the answer is the
  // canonical folder plus "/Trip.quillstow".
  const auto trip = t.call("resolve_new_notebook_path",
                           R"({"root":)" + jq(".", "\"" + d + "/\"") + R"(,"name":"  Trip  "})");
  EXPECT_EQ(trip.json, jq(".", "\"" + fs::canonical(dir.path()).string() + "/Trip.quillstow\""));
}

TEST(LifecycleFrame, TextsOfTheFrame) {
  test::TempDir dir;
  test::TestApplication t;
  struct Case {
    std::string command;
    std::string args;  // "bytes" sends a bytes body
    bool ok;
    std::string answer;
  };
  const std::string open_missing =
      "\"invalid args `req` for command `open_notebook`: command open_notebook missing required key req\"";
  // An object without req, null and an array all count as a missing key, while {"req":null} has
  // the key and fails later, on its type. Commands that take no arguments accept any body, even
  // bytes.
  const std::vector<Case> cases{
      {"open_notebook", "{}", false, open_missing},
      {"open_notebook", "null", false, open_missing},
      {"open_notebook", "[]", false, open_missing},
      {"open_notebook", "bytes", false,
       "\"invalid args `req` for command `open_notebook`: command open_notebook expected a value for key req "
       "but the "
       "IPC call used a bytes payload\""},
      {"open_notebook", R"({"req":null})", false,
       "\"invalid args `req` for command `open_notebook`: invalid type: null, expected struct "
       "OpenNotebookRequest\""},
      {"list_notebooks_in_root", R"({"root":5})", false,
       "\"invalid args `root` for command `list_notebooks_in_root`: invalid type: integer `5`, expected a "
       "string\""},
      {"get_notebook_storage_root", R"({"anything":[1,2]})", true, "null"},
      {"get_notebook_storage_root", "bytes", true, "null"},
      {"is_notebook_open", "[1]", true, "false"},
      {"is_notebook_open", "bytes", true, "false"},
      {"get_app_settings", "\"x\"", true, ""},
      {"get_app_settings", "bytes", true, ""},
      {"get_notebook_catalog", "null", true, R"({"entries":[]})"},
  };
  for (const auto& c : cases) {
    const auto r = c.args == "bytes" ? t.call_bytes(c.command, {1, 2}) : t.call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args << " " << r.json;
    // An empty answer in the table means that success alone is checked, as for get_app_settings,
    // whose reply is not spelled out here.
    if (!c.answer.empty()) {
      EXPECT_EQ(r.json, c.answer) << c.command << " " << c.args;
    }
  }
  // Without a data folder.
  t.app().set_app_data_dir(std::nullopt);
  // The table above got an empty catalog from the same command, so the data folder has to be
  // removed after that loop and not before it.
  for (const char* command : {"get_notebook_catalog", "get_app_settings"}) {
    EXPECT_EQ(t.call(command).json, "\"unknown path\"") << command;
  }
  EXPECT_EQ(t.call("set_app_settings", R"({"req":{"settings":{"theme":"x","recent_bundle_paths":[]}}})").json,
            "\"unknown path\"");
  // Opening still works, and its refresh is skipped silently.
  audit::CapturingSubscriber captured;
  // The subscriber is created just before this call, so the events checked below start with this
  // open.
  const auto opened = t.call("open_or_create_notebook", open_args(dir / "N.quillstow"));
  EXPECT_TRUE(opened.ok) << opened.json;
  for (const auto& e : captured.events()) EXPECT_NE(e.field("op"), "notebook_catalog.refresh_failed");
}

}  // namespace
}  // namespace quillstow
