// The command frame: the command table as the dispatcher reads it, the texts of state and argument
// failures in their order, and the answers of unanswered and faulting tasks.
#include "commands/command_frame.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "commands/command_map.hpp"
#include "commands/command_table.hpp"
#include "commands/page_texts.hpp"
#include "commands/quit_watchdog.hpp"
#include "dispatch/blob_bytes_in_flight.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "json/shape.hpp"

namespace quillstow::commands {
namespace {

// Real managed state, any of which can be left out.
class FrameApp : public commands::Application {
 public:
  // `registry_` must stay declared above `handle_`, because members initialise in declaration
  // order and the handle is constructed from it. The map holds plain pointers into this object and
  // owns nothing. Each key must name the exact type behind its pointer, since the lookup hands
  // back a bare `void*`.
  FrameApp() : handle_(registry_) {
    states_[typeid(ValidatedBundleRegistry)] = &registry_;
    states_[typeid(NotebookHandle)] = &handle_;
    states_[typeid(DropEventAllowList)] = &drops_;
    states_[typeid(GetBlobBytesInFlight)] = &in_flight_;
    states_[typeid(QuitWatchdog)] = &watchdog_;
  }
  // Removes the map entry alone. The object itself lives on, so a member built from it, as
  // `handle_` is from `registry_`, stays valid.
  template <class T>
  void unmanage() {
    states_.erase(typeid(T));
  }
  // Null means the type is not managed, which the frame turns into the "state not managed"
  // failure.
  void* find_state(std::type_index type) override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }
  runtime::Runtime& runtime() override { return runtime_; }
  // Having no folder makes `backup_staleness` fail in its body, which the tests below take as
  // proof that its arguments were accepted.
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  std::optional<std::vector<std::filesystem::path>> open_file_dialog(
      const commands::DialogOptions&) override {
    return std::nullopt;
  }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }

 private:
  ValidatedBundleRegistry registry_;
  NotebookHandle handle_;
  DropEventAllowList drops_;
  GetBlobBytesInFlight in_flight_;
  QuitWatchdog watchdog_;
  std::map<std::type_index, void*> states_;
  // Declared last, so it is destroyed first, while the states above still exist.
  runtime::Runtime runtime_;
};

// `text` must be valid JSON: the expectation records a failure but does not return, and the parsed
// value is then taken out of `v`.
command_dto::ArgumentPayload payload(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return command_dto::ArgumentPayload(std::move(*v));
}

// The reply writes to the caller's promise by reference, so the promise must live until the answer
// arrives. A promise takes one value only, which fits a `ReplyHandle` that answers once.
Request request_to(std::string_view command, command_dto::ArgumentPayload args,
                   std::promise<Answer>& answered) {
  return Request{std::string(command),
                 std::move(args),
                 "",
                 "main",
                 ReplyHandle([&](Answer a) { answered.set_value(std::move(a)); }),
                 {}};
}

// Runs the row of `command` through its frame and returns the answer.
Answer run(FrameApp& app, std::string_view command, command_dto::ArgumentPayload args) {
  const Command* row = find_command(command);
  EXPECT_NE(row, nullptr) << command;
  std::promise<Answer> answered;
  // The answer may come on this thread, for a row that runs in place, or from a task; waiting on
  // the future covers both. A task that drops its handle still answers, so the wait ends there
  // too.
  row->frame.serve(app, request_to(command, std::move(args), answered));
  return answered.get_future().get();
}

// The answer is JSON text, so the match starts with the string's opening quote. A "state not
// managed" failure or a failure from the body does not count.
bool is_argument_error(const Answer& a) { return !a.ok && a.json.starts_with("\"invalid args `"); }

std::string err_text(std::string_view text) { return command_dto::encode_error(text); }

TEST(CommandTable, HoldsEveryCommandOnceSortedByName) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 119u);
  std::set<std::size_t> lengths;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly less, so a duplicate name fails here as well as a wrong order.
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    lengths.insert(table[i].name.size());
    // Compares addresses: the lookup must return the table's own row, not an equal one elsewhere.
    EXPECT_EQ(find_command(table[i].name), &table[i]);
  }
  EXPECT_EQ(*lengths.begin(), 7u);
  EXPECT_EQ(*lengths.rbegin(), 34u);
  for (std::size_t n : {27u, 30u, 32u, 33u}) EXPECT_FALSE(lengths.contains(n)) << n;
  // The quit gate is answered where it arrives; every other row runs as a task.
  ASSERT_NE(find_command("quit_gate_refused"), nullptr);
  for (const Command& row : table) {
    // Comparing the two booleans checks both directions: the quit gate runs in place, and no other
    // row does.
    EXPECT_EQ(row.frame.runs == Runs::in_place, row.name == "quit_gate_refused") << row.name;
  }
  // Near misses of `get_node`. `get_nod` has 7 characters, a length the table does hold, so length
  // alone cannot rule it out; `Get_node` differs only in case.
  EXPECT_EQ(find_command("get_nod"), nullptr);
  EXPECT_EQ(find_command("Get_node"), nullptr);
}

TEST(CommandTable, CarriesTheSettledCorrections) {
  // Lists a command's keys in the order its frame takes them, states included, so the comparisons
  // below fix the order as well as the names.
  auto keys = [](std::string_view command) {
    std::vector<std::string_view> out;
    for (Arg a : find_command(command)->frame.takes) out.push_back(key_of(a));
    return out;
  };
  using V = std::vector<std::string_view>;
  EXPECT_EQ(keys("confirm_backup_encryption"), (V{"app", "req", "passphrase"}));
  EXPECT_EQ(keys("record_shutdown"), (V{"handle", "req"}));
  EXPECT_EQ(keys("pick_photo"), (V{"app", "handle", "dropList"}));
  EXPECT_EQ(keys("backup_staleness"), (V{"app", "destinationPath"}));
  EXPECT_EQ(keys("quit_gate_refused"), (V{"watchdog"}));
  EXPECT_EQ(find_command("check_notebook_health")->frame.runs, Runs::blocking);
  EXPECT_EQ(find_command("get_node")->frame.runs, Runs::worker);
}

TEST(CommandFrame, EmptyObjectNamesTheFirstRequiredKeyOrRunsPast) {
  FrameApp app;
  for (const Command& row : command_table()) {
    std::string first;
    // Finds the first key the payload itself must supply. States and `app` come from the
    // application, and `destinationPath` may be absent. So `confirm_backup_encryption` (`app`,
    // `req`, `passphrase`) yields `req`, while `pick_photo` (`app`, `handle`, `dropList`) yields
    // nothing.
    for (Arg a : row.frame.takes) {
      if (!is_state(a) && a != Arg::app && a != Arg::destination_path) {
        first = std::string(key_of(a));
        break;
      }
    }
    const Answer got = run(app, row.name, payload("{}"));
    const std::string name(row.name);
    if (first.empty()) {
      // Such a command may still fail in its body, for instance because no notebook is open; only
      // an argument failure is ruled out.
      EXPECT_FALSE(is_argument_error(got)) << name << ": " << got.json;
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.json, err_text("invalid args `" + first + "` for command `" + name + "`: command " +
                                   name + " missing required key " + first));
    }
  }
}

TEST(CommandFrame, PayloadFormsOfAReqCommand) {
  FrameApp app;
  const std::string missing =
      "invalid args `req` for command `get_node`: command get_node missing required key req";
  // None of these has a `req` member. A payload that is not an object is reported as a missing
  // key, not as a wrong type.
  for (std::string_view text : {"{}", "[]", "null", "\"x\"", "{\"reqs\":1}"}) {
    EXPECT_EQ(run(app, "get_node", payload(text)).json, err_text(missing)) << text;
  }
  EXPECT_EQ(
      run(app, "get_node", command_dto::BytesPayload{{1, 2}}).json,
      err_text("invalid args `req` for command `get_node`: command get_node expected a value for key req but "
               "the IPC call used a bytes payload"));
  // Commands reading nothing from the payload run whatever it is.
  const Answer open = run(app, "is_notebook_open", command_dto::BytesPayload{{1}});
  EXPECT_TRUE(open.ok);
  EXPECT_EQ(open.json, "false");
  // This failure is not an argument error, so the bytes payload did not stop the command.
  EXPECT_EQ(run(app, "get_app_settings", command_dto::BytesPayload{{1}}).json, err_text("unknown path"));
}

TEST(CommandFrame, PlainAndOptionalTextArguments) {
  FrameApp app;
  // `root` is present and valid, so the failure passes over it and names the next key.
  EXPECT_EQ(
      run(app, "resolve_new_notebook_path", payload(R"({"root":"/x"})")).json,
      err_text(
          "invalid args `name` for command `resolve_new_notebook_path`: command resolve_new_notebook_path "
          "missing required key name"));
  // Only the start is compared; the rest of the decoder's message is left open.
  const std::string wrong = run(app, "list_notebooks_in_root", payload(R"({"root":5})")).json;
  EXPECT_TRUE(wrong.starts_with(
      "\"invalid args `root` for command `list_notebooks_in_root`: invalid type: integer `5`"))
      << wrong;
  // Absent, null and a string are all accepted for the optional key.
  for (std::string_view text : {"{}", R"({"destinationPath":null})", R"({"destinationPath":"/d"})"}) {
    // Past its arguments: the body finds no application data folder.
    const Answer past = run(app, "backup_staleness", payload(text));
    EXPECT_FALSE(is_argument_error(past)) << text;
    EXPECT_NE(past.json.find("app data directory unavailable"), std::string::npos) << past.json;
  }
  // Optional covers absent and null only; a value of another type is still refused.
  const std::string number = run(app, "backup_staleness", payload(R"({"destinationPath":1})")).json;
  EXPECT_TRUE(
      number.starts_with("\"invalid args `destinationPath` for command `backup_staleness`: invalid type"))
      << number;
}

TEST(CommandFrame, MissingStateIsNamedBeforeAnyArgument) {
  FrameApp app;
  app.unmanage<DropEventAllowList>();
  // The payload `[]` carries no keys at all, yet the answer speaks of the state.
  EXPECT_EQ(
      run(app, "add_ics", payload("[]")).json,
      err_text(
          "state not managed for field `dropList` on command `add_ics`. You must call `.manage()` before "
          "using this command"));
  // `handle` comes first and is still there: the request goes on to `dropList`.
  app.unmanage<NotebookHandle>();
  // Both states are gone now, and only the earlier one in the frame's order is named.
  EXPECT_EQ(
      run(app, "add_ics", payload("[]")).json,
      err_text("state not managed for field `handle` on command `add_ics`. You must call `.manage()` before "
               "using this command"));
}

TEST(ReplyHandle, AnswersOnceAndADroppedHandleAnswersItsFailure) {
  std::vector<Answer> got;
  {
    // The scope matters, because a handle's end can itself produce an answer. Here `ok` wins,
    // `fail` is ignored and the destructor adds nothing; the second block's handle is never used
    // and answers as it is dropped. That makes two answers in all.
    ReplyHandle reply([&](Answer a) { got.push_back(std::move(a)); });
    reply.ok("null");
    reply.fail("again");
  }
  {
    ReplyHandle reply([&](Answer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].json, "null");
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].json, "\"the task did not run to completion\"");
}

TEST(CommandFrame, BlockingJobAnswersOrReportsItDidNotComplete) {
  FrameApp app;
  // Declared after `app` and before the requests, so both promises outlive the reply handles that
  // refer to them.
  std::promise<Answer> good, bad;
  Request g_request = request_to("x", {}, good);
  Request b_request = request_to("x", {}, bad);
  // A job's result is already JSON text and must arrive byte for byte, with its escapes neither
  // undone nor doubled.
  hand_to_pool(app, g_request, {}, [] { return TaskResult("{\"a\":\"q\\\"\\n\"}"); });
  // The exception's own text does not reach the answer, which is the same one a dropped handle
  // gives.
  hand_to_pool(app, b_request, {}, []() -> TaskResult { throw std::runtime_error("fault"); });
  const Answer g = good.get_future().get();
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.json, "{\"a\":\"q\\\"\\n\"}");
  const Answer b = bad.get_future().get();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.json, "\"the task did not run to completion\"");
}

std::expected<int, std::string> failing_body(NotebookHandle&) {
  // A quote, a newline and U+2028 exercise the string encoding. The test decodes the answer before
  // comparing, so it does not depend on which escapes were chosen.
  return std::unexpected("a \"quoted\"\nline \u2028");
}
// The frame needs a writer for successful results; this body always fails, so it is not reached.
void write_int(json::Writer& out, const int& n) { out.integer(n); }
constexpr Frame failing_frame = on_worker<Takes<Arg::handle>, no_record, failing_body, write_int>;

TEST(CommandFrame, BodyFailureTextIsAnsweredUnchanged) {
  FrameApp app;
  std::promise<Answer> answered;
  // The frame is served directly, so the name `failing` needs no row in the command table.
  failing_frame.serve(app, request_to("failing", {}, answered));
  const Answer r = answered.get_future().get();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(*json::parse(r.json), json::Value(std::string("a \"quoted\"\nline \u2028")));
}

// A file that cannot be opened gives an empty string, which callers have to tell apart themselves.
// Binary mode keeps line ends as they are.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the page's committed command map first differs from the printed one, named as a maintainer
// looks for it: the command (a member of `CommandArgs` or `CommandReplies`), the member of another
// record, or the record itself; empty when the two are the same.
std::string first_difference(const std::string& committed, const std::string& printed) {
  // The name an `export interface|type|const NAME …` line declares.
  const auto export_name = [](const std::string& line) {
    std::istringstream words(line);
    std::string export_word, kind, name;
    words >> export_word >> kind >> name;
    // Cuts punctuation that touches the name, so `Name<T>` gives `Name`.
    return name.substr(0, name.find_first_of("=<{;"));
  };
  std::istringstream a(committed), b(printed);
  std::string record;  // the export the current line belongs to
  for (int number = 1;; ++number) {
    std::string left, right;
    const bool more_left = bool(std::getline(a, left)), more_right = bool(std::getline(b, right));
    // Every line matched, so texts that still differ can do so only in the final newline, which
    // `getline` does not show.
    if (!more_left && !more_right) return committed == printed ? "" : "the end of the file";
    // Follows the printed text and runs before the equality check, so that matching export lines
    // also update the record.
    if (right.starts_with("export ")) record = export_name(right);
    if (more_left && more_right && left == right) continue;
    // Prefers the printed line, so a member missing from the committed copy is named; the
    // committed line serves only once the printed text has ended.
    const std::string& line = more_right ? right : left;
    std::string place = "line " + std::to_string(number);
    if (line.starts_with("  ") && line.find(':') != std::string::npos) {
      // In `  rename: { …` the colon is at index 8, so 6 characters from index 2 give `rename`.
      const std::string member = line.substr(2, line.find(':') - 2);
      place += record == "CommandArgs" || record == "CommandReplies"
                   ? ", command `" + member + "` (" + record + ")"
                   : ", member `" + member + "` of `" + record + "`";
    } else if (line.starts_with("export ")) {
      place += ", `" + export_name(line) + "`";
    }
    return place;
  }
}

// The built map is the command table's: one argument and one reply member per row, in the command table's
// order, typed from the request records' codecs and the reply shapes; TypeScript itself judges the text when
// it is at hand.
TEST(CommandMap, HasOneTypedMemberPerRow) {
  const std::string map = command_map_typescript();
  // Optional: without the variable, only the map built in this process is checked.
  if (const char* built = std::getenv("QS_COMMAND_MAP")) {
    EXPECT_EQ(read_text(built), map) << built;
  }
  // The member names of one of the map's interfaces, in order.
  const auto members_of = [&](std::string_view name) {
    // Relies on each member taking one line and on the interface closing with a lone `}`.
    std::vector<std::string> members;
    std::istringstream lines(map);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "export interface " + std::string(name) + " {")
        inside = true;
      else if (inside && line == "}")
        break;
      else if (inside)
        members.push_back(line.substr(2, line.find(':') - 2));
    }
    return members;
  };
  // Each named reply record is defined once (TypeScript would merge two silently).
  std::set<std::string> names;
  for (const json::NamedType* type : json::named_types())
    EXPECT_TRUE(names.insert(std::string(type->type_name())).second) << type->type_name();
  for (std::string_view name : {"CommandArgs", "CommandReplies"}) {
    const std::vector<std::string> members = members_of(name);
    // Must stop the test on a mismatch, since the loop below indexes the table by member position.
    ASSERT_EQ(members.size(), command_table().size()) << name;
    for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i], command_table()[i].name) << name;
  }
  for (std::string_view line : {
           "  health_check: { req: { message: string; }; };",
           "  quit_gate_refused: Record<string, never>;",
           "  backup_staleness: { destinationPath?: string | null; };",
           "  resolve_new_notebook_path: { root: string; name: string; };",
           "  confirm_backup_encryption: { req: {",
           "  add_column: null;",
       }) {
    EXPECT_NE(map.find(line), std::string::npos) << line;
  }
  // Each failure text the page looks for is printed once, under the page's name, as the very
  // constant the native message is made from.
  std::set<std::string_view> page_names;
  for (const PageText& text : page_texts()) {
    EXPECT_TRUE(page_names.insert(text.name).second) << text.name;
    EXPECT_FALSE(text.text.empty()) << text.name;
    // The leading newline and the trailing ` = ` match the whole name at a line start, so a name
    // that begins another one is not mistaken for it.
    const std::string head = "\nexport const " + std::string(text.name) + " = ";
    const std::size_t at = map.find(head);
    ASSERT_NE(at, std::string::npos) << text.name;
    EXPECT_EQ(map.find(head, at + 1), std::string::npos) << text.name;
    const std::size_t begin = at + head.size();
    // A JSON string cannot contain a raw newline, so the first `;` followed by one ends the value.
    const std::size_t end = map.find(";\n", begin);
    ASSERT_NE(end, std::string::npos) << text.name;
    const auto printed = json::parse(map.substr(begin, end - begin));
    ASSERT_TRUE(printed) << map.substr(begin, end - begin);
    EXPECT_EQ(*printed, json::Value(std::string(text.text))) << text.name;
  }
  const std::string tsc = std::string(std::getenv("QS_SOURCE_DIR") ? std::getenv("QS_SOURCE_DIR") : "") +
                          "/web/node_modules/typescript/bin/tsc";
  // The compiler check is skipped unless both the built map and the compiler are present.
  if (std::getenv("QS_COMMAND_MAP") && std::ifstream(tsc).good()) {
    const std::string cmd = "node " + tsc + " --noEmit --strict " + std::getenv("QS_COMMAND_MAP") + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
}

// The page is built from the committed copy of the map (a build without tests has no program to
// print it); a command table change that was not carried over to it fails here, naming the command.
TEST(CommandMap, TheCommittedCopyIsThePrintedOne) {
  const char* source = std::getenv("QS_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string committed = read_text(std::string(source) + "/web/src/lib/ipc/commands.gen.ts");
  // Separates a missing or unreadable file from a real difference.
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(first_difference(committed, command_map_typescript()), "")
      << "web/src/lib/ipc/commands.gen.ts differs from the command table; refresh it with "
         "`make command-map`";
}

TEST(CommandMap, ADifferenceIsNamedByItsCommand) {
  const std::string printed =
      "// header\nexport interface CommandArgs {\n  add_tag: { req: { name: string; }; };\n"
      "  rename: { id: string; };\n}\nexport interface TagDto { id: string; name: string; }\n"
      "export const NOT_FOUND = \"not found\";\n";
  // Edits the first occurrence of `from`, which must be present, and treats the result as the
  // committed copy.
  const auto planted = [&](std::string_view from, std::string_view to) {
    std::string text = printed;
    text.replace(text.find(from), from.size(), to);
    return first_difference(text, printed);
  };
  EXPECT_EQ(first_difference(printed, printed), "");
  EXPECT_EQ(planted("name: string; }; };", "title: string; }; };"),
            "line 3, command `add_tag` (CommandArgs)");
  EXPECT_EQ(planted("  rename: { id: string; };\n", ""), "line 4, command `rename` (CommandArgs)");
  EXPECT_EQ(planted("id: string; name", "id: number; name"), "line 6, `TagDto`");
  EXPECT_EQ(planted("\"not found\"", "\"gone\""), "line 7, `NOT_FOUND`");
  // The extra line is empty, so there is a line number but nothing to name.
  EXPECT_EQ(first_difference(printed + "\n", printed), "line 8");
  EXPECT_EQ(first_difference(printed.substr(0, printed.size() - 1), printed), "the end of the file");
}

}  // namespace
}  // namespace quillstow::commands
