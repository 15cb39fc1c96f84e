// The shell core out of process: qs_invoke runs `app::run`, setup, the channel, the dispatcher and
// the tasks; jq judges each answer line, and the audit day file is read back with grep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "json/writer.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::run;
using test::shell_quote;

// QS_BINARY_DIR has to be set, since the result of getenv goes straight into a string.
std::string invoke_program() {
  return std::string(std::getenv("QS_BINARY_DIR")) + "/tests/support/qs_invoke";
}

// One request line: {"id":n,"cmd":name,"args":<args text>}.
std::string line(int id, std::string_view cmd, std::string_view args = "{}") {
  // Only the id and the name are encoded. The closing brace is taken off and `args` is added
  // exactly as given, so a test can send a repeated key, an array or a bare string. The final
  // newline ends the request, because the harness reads line by line.
  json::Writer out;
  out.begin_object();
  out.key("id");
  out.integer(id);
  out.key("cmd");
  out.string(cmd);
  out.end_object();
  std::string text = out.take();
  text.pop_back();
  return text + ",\"args\":" + std::string(args) + "}\n";
}

class Invoke : public ::testing::Test {
 protected:
  // Runs qs_invoke under `env -i` with a data folder in the scratch folder, pipes its answers
  // through `jq -c <filter>` and returns what jq printed.
  test::CommandResult invoke(const std::string& input, const std::string& filter,
                             const std::string& extra = "") {
    // Standard error goes to a file, so jq sees nothing but answer lines. `extra` stands between
    // the variables and the program, where env takes further variables. The exit status is that of
    // jq, the last command of the pipe, not that of qs_invoke.
    const std::string cmd = "env -i XDG_DATA_HOME=" + shell_quote(data_.string()) + " " + extra + " " +
                            shell_quote(invoke_program()) + " 2>" + shell_quote((dir_ / "stderr").string()) +
                            " | jq -c " + shell_quote(filter);
    return run(cmd, input);
  }
  test::TempDir dir_;
  // Uses `dir_`, so it must be declared after it.
  std::filesystem::path data_ = dir_ / "data";
};

TEST_F(Invoke, NearMissNamesAreNotFoundWithTheNameAsSent) {
  // Each name misses a real one narrowly or has an odd form: cut short, made plural, a trailing
  // space, a capital, empty, overlong, or an underscore where a plugin command has a colon.
  const std::vector<std::string> names{"get_nod", "get_nodes",          "get_node ", "Get_node",
                                       "",        std::string(35, 'a'), "add_ic",    "plugin_dialog|open"};
  std::string input;
  // The id is the index of the name, which lets the filter below pick the expected text for each
  // answer.
  for (std::size_t i = 0; i < names.size(); ++i) input += line(static_cast<int>(i), names[i]);
  // jq checks each line against the name of its id.
  json::Writer expected;
  expected.begin_array();
  for (const auto& n : names) expected.string("Command " + n + " not found");
  expected.end_array();
  // The expected texts become a jq array literal, so one filter serves all lines and prints true
  // or false for each.
  const auto r = invoke(input, "(" + expected.take() + ")[.id] == .err");
  EXPECT_EQ(r.exit_code, 0);
  std::string all_true;
  // One true is required per name, so an answer that never came fails the test as well.
  for (std::size_t i = 0; i < names.size(); ++i) all_true += "true\n";
  EXPECT_EQ(r.out, all_true);
}

// Goes through the command table itself, so a command added there is covered without a change
// here.
TEST_F(Invoke, EveryTaskAnswersItsFirstArgumentErrorOrRunsPast) {
  // A picker that runs past its arguments asks for a file: it is answered as cancelled.
  std::string input = "{\"ctl\":\"dialog\",\"answer\":null}\n";
  json::Writer expected;
  expected.begin_array();
  int id = 0;
  for (const auto& row : commands::command_table()) {
    input += line(id++, row.name);
    std::string first;
    // Finds the first argument that is read from the payload under a key. Shared state, the
    // application and destination_path are passed over, since with empty args they do not cause
    // the missing key error. Only the first one counts, because the command answers with the first
    // error it meets.
    for (auto a : row.frame.takes) {
      if (!commands::is_state(a) && a != commands::Arg::app && a != commands::Arg::destination_path) {
        first = std::string(commands::key_of(a));
        break;
      }
    }
    const std::string name(row.name);
    // Its error is an object, not a string, so it needs its own expected value.
    if (name == "backup_staleness") {
      // Reads no required key, and needs an open notebook.
      expected.begin_object();
      expected.key("step");
      expected.string("no_active_notebook");
      expected.key("message");
      expected.string("no active notebook");
      expected.key("locked_reason");
      expected.null();
      expected.end_object();
    } else if (first.empty()) {
      // jq reads a missing `err` as null, so this matches an answer that has only `ok`.
      expected.null();  // a command without a required key answers, without an error
    } else {
      expected.string("invalid args `" + first + "` for command `" + name + "`: command " + name +
                      " missing required key " + first);
    }
  }
  expected.end_array();
  // Prints only the answers that differ from the expected value. Empty output would also result
  // from no answers at all, which is why the ids are checked in a second run.
  const auto r = invoke(input, "select((" + expected.take() + ")[.id] != .err)");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");  // no line differs
  // And every line came back, in input order.
  const auto ids = invoke(input, ".id");
  std::string want;
  for (int i = 0; i < id; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(ids.out, want);
}

TEST_F(Invoke, PayloadFormsAndQuitGate) {
  // One text serves four payloads: an object without the key, an array, null and a string are all
  // treated as lacking `req`.
  const std::string missing =
      "invalid args `req` for command `get_node`: command get_node missing required key req";
  // The requests from id 5 on go to commands that read no argument. They must answer normally
  // whatever the payload is, even with bytes or with no `args` at all.
  std::string input = line(0, "get_node", "{}") + line(1, "get_node", "[]") + line(2, "get_node", "null") +
                      line(3, "get_node", "\"x\"") + "{\"id\":4,\"cmd\":\"get_node\",\"bytes\":\"AAEC\"}\n" +
                      line(5, "quit_gate_refused") + line(6, "quit_gate_refused", "\"anything\"") +
                      "{\"id\":7,\"cmd\":\"quit_gate_refused\"}\n" + line(8, "is_notebook_open", "[1,2]") +
                      "{\"id\":9,\"cmd\":\"is_notebook_open\",\"bytes\":\"\"}\n";
  // jq's // takes the right side when the left is null or missing, so an answer without an error
  // prints its `ok`, including when that is null or false.
  const auto r = invoke(input, ".err // .ok");
  EXPECT_EQ(r.out,
            "\"" + missing + "\"\n\"" + missing + "\"\n\"" + missing + "\"\n\"" + missing +
                "\"\n\"invalid args `req` for command `get_node`: command get_node expected a value for key "
                "req but the IPC call used a bytes payload\"\n"
                "null\nnull\nnull\n"
                "false\nfalse\n");
}

TEST_F(Invoke, DecodedReqPayloadCasesOfWiredCommands) {
  // `req` null, the array form one short and one long, extra keys, and `req` twice (the later wins
  // at the earlier place).
  const std::string input =
      line(0, "health_check", R"({"req":null})") + line(1, "record_shutdown", R"({"req":[true,0]})") +
      line(2, "record_shutdown", R"({"req":[true,0,false,1]})") + line(3, "health_check", R"({"req":[]})") +
      line(4, "health_check", R"({"req":["m","n"]})") + line(5, "health_check", R"({"req":["m"]})") +
      line(6, "health_check", R"({"other":2,"req":{"message":"m","x":[1]},"more":null})") +
      line(7, "health_check", R"({"req":{"message":"first"},"x":1,"req":{"message":"second"}})") +
      line(8, "health_check", R"({"req":{"message":"first"},"req":null})") +
      line(9, "record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":-1,"timed_out":false}})");
  const auto r = invoke(input, ".err // .ok");
  // The lines follow the ids. A single-element array is accepted in place of the object (5), and
  // unknown keys are ignored both beside and inside `req` (6). The later `req` replaces the
  // earlier one even when it is null, so 8 fails although its first value was valid. A negative
  // count is refused with the type it should have had (9).
  EXPECT_EQ(
      r.out,
      "\"invalid args `req` for command `health_check`: invalid type: null, expected struct "
      "HealthCheckRequest\"\n"
      "\"invalid args `req` for command `record_shutdown`: invalid length 2, expected struct "
      "RecordShutdownRequest "
      "with 3 elements\"\n"
      "\"invalid args `req` for command `record_shutdown`: invalid length 4, expected fewer elements in "
      "array\"\n"
      "\"invalid args `req` for command `health_check`: invalid length 0, expected struct HealthCheckRequest "
      "with 1 "
      "element\"\n"
      "\"invalid args `req` for command `health_check`: invalid length 2, expected fewer elements in "
      "array\"\n"
      "{\"status\":\"ok\",\"echo\":\"echo: m\"}\n"
      "{\"status\":\"ok\",\"echo\":\"echo: m\"}\n"
      "{\"status\":\"ok\",\"echo\":\"echo: second\"}\n"
      "\"invalid args `req` for command `health_check`: invalid type: null, expected struct "
      "HealthCheckRequest\"\n"
      "\"invalid args `req` for command `record_shutdown`: invalid value: integer `-1`, expected u32\"\n");
}

TEST_F(Invoke, PluginCommandsArePermittedOnlyAsGranted) {
  std::string input;
  // Commands of real plugins that were not granted and a plugin that does not exist get the same
  // refusal, so the answer does not tell them apart.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:dialog|confirm", "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:nosuch|x", "Command plugin:nosuch|x not allowed by ACL"},
  };
  int id = 0;
  for (const auto& c : cases) input += line(id++, c.first);
  // The granted commands come after the refused ones. A listener gets a number as its answer, here
  // 1.
  input += line(id++, "plugin:event|listen", R"({"event":"drag-drop","handler":1})");
  // The dialog stays open until the control line after it supplies the answer, so each picker
  // request must be followed by its own dialog line. Control lines print no answer, which is why
  // they take up no id.
  input += line(id++, "plugin:dialog|open", R"({"directory":true})");
  input += "{\"ctl\":\"dialog\",\"answer\":\"/picked \\\"dir\\\"\"}\n";
  input += line(id++, "plugin:dialog|save", R"({"title":"t"})");
  input += "{\"ctl\":\"dialog\",\"answer\":null}\n";
  const auto r = invoke(input, ".err // .ok");
  std::string want;
  for (const auto& c : cases) want += "\"" + c.second + "\"\n";
  // The last null is the save dialog that was cancelled: a success without a path, not an error.
  want += "1\n\"/picked \\\"dir\\\"\"\nnull\n";
  EXPECT_EQ(r.out, want);
}

// Setup under a bare environment: the one line on standard error, byte for byte.
struct SetupCase {
  // Names the case in a failure message.
  const char* what;
  std::string env;  // besides what the case needs
  std::string extra_args;
  std::string expected_line;  // with "{DIR}" for the scratch folder
};

// Shows the order in which the data folder is sought: XDG_DATA_HOME if it is absolute, then HOME,
// then the home folder of the user database, and in the end standard error alone.
TEST(InvokeSetup, StandardErrorLineForEachEnvironment) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "dbhome");
  // The default data folder below HOME, expected whenever XDG_DATA_HOME cannot be used.
  const std::string logs_home = d + "/home/.local/share/com.ferncroft.quillstow/logs";
  const std::string none = "[quillstow] audit trail: stderr only \u2014 no writable app data directory\n";
  // A relative and an empty XDG_DATA_HOME are both passed over in favour of HOME. The fourth case
  // sets neither variable, so the home folder can come only from the option. In the last one HOME
  // is empty and no option is given, which leaves nothing to use.
  const std::vector<SetupCase> cases{
      {"absolute", "XDG_DATA_HOME=" + d + "/x", "",
       "[quillstow] audit trail: " + d + "/x/com.ferncroft.quillstow/logs (kept 30 days)\n"},
      {"relative", "XDG_DATA_HOME=data HOME=" + d + "/home", "",
       "[quillstow] audit trail: " + logs_home + " (kept 30 days)\n"},
      {"empty", "XDG_DATA_HOME= HOME=" + d + "/home", "",
       "[quillstow] audit trail: " + logs_home + " (kept 30 days)\n"},
      {"user database", "", "--user-db-home " + d + "/dbhome",
       "[quillstow] audit trail: " + d +
           "/dbhome/.local/share/com.ferncroft.quillstow/logs (kept 30 days)\n"},
      {"nothing usable", "XDG_DATA_HOME=rel HOME=", "", none},
  };
  for (const auto& c : cases) {
    // The environment text is left unquoted so that the shell splits it into separate assignments.
    // The order of the redirections matters: standard error first takes over the captured output,
    // and then standard output is dropped. The other way round, both would be lost.
    const auto r = run("env -i " + c.env + " " + shell_quote(invoke_program()) + " " + c.extra_args +
                       " 2>&1 >/dev/null");
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.out, c.expected_line) << c.what;
  }
}

TEST(InvokeSetup, UnwritableLogsFolderFallsBackToStandardError) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0555);
  // Runs as an unprivileged user and group, because root may write into a folder of mode 0555 and
  // would never reach the fallback.
  const auto r = run("env -i XDG_DATA_HOME=" + (dir / "ro").string() +
                     " setpriv --reuid=65534 --regid=65534 --clear-groups " + shell_quote(invoke_program()) +
                     " 2>&1 >/dev/null </dev/null");
  EXPECT_EQ(r.out, "[quillstow] audit trail: stderr only \u2014 no writable app data directory\n");
}

TEST(InvokeSetup, TwoStartsAppendToOneDayFile) {
  test::TempDir dir;
  // A drop of a missing file writes one failure event per start.
  const std::string drop = "{\"ctl\":\"drop\",\"paths\":[\"" + (dir / "missing").string() + "\"]}\n";
  // The same input goes to two separate processes, so the second one finds the day file of the
  // first.
  for (int i = 0; i < 2; ++i) {
    run("env -i XDG_DATA_HOME=" + dir.path().string() + " " + shell_quote(invoke_program()) + " 2>/dev/null",
        drop);
  }
  // The count of 2 shows that the second start did not overwrite the first event, and the 1 that
  // it did not begin another file.
  const auto r = run("cat " + shell_quote((dir / "com.ferncroft.quillstow/logs").string()) +
                     "/audit-*.log | grep -c drop_allow_list_canonicalize_failed; ls " +
                     shell_quote((dir / "com.ferncroft.quillstow/logs").string()) + " | wc -l");
  EXPECT_EQ(r.out, "2\n1\n");
}

TEST(InvokeRun, ContextFailureExits101WithItsLineAndTheContextStackIsLarge) {
  test::TempDir dir;
  const std::string env = "env -i XDG_DATA_HOME=" + dir.path().string() + " ";
  // The status is printed by the shell, since the result of the whole command line would be that
  // of echo.
  const auto failed =
      run(env + shell_quote(invoke_program()) + " --fail-context 'no tables' 2>&1 </dev/null; echo rc=$?");
  EXPECT_EQ(failed.out,
            "[quillstow] the generated application context failed during creation: no tables\nrc=101\n");
  // sed prints only the figure from the matching line, so other lines on standard error do not
  // disturb the conversion below.
  const auto stack =
      run(env + shell_quote(invoke_program()) +
          " --report-context-stack 2>&1 >/dev/null </dev/null | sed -n 's/^context stack: //p'");
  // 8388608 bytes are 8 MiB, that is 8 * 1024 * 1024.
  EXPECT_GE(std::stoull(stack.out), 8388608u);
}

// The script holds the program's input open on descriptor 3, asks it to exit and waits up to 2000
// times 0.01 seconds, about 20 seconds, for the answer with the id x. Only then does it try the
// lock, so success means the exit itself released the bundle and not the end of the process.
TEST(InvokeRun, ExitEventRecordsTheShutdownOnceAndReleasesTheBundle) {
  test::TempDir dir;
  const std::string bundle = (dir / "Book.quillstow").string();
  const std::string logs = (dir / "data/com.ferncroft.quillstow/logs").string();
  // The harness stays alive after the exit line until its input closes: flock runs meanwhile.
  const std::string script = "exec 3> >(env -i XDG_DATA_HOME=" + (dir / "data").string() + " " +
                             shell_quote(invoke_program()) + " --open " + shell_quote(bundle) + " >" +
                             shell_quote((dir / "out").string()) + " 2>/dev/null)\n" +
                             "echo '{\"ctl\":\"exit\",\"id\":\"x\"}' >&3\n"
                             "for i in $(seq 1 2000); do grep -q x " +
                             shell_quote((dir / "out").string()) +
                             " 2>/dev/null && break; sleep 0.01; done\n"
                             "flock -n " +
                             shell_quote(bundle + "/.quillstow.lock") +
                             " true && echo locked-ok\n"
                             "exec 3>&-\n";
  // bash is named outright, because the process substitution in the script is not part of a plain
  // POSIX shell.
  const auto r = run("bash -c " + shell_quote(script));
  EXPECT_EQ(r.out, "locked-ok\n");
  const auto events = run("grep -h app_shutdown " + shell_quote(logs) + "/audit-*.log");
  // grep prints one line per event. The exit request and the later end of the input must together
  // leave just one.
  EXPECT_EQ(std::count(events.out.begin(), events.out.end(), '\n'), 1) << events.out;
  // No request in this run reported a flush, so the event must not claim one: flush_ok is false
  // and timed_out is true, while had_active notes the open notebook.
  for (const char* field : {"flush_ok=false", "failed_stores=0", "timed_out=true", "had_active=true"}) {
    EXPECT_NE(events.out.find(field), std::string::npos) << field << " in " << events.out;
  }
}

// The engine can stop the whole program with an abort (a page process that ends before it reported
// its id): a save already answered is in notebook.db, read back by the sqlite3 shell, the bundle's
// lock went with the process, and the next start opens the notebook with the saved text.
TEST(InvokeRun, AnAbortRightAfterAnAnsweredSaveKeepsTheSaveAndFreesTheBundle) {
  test::TempDir dir;
  const std::string bundle = (dir / "Book.quillstow").string();
  // Used twice in the script: as the coprocess that is aborted and as the later start that reads
  // the text back. Both must name the same data folder and bundle.
  const std::string program = "env -i XDG_DATA_HOME=" + (dir / "data").string() + " " +
                              shell_quote(invoke_program()) + " --open " + shell_quote(bundle) +
                              " 2>/dev/null";
  // The backslashes are meant to stay in the text: the document is sent as a JSON string inside
  // the request, so its quotes must already be escaped when it is spliced in.
  const std::string doc =
      R"({\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"kept\"}]}]})";
  // Each request waits for its answer line (`ask` prints what the jq filter takes from it); the
  // abort comes right after the save's answer.
  const std::string script =
      "set -e\ncoproc Q { exec " + program +
      "; }\n"
      "ask() { printf '%s\\n' \"$1\" >&\"${Q[1]}\"; read -r answer <&\"${Q[0]}\"; jq -er \"$2\" "
      "<<<\"$answer\"; }\n"
      "root=$(ask '{\"id\":1,\"cmd\":\"get_children\",\"args\":{\"req\":{\"parent_id\":null}}}' "
      "'.ok[0].id')\n"
      "page=$(ask "
      "'{\"id\":2,\"cmd\":\"insert_node\",\"args\":{\"req\":{\"kind\":\"page\",\"parent_id\":\"'$root'\","
      "\"name\":\"P\",\"position\":{\"type\":\"append\"}}}}' '.ok.id')\n"
      "text=$(ask "
      "'{\"id\":3,\"cmd\":\"create_rich_text_instance\",\"args\":{\"req\":{\"page_id\":\"'$page'\","
      "\"x\":0,\"y\":0,\"width\":100,\"height\":100,\"z_index\":0,\"settings\":\"{}\"}}}' '.ok.id')\n"
      "ask '{\"id\":4,\"cmd\":\"set_rich_text_instance_doc\",\"args\":{\"req\":{\"instance_id\":\"'$text'\","
      "\"data\":\"" +
      doc +
      "\"}}}' 'has(\"ok\")' >/dev/null\n"
      "kill -ABRT $Q_PID\nset +e\nwait $Q_PID\necho \"status $?\"\n"
      "sqlite3 -readonly " +
      shell_quote(bundle + "/notebook.db") +
      " \"SELECT json_extract(data, '$.content[0].content[0].text') FROM rich_text_instances WHERE "
      "instance_id = '$text'\"\n"
      "flock -n " +
      shell_quote(bundle + "/.quillstow.lock") +
      " echo lock-free\n"
      "printf '%s\\n' "
      "'{\"id\":5,\"cmd\":\"get_rich_text_instance\",\"args\":{\"req\":{\"instance_id\":\"'$text'\"}}}'"
      " | " +
      program + " | jq -r '.ok.data | fromjson | .content[0].content[0].text'\n";
  // The script needs bash for its coprocess. There `exec` replaces the subshell, so Q_PID is the
  // program itself and the abort hits it directly. set -e stops the script when a request gets no
  // usable answer, and it is switched off before `wait`, which returns the status of the aborted
  // program.
  const auto r = run("bash -c " + shell_quote(script));
  // 134 is 128 plus 6, the number of SIGABRT. The first "kept" is read from the database while no
  // program runs, the second through the next start.
  EXPECT_EQ(r.out, "status 134\nkept\nlock-free\nkept\n");
}

TEST(InvokeRun, ExitWithoutAnOpenNotebookWritesNothingAndABlockedTaskDoesNotHoldTheProcess) {
  test::TempDir dir;
  // Holds get_node for 600000 ms, ten minutes, so the exit arrives while that task is still
  // blocked. A process that waited for its tasks would not end in reasonable time.
  const std::string input = "{\"ctl\":\"hold\",\"cmd\":\"get_node\",\"ms\":600000}\n" + line(1, "get_node") +
                            line(2, "quit_gate_refused") + "{\"ctl\":\"exit\"}\n";
  // Standard output is captured together with the status, so any answer printed before the exit
  // would show up in front of rc=0.
  const auto r = run("env -i XDG_DATA_HOME=" + dir.path().string() + " " + shell_quote(invoke_program()) +
                         " 2>/dev/null; echo rc=$?",
                     input);
  EXPECT_EQ(r.out, "rc=0\n");  // the held answer (and everything after it) never printed
  // If there is no day file, cat prints nothing and grep still counts 0, so the check holds
  // whether or not a log was begun.
  const auto events = run("cat " + shell_quote((dir / "com.ferncroft.quillstow/logs").string()) +
                          "/audit-*.log 2>/dev/null | grep -c app_shutdown");
  EXPECT_EQ(events.out, "0\n");
}

}  // namespace
}  // namespace quillstow
