// The command frame run as the backup rows run it, with stand-in bodies: argument errors that
// start no body, the error object's shape and text (judged with jq), the unfinished-task answers,
// the application data folder, the secret-bearing mark, and requests sent together each answered
// once.
#include "commands/backup_steps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "../backup_ops/scripted_stores.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "codec_decoder.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/shared_records.hpp"
#include "seams/base_seams.hpp"
#include "test_support.hpp"

namespace quillstow::backup_commands {
namespace {

using commands::Answer;
using commands::ReplyHandle;
using commands::Request;
using commands::Secrets;
using test::run;
using test::shell_quote;

// Argument readers: `(payload, command) -> expected<Args, argument error text>`.

// `req` through `decode`; with Secrets::withheld its messages keep no string's content.
template <auto decode>
auto req_argument(Secrets mark = Secrets::none) {
  // The returned reader keeps its own copy of `mark`, so it stays usable after req_argument
  // returns; `decode` is a template argument and needs no capture. The key is fixed as "req",
  // which is why the errors expected below begin with "invalid args `req`".
  return [mark](const command_dto::ArgumentPayload& payload, std::string_view command) {
    if (mark == Secrets::withheld)
      return command_dto::decode_argument(payload, "req", command, command_dto::withholding_strings(decode));
    return command_dto::decode_argument(payload, "req", command, decode);
  };
}

// `destinationPath`: text, null or absent (both no path).
std::expected<std::optional<std::string>, std::string> destination_path_argument(
    const command_dto::ArgumentPayload& payload, std::string_view command) {
  // Unlike the "req" reader, a missing key is no error here: `{}` and `{"destinationPath":null}`
  // both give an empty optional and the body still runs, while a number such as 5 gives an error
  // text.
  return command_dto::decode_optional_argument(payload, "destinationPath", command, command_dto::decode_text);
}

// Commands that read nothing: any argument object is accepted.
struct NoArguments {};
std::expected<NoArguments, std::string> no_arguments(const command_dto::ArgumentPayload&, std::string_view) {
  return NoArguments{};
}

// The frame on the blocking pool as a backup row runs it, with the body given as values:
// `read(payload, command)` decodes the arguments; `body(app, args)` returns
// std::expected<Reply, BackupCommandError>; `write` writes the reply as a row's writer does.
template <class Read, class Body, class Write>
void serve_on_frame(commands::Application& app, Request request, Read read, Body body, Write write,
                    Answer unfinished = unfinished_error_answer()) {
  using Args = typename decltype(read(request.payload, request.name))::value_type;
  // Adapts `read` to the tuple the frame takes: the application first, then the decoded arguments.
  // A decode error is returned before any tuple exists, so there is nothing to hand to a body. The
  // lambda borrows `read`, a parameter of serve_on_frame, so it may only be called before that
  // function returns.
  auto take = [&read](commands::Application& app, const Request& r)
      -> std::expected<std::tuple<std::optional<commands::Application*>, std::optional<Args>>, std::string> {
    auto args = read(r.payload, r.name);
    if (!args) return std::unexpected(std::move(args.error()));
    // The application goes in by address because it must not be copied; the arguments are moved
    // out of the local result, so the tuple owns them.
    return std::tuple{std::optional(&app), std::optional(std::move(*args))};
  };
  commands::run_frame<commands::Runs::blocking>(app, std::move(request), {std::move(unfinished), false}, take,
                                                std::move(body), std::move(write));
}

class BackupFrameApp : public commands::Application {
 public:
  BackupFrameApp() : handle_(registry_), scripted_(scratch_ / "data") {
    // The map holds plain pointers to objects that this class owns through its members; it frees
    // nothing itself.
    states_[typeid(NotebookHandle)] = &handle_;
    states_[typeid(BackupSession)] = scripted_.session.get();
  }
  void* find_state(std::type_index type) override {
    // A type without an entry gives null instead of an error, which is how a state that was never
    // managed looks to the code that fetches it.
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }
  runtime::Runtime& runtime() override { return runtime_; }
  // Read afresh on each call, so a test that resets `data_dir` changes what the next request sees.
  std::optional<std::filesystem::path> app_data_dir() override { return data_dir; }
  std::optional<std::vector<std::filesystem::path>> open_file_dialog(
      const commands::DialogOptions&) override {
    return std::nullopt;
  }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }

  template <class T>
  void unmanage() {
    // Drops only the map entry. The object itself lives on in its member, but lookups on this
    // application find nothing for the type from then on.
    states_.erase(typeid(T));
  }

  test::TempDir scratch_;
  std::optional<std::filesystem::path> data_dir = scratch_ / "data";
  test::BlockingPoolFault blocking_fault;

 private:
  ValidatedBundleRegistry registry_;
  NotebookHandle handle_;
  test::ScriptedSession scripted_;
  std::map<std::type_index, void*> states_;
  runtime::Runtime runtime_{blocking_fault.options()};
};

command_dto::ArgumentPayload payload(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return command_dto::ArgumentPayload(std::move(*v));
}

// Serves one request through `serve` and waits for its answer.
template <class Serve>
Answer call(BackupFrameApp& app, std::string command, std::string_view args, Serve serve) {
  // The promise and the counter are locals that the reply handle captures by reference; they stay
  // valid because this function waits for the answer before it returns.
  std::promise<Answer> answered;
  std::atomic<int> answers = 0;
  Request request{std::move(command),
                  payload(args),
                  "",
                  "main",
                  ReplyHandle([&](Answer a) {
                    // Setting a promise twice throws, so only the first answer is stored while
                    // later ones are just counted. The increment comes before set_value, so the
                    // count is already 1 when the waiting thread wakes.
                    if (answers++ == 0) answered.set_value(std::move(a));
                  }),
                  {}};
  serve(app, std::move(request));
  Answer a = answered.get_future().get();
  EXPECT_EQ(answers.load(), 1);
  return a;
}

// jq's view of an answer's JSON text.
std::string jq(const std::string& filter, const std::string& text) {
  // With -c jq prints each result on one line and ends it with a newline, so the texts compared
  // with this result end in "\n".
  return run("jq -c " + shell_quote(filter), text).out;
}

struct Echo {
  std::string text;
};
// Writes a bare JSON string, so an Echo holding ran is answered as "ran" with its quotes.
void write_echo(json::Writer& out, const Echo& e) { out.string(e.text); }

TEST(BackupFrame, ArgumentErrorsRejectAtOnceAndStartNoBody) {
  BackupFrameApp app;
  // Atomic because the bodies run on the blocking pool while the test thread reads the count.
  std::atomic<int> bodies = 0;
  // The inner lambda takes its arguments as `auto&`, so one counting body serves requests of
  // different types.
  auto counting = [&](auto) {
    return [&](commands::Application&, auto&) -> std::expected<Echo, BackupCommandError> {
      ++bodies;
      return Echo{"ran"};
    };
  };
  auto backup = [&](commands::Application& a, Request r) {
    serve_on_frame(a, std::move(r), req_argument<test::decoded_by<command_dto::backup_request_codec>>(),
                   counting(0), write_echo);
  };
  auto generation = [&](commands::Application& a, Request r) {
    serve_on_frame(a, std::move(r), req_argument<test::decoded_by<command_dto::generation_request_codec>>(),
                   counting(0), write_echo);
  };
  auto erase = [&](commands::Application& a, Request r) {
    serve_on_frame(a, std::move(r),
                   req_argument<test::decoded_by<command_dto::erase_rollback_file_request_codec>>(),
                   counting(0), write_echo);
  };
  auto staleness = [&](commands::Application& a, Request r) {
    serve_on_frame(
        a, std::move(r), destination_path_argument,
        [&](commands::Application&,
            const std::optional<std::string>& path) -> std::expected<Echo, BackupCommandError> {
          // Counts like the other bodies, and also echoes the path so that the cases can tell "no
          // path" from a given one.
          ++bodies;
          return Echo{path.value_or("(none)")};
        },
        write_echo);
  };
  const std::string path_dest = R"({"kind":"path","path":"/d"})";
  // `ok` decides how `answer` is read: for true it is the exact JSON of the reply, for false the
  // plain error text, which the loop passes through encode_error before comparing.
  struct Case {
    const char* name;
    std::function<void(commands::Application&, Request)> serve;
    const char* command;
    std::string args;
    bool ok;
    std::string answer;  // the reply, or the argument error's text
  };
  // The version cases show that decoding takes any of these JSON numbers as f64: 17.5, -1 and
  // 4294967296 (2^32, one past the 32-bit unsigned range) all reach the body, while the string
  // "17" is refused.
  const std::vector<Case> cases = {
      {"no req", backup, "back_up_now", "{}", false,
       "invalid args `req` for command `back_up_now`: command back_up_now missing required key req"},
      {"req a string", backup, "back_up_now", R"({"req":"x"})", false,
       "invalid args `req` for command `back_up_now`: invalid type: string \"x\", expected struct "
       "BackupRequest"},
      {"unknown kind", backup, "back_up_now", R"({"req":{"destination":{"kind":"cloud"}}})", false,
       "invalid args `req` for command `back_up_now`: unknown variant `cloud`, expected `path` or "
       "`registered`"},
      // The argument object arrives parsed, where a repeated member keeps its last value.
      {"destination twice", backup, "back_up_now",
       R"({"req":{"destination":{"kind":"cloud"},"destination":)" + path_dest + "}}", true, "\"ran\""},
      {"unknown member ignored", backup, "back_up_now",
       R"({"req":{"destination":)" + path_dest + R"(,"note":1}})", true, "\"ran\""},
      {"generation as an array", generation, "verify_backup_generation",
       R"({"req":[)" + path_dest + R"(,"g"]})", true, "\"ran\""},
      {"generation id missing", generation, "verify_backup_generation",
       R"({"req":{"destination":)" + path_dest + "}}", false,
       "invalid args `req` for command `verify_backup_generation`: missing field `generation_id`"},
      {"version a string", erase, "erase_rollback_file", R"({"req":{"version":"17"}})", false,
       "invalid args `req` for command `erase_rollback_file`: invalid type: string \"17\", expected f64"},
      {"version 17.5", erase, "erase_rollback_file", R"({"req":{"version":17.5}})", true, "\"ran\""},
      {"version -1", erase, "erase_rollback_file", R"({"req":{"version":-1}})", true, "\"ran\""},
      {"version 4294967296", erase, "erase_rollback_file", R"({"req":{"version":4294967296}})", true,
       "\"ran\""},
      {"destinationPath 5", staleness, "backup_staleness", R"({"destinationPath":5})", false,
       "invalid args `destinationPath` for command `backup_staleness`: invalid type: integer `5`, expected a "
       "string"},
      {"destinationPath null", staleness, "backup_staleness", R"({"destinationPath":null})", true,
       "\"(none)\""},
      {"destinationPath absent", staleness, "backup_staleness", "{}", true, "\"(none)\""},
      {"destinationPath given", staleness, "backup_staleness", R"({"destinationPath":"/b"})", true, "\"/b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is shared by all cases, so each one checks the difference: one more body for an
    // accepted request, none for an argument error.
    const int before = bodies.load();
    const Answer a = call(app, c.command, c.args, c.serve);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.json, c.ok ? c.answer : command_dto::encode_error(c.answer));
    EXPECT_EQ(bodies.load() - before, c.ok ? 1 : 0);
  }
}

TEST(BackupFrame, TheErrorObjectKeepsItsMembersAndTheMessageWhole) {
  // Mixes characters JSON must escape (quote, backslash, newline, tab) with non-ASCII letters and
  // a run of 23 spaces, so lost escaping, broken UTF-8 or collapsed blanks would each show up.
  const std::string message = "a \"quoted\" back\\slash,\nline two, Grüße, 日本, tab\there and you have" +
                              std::string(23, ' ') + "confirmed";
  const std::string text = backup_error_text(BackupCommandError{message, std::nullopt, BackupStep::NoBackup});
  // keys_unsorted lists the members in the order they are written; plain keys would sort them and
  // hide a change of order.
  EXPECT_EQ(jq("keys_unsorted", text), "[\"step\",\"message\",\"locked_reason\"]\n");
  EXPECT_EQ(jq("[.step, .locked_reason]", text), "[\"no_backup\",null]\n");
  // -j prints the decoded string raw and without a final newline, so the output can be compared
  // with the original message as it is.
  EXPECT_EQ(run("jq -j .message", text).out, message);
  const std::string locked =
      backup_error_text(encryption_dispatch::locked_error(command_dto::LockedReason::Evicted));
  EXPECT_EQ(jq("[.step, .locked_reason]", locked), "[\"destination_locked\",\"evicted\"]\n");
  // Compares the whole text without jq: an empty message stays "" and does not become null, while
  // an absent reason is written as null and not left out.
  EXPECT_EQ(backup_error_text(BackupCommandError{"", std::nullopt, BackupStep::Write}),
            R"({"step":"write","message":"","locked_reason":null})");
}

TEST(BackupFrame, ATaskThatDoesNotFinishAnswersTheUnfinishedErrorOrItsOwnAnswer) {
  BackupFrameApp app;
  const std::string unfinished =
      R"({"step":"write","message":"the backup task did not run to completion","locked_reason":null})";
  auto throwing = [](commands::Application& a, Request r) {
    serve_on_frame(
        a, std::move(r), no_arguments,
        [](commands::Application&, NoArguments&) -> std::expected<Echo, BackupCommandError> {
          // The exception ends the body without a result, and the frame answers with the
          // unfinished error. The exception's own text, "stopped", does not appear in the answer.
          throw std::runtime_error("stopped");
        },
        write_echo);
  };
  Answer a = call(app, "verify_backup", "{}", throwing);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, unfinished);

  // A state that was never managed stops the task the same way.
  app.unmanage<BackupSession>();
  // The body replies with void, so nullptr is passed where a writer would go. Fetching the state
  // is the whole point: the expected answer shows that the task does not get as far as its return.
  auto needs_session = [](commands::Application& a, Request r) {
    serve_on_frame(
        a, std::move(r), no_arguments,
        [](commands::Application& app, NoArguments&) -> std::expected<void, BackupCommandError> {
          (void)fetch_state<BackupSession>(app);
          return {};
        },
        nullptr);
  };
  a = call(app, "verify_backup", "{}", needs_session);
  EXPECT_EQ(a.json, unfinished);

  // A blocking task that never starts: the unfinished error, or the command's own fixed answer.
  app.blocking_fault.set(true);
  std::atomic<int> ran = 0;
  // Builds the same counted body with a different fallback each time, so the three calls below
  // differ only in the answer given when the task cannot start.
  auto counted = [&](Answer fallback) {
    return [&ran, fallback](commands::Application& a, Request r) {
      serve_on_frame(
          a, std::move(r), no_arguments,
          [&ran](commands::Application&, NoArguments&) -> std::expected<void, BackupCommandError> {
            ++ran;
            return {};
          },
          nullptr, fallback);
    };
  };
  a = call(app, "back_up_now", "{}", counted(unfinished_error_answer()));
  EXPECT_EQ(a.json, unfinished);
  // This fallback is a success: the caller sees ok with null, not an error object.
  a = call(app, "cancel_backup_encryption", "{}", counted(unfinished_null_answer()));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  // Also a success, but with a full report: four counts at zero and both flags false, so
  // `set_intact` does not claim an intact set when nothing ran.
  a = call(app, "forget_all_backup_keys", "{}", counted(unfinished_forget_report_answer()));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(
      jq("[.cleared, .failed, .credentials_cleared, .credentials_failed, .set_intact, .unqualified]", a.json),
      "[0,0,0,0,false,false]\n");
  EXPECT_EQ(jq("keys_unsorted | join(\",\")", a.json),
            "\"cleared,failed,credentials_cleared,credentials_failed,set_intact,unqualified\"\n");
  app.blocking_fault.set(false);
  // Checked after all three calls have been answered, so it shows that the answers came from the
  // fallbacks and not from a body.
  EXPECT_EQ(ran.load(), 0);
}

TEST(BackupFrame, TheAppDataFolderAndTheRegistryNeedAResolvedFolder) {
  BackupFrameApp app;
  auto folder = [](commands::Application& a, Request r) {
    serve_on_frame(
        a, std::move(r), no_arguments,
        [](commands::Application& app, NoArguments&) -> std::expected<Echo, BackupCommandError> {
          // The failed lookup already carries a BackupCommandError, so the body passes it on
          // unchanged and its message ends up in the answer.
          auto dir = fetch_app_data_dir(app);
          if (!dir) return std::unexpected(dir.error());
          return Echo{dir->string()};
        },
        write_echo);
  };
  // The expected text is the path between plain quotes, which holds as long as the temporary path
  // has no character that JSON would escape.
  EXPECT_EQ(call(app, "back_up_now", "{}", folder).json, "\"" + (app.scratch_ / "data").string() + "\"");
  app.data_dir.reset();
  EXPECT_EQ(
      call(app, "back_up_now", "{}", folder).json,
      R"({"step":"write","message":"app data directory unavailable: unknown path","locked_reason":null})");

  // A session built on an empty folder path. The registered destination is refused because it
  // needs the registry; the one given as a path needs none and passes.
  test::ScriptedSession without(std::filesystem::path{});
  const command_dto::DestinationRef saved{command_dto::destination_ref::Registered{"e"}};
  const command_dto::DestinationRef path{command_dto::destination_ref::Path{"/d"}};
  EXPECT_FALSE(check_registry_reachable(*without.session, saved));
  EXPECT_TRUE(check_registry_reachable(*without.session, path));
}

TEST(BackupFrame, TheSecretMarkKeepsStringsOutOfArgumentErrors) {
  BackupFrameApp app;
  auto serve = [](Secrets mark) {
    return [mark](commands::Application& a, Request r) {
      serve_on_frame(
          a, std::move(r), req_argument<test::decoded_by<command_dto::unlock_request_codec>>(mark),
          [](commands::Application&, command_dto::UnlockRequest&) -> std::expected<void, BackupCommandError> {
            return {};
          },
          nullptr);
    };
  };
  // Puts the secret in three places a decode error can quote: the whole request, an element of its
  // array form, and a field of its object form.
  const std::vector<std::string> sent = {
      R"({"req":"hunter2-secret"})",
      R"({"req":["hunter2-secret",{"kind":"path","path":"/d"}]})",
      R"({"req":{"destination":"hunter2-secret","passphrase":"p"}})",
  };
  for (const std::string& args : sent) {
    SCOPED_TRACE(args);
    // The unmarked run is the control. It must contain the secret, or else its absence from the
    // marked answer would prove nothing about the mark.
    const Answer plain = call(app, "unlock_backup_destination", args, serve(Secrets::none));
    const Answer marked = call(app, "unlock_backup_destination", args, serve(Secrets::withheld));
    EXPECT_FALSE(marked.ok);
    EXPECT_NE(plain.json.find("hunter2-secret"), std::string::npos) << plain.json;
    EXPECT_EQ(marked.json.find("hunter2-secret"), std::string::npos) << marked.json;
    // Withholding removes only the string's content; the error still names the argument and the
    // command.
    EXPECT_NE(marked.json.find("invalid args `req` for command `unlock_backup_destination`: "),
              std::string::npos);
  }
}

TEST(BackupFrame, RequestsSentTogetherAreEachAnsweredOnce) {
  BackupFrameApp app;
  std::atomic<int> inside = 0;
  std::promise<void> both_in;
  // A shared future, because two bodies on different threads wait for the same signal.
  auto shared = both_in.get_future().share();
  auto serve = [&](commands::Application& a, Request r) {
    serve_on_frame(
        a, std::move(r), req_argument<test::decoded_by<command_dto::backup_request_codec>>(),
        [&](commands::Application&,
            command_dto::BackupRequest& req) -> std::expected<Echo, BackupCommandError> {
          // The increment gives 1 to the first body and 2 to the second, so exactly one of them
          // sets the promise. If the bodies were run one after the other, the first would wait
          // forever.
          if (++inside == 2) both_in.set_value();
          shared.wait();  // both bodies run at the same time
          // std::get throws if the destination is not a path, so both requests below send the
          // "path" kind.
          return Echo{std::get<command_dto::destination_ref::Path>(req.destination).path};
        },
        write_echo);
  };
  // `call` blocks until its answer comes, so each request needs its own thread. std::launch::async
  // is required: a deferred call would start only at get(), and the first would then wait for a
  // second that had not been sent.
  auto first = std::async(std::launch::async, [&] {
    return call(app, "back_up_now", R"({"req":{"destination":{"kind":"path","path":"/a"}}})", serve);
  });
  auto second = std::async(std::launch::async, [&] {
    return call(app, "back_up_now", R"({"req":{"destination":{"kind":"path","path":"/b"}}})", serve);
  });
  // Different paths show that each caller gets its own reply and that the two are not swapped.
  EXPECT_EQ(first.get().json, "\"/a\"");
  EXPECT_EQ(second.get().json, "\"/b\"");
}

TEST(BackupFrame, AReplyWriterMayGiveItsTextWhole) {
  BackupFrameApp app;
  auto serve = [](commands::Application& a, Request r) {
    serve_on_frame(
        a, std::move(r), no_arguments,
        [](commands::Application&, NoArguments&) -> std::expected<Echo, BackupCommandError> {
          return Echo{"x"};
        },
        [](const Echo& e) { return "{\"text\":\"" + e.text + "\",\"version\":17.0}"; });
  };
  // The text must arrive byte for byte: 17.0 would turn into 17 if the reply were parsed and
  // written again by a writer that shortens whole numbers.
  EXPECT_EQ(call(app, "list_rollback_files", "{}", serve).json, R"({"text":"x","version":17.0})");
}

}  // namespace
}  // namespace quillstow::backup_commands
