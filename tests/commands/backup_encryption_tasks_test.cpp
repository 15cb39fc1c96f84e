// The encryption commands through their wired tasks, in process, with a session on scripted
// stores over folders: the replies as the front end reads them (exact texts, key order by jq),
// the argument errors that start no body and quote no secret, the two commands that never
// fail, begin with a failing random source, and the secret buffers seen zeroed as they go on
// success, refusal and argument-error paths, with no secret in any reply or event.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "../backup/folder_fixture.hpp"
#include "../backup/object_store_fixture.hpp"
#include "../backup/registry_rows.hpp"
#include "../backup_ops/scripted_stores.hpp"
#include "audit/capture.hpp"
#include "backup/recovery/recovery_code.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "commands/backup_steps.hpp"
#include "commands/command_table.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "seams/protocol_seams.hpp"
#include "test_support.hpp"

namespace quillstow::commands {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

// Serves the commands in process. It owns the states they ask for and hands them out by type
// through `find_state`, so a test can take the session away and see how a command answers without
// one. Initialization goes by declaration order: `scratch` comes before `scripted`, which gets a
// path inside it, and `registry_` before `handle_`. Destruction is the reverse, so `runtime_` goes
// first, while the states are still alive.
class EncryptionApp : public commands::Application {
 public:
  EncryptionApp() : handle_(registry_), scripted(scratch / "data") {
    states_[typeid(NotebookHandle)] = &handle_;
    states_[typeid(BackupSession)] = scripted.session.get();
  }
  // Null for a type that was never added or has been removed.
  void* find_state(std::type_index type) override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }
  runtime::Runtime& runtime() override { return runtime_; }
  std::optional<fs::path> app_data_dir() override { return scratch / "data"; }
  std::optional<std::vector<fs::path>> open_file_dialog(const commands::DialogOptions&) override {
    return std::nullopt;
  }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  // Takes the session out of the lookup only; the object lives on in `scripted`.
  void unmanage_session() { states_.erase(typeid(BackupSession)); }

  test::TempDir scratch;

 private:
  ValidatedBundleRegistry registry_;
  NotebookHandle handle_;

 public:
  test::ScriptedSession scripted;

 private:
  std::map<std::type_index, void*> states_;
  runtime::Runtime runtime_;
};

// What one call answered: "ok <json>" or "err <json or text>".
std::string call(EncryptionApp& app, std::string_view command, std::string_view args) {
  const Command* row = find_command(command);
  EXPECT_NE(row, nullptr) << command;
  if (!row) return "(not wired)";
  auto parsed = json::parse(args);
  EXPECT_TRUE(parsed) << args;
  std::promise<Answer> answered;
  // Counts the answers. The first fulfils the promise; a further one is only counted, because a
  // second `set_value` would throw. The check after the wait expects exactly one.
  std::atomic<int> answers = 0;
  Request request{std::string(command),
                  command_dto::ArgumentPayload(std::move(*parsed)),
                  "",
                  "main",
                  ReplyHandle([&](Answer a) {
                    if (answers++ == 0) answered.set_value(std::move(a));
                  }),
                  {}};
  row->frame.serve(app, std::move(request));
  Answer a = answered.get_future().get();
  EXPECT_EQ(answers.load(), 1);
  return (a.ok ? "ok " : "err ") + a.json;
}

// Starts one call; its answer arrives through the future.
std::future<std::string> start_call(EncryptionApp& app, std::string_view command, std::string_view args) {
  // Unlike `call`, this returns without waiting for the answer, so the callback shares ownership
  // of the promise instead of pointing at a local.
  auto answered = std::make_shared<std::promise<std::string>>();
  std::future<std::string> f = answered->get_future();
  auto parsed = json::parse(args);
  Request request{
      std::string(command),
      command_dto::ArgumentPayload(std::move(*parsed)),
      "",
      "main",
      ReplyHandle([answered](Answer a) { answered->set_value((a.ok ? "ok " : "err ") + a.json); }),
      {}};
  find_command(command)->frame.serve(app, std::move(request));
  return f;
}

// With `-c` each result is on one line ending in a newline, hence the `\n` in the expected texts.
// The filter is quoted for the shell.
std::string jq(const std::string& filter, const std::string& text) {
  return run("jq -c " + shell_quote(filter), text).out;
}

// Drops the word before the first space: `ok null` gives `null`. Without a space, `npos + 1` wraps
// to 0 and the whole text comes back.
std::string body_of(const std::string& answer) { return answer.substr(answer.find(' ') + 1); }

std::string path_ref(const fs::path& p) {
  return R"({"kind":"path","path":)" + command_dto::encode_reply(json::Value(p.string())) + "}";
}

std::string js(std::string_view text) { return command_dto::encode_reply(json::Value(std::string(text))); }

// Every secret buffer released while it lives: its size and whether it was all zeros.
struct ReleaseLog {
  // Static because the observer captures nothing and can reach no particular log. Two logs must
  // therefore not be alive at once: the second would clear what the first has seen, and its
  // destructor stops the observing for both. The mutex is there because buffers may be released on
  // a worker thread.
  static inline std::mutex mu;
  static inline std::vector<std::pair<std::size_t, bool>> seen;
  ReleaseLog() {
    std::lock_guard lock(mu);
    seen.clear();
    test::SecretTextSeam::observe_releases([](const char* data, std::size_t size) {
      bool zero = true;
      for (std::size_t i = 0; i < size; ++i) zero = zero && data[i] == 0;
      std::lock_guard lock(mu);
      seen.emplace_back(size, zero);
    });
  }
  ~ReleaseLog() { test::SecretTextSeam::observe_releases(nullptr); }
  // Two conditions: no logged release of any size held a nonzero byte, and at least one had the
  // wanted size. Sizes 17 and 40, both zeroed, give true for 17 and false for 20; if the 40 was
  // not zeroed, the answer is false whatever size is asked for.
  bool released_zeroed(std::size_t size) const {
    std::lock_guard lock(mu);
    bool found = false;
    for (auto [n, zero] : seen) {
      if (!zero) return false;
      found = found || n == size;
    }
    return found;
  }
};

struct EncryptionTasks : ::testing::Test {
  EncryptionApp app;
  fs::path dest = app.scratch / "dest";
  // Reports 2 to the power 40 bytes, one tebibyte, as free while the fixture lives, so the result
  // does not depend on the disk of the machine.
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
  void SetUp() override { fs::create_directories(dest); }
  std::string begin(std::string_view passphrase) {
    return call(app, "begin_backup_encryption",
                R"({"req":{"destination":)" + path_ref(dest) + R"(,"passphrase":)" + js(passphrase) + "}}");
  }
  // The passphrase stands beside `req` here, not inside it as in `begin`. The argument-error tests
  // rely on this difference.
  std::string confirm(const std::string& code, std::string_view passphrase) {
    return call(app, "confirm_backup_encryption",
                R"({"req":{"destination":)" + path_ref(dest) + R"(,"transcribed":)" + js(code) +
                    R"(},"passphrase":)" + js(passphrase) + "}");
  }
  // The code is read out of the JSON, with its escapes resolved. When jq gets nothing from the
  // body, as when an argument error is a bare string, the result is empty and the caller can stop
  // on that.
  std::string rendered(const std::string& answer) {
    return jq(".rendered", body_of(answer)).empty()
               ? ""
               : json::parse(body_of(answer))->find("rendered")->as_string();
  }
};

// One destination goes through its whole life, and the steps depend on each other: the confirm
// needs the code from the begin, the rotation needs the passphrase confirmed before it, and the
// calls with the code rely on a destination that is encrypted but holds no backup.
TEST_F(EncryptionTasks, RepliesAsTheFrontEndReadsThem) {
  EXPECT_EQ(call(app, "backup_encryption_state", R"({"req":{"destination":)" + path_ref(dest) + "}}"),
            R"(ok {"encrypted":false,"can_enable":true,"blocked_reason":null})");
  const std::string begun = begin("Quince-Lantern-77");
  ASSERT_TRUE(begun.starts_with("ok ")) << begun;
  // `keys_unsorted` keeps the keys in the order they were written, so the order of the fields is
  // checked too.
  EXPECT_EQ(jq("keys_unsorted", body_of(begun)), "[\"rendered\"]\n");
  const std::string code = rendered(begun);
  EXPECT_EQ(begun, "ok {\"rendered\":" + js(code) + "}");
  EXPECT_EQ(confirm(code, "Quince-Lantern-77"), "ok null");
  EXPECT_EQ(call(app, "backup_encryption_state", R"({"req":{"destination":)" + path_ref(dest) + "}}"),
            R"(ok {"encrypted":true,"can_enable":false,"blocked_reason":"already_encrypted"})");

  // The key is already open with the remembered passphrase: a typed one is still tried, so a
  // wrong one is said to be wrong rather than answered as a success.
  const std::string refused =
      call(app, "unlock_backup_destination",
           R"({"req":{"destination":)" + path_ref(dest) + R"(,"passphrase":"nope"}})");
  EXPECT_EQ(jq(".step", body_of(refused)), "\"wrong_passphrase\"\n") << refused;
  const std::string unlocked =
      call(app, "unlock_backup_destination",
           R"({"req":{"destination":)" + path_ref(dest) + R"(,"passphrase":"Quince-Lantern-77"}})");
  EXPECT_EQ(jq("[keys_unsorted, .source, .remembered, .not_remembered_because]", body_of(unlocked)),
            "[[\"destination_id\",\"source\",\"remembered\",\"not_remembered_because\"],\"passphrase\",true,"
            "null]\n")
      << unlocked;
  const std::string rotated =
      call(app, "rotate_backup_passphrase",
           R"({"req":{"destination":)" + path_ref(dest) +
               R"(,"current_passphrase":"Quince-Lantern-77","new_passphrase":"Walnut-Harbour-12"}})");
  EXPECT_EQ(jq("[keys_unsorted, .source, .remembered]", body_of(rotated)),
            "[[\"destination_id\",\"source\",\"remembered\"],\"passphrase\",true]\n")
      << rotated;
  // Still the code from the begin: rotating replaced the passphrase. With no backup to try it on,
  // checking answers `ok` with `indeterminate`, while unlocking with the same code below is an
  // `err`.
  EXPECT_EQ(
      call(app, "check_backup_recovery_code",
           R"({"req":{"destination":)" + path_ref(dest) + R"(,"transcribed":)" + js(code) + "}}"),
      "ok {\"result\":\"indeterminate\",\"message\":\"Nothing has been backed up to this destination yet, so "
      "this code cannot be confirmed against it. That is not a sign the code is wrong — there is simply "
      "nothing here to check it against.\",\"unlocked\":false}");
  EXPECT_EQ(
      call(app, "unlock_backup_with_code",
           R"({"req":{"destination":)" + path_ref(dest) + R"(,"transcribed":)" + js(code) + "}}"),
      R"(err {"step":"no_backup","message":"nothing has been backed up to this destination yet, so this code )"
      R"(cannot be confirmed against it","locked_reason":null})");
  EXPECT_EQ(
      call(app, "forget_all_backup_keys", "{}"),
      R"(ok {"cleared":1,"failed":0,"credentials_cleared":0,"credentials_failed":0,"set_intact":true,"unqualified":true})");
}

// A folder not there yet holds nothing: while it can still be made it can be encrypted from the
// start. Asking makes nothing, beginning makes the folder and confirming encrypts it; a folder that
// cannot be made (a file on the way) is still answered why.
TEST_F(EncryptionTasks, AFolderNotThereYetCanBeEncryptedFromTheStart) {
  test::write_file(app.scratch / "a-file", "");
  const std::string can_enable = R"(ok {"encrypted":false,"can_enable":true,"blocked_reason":null})";
  const struct {
    fs::path where;
    std::string state;
  } cases[] = {
      {app.scratch / "new", can_enable},
      {app.scratch / "newer" / "deeper", can_enable},
      {app.scratch / "a-file" / "backups",
       R"(err {"step":"destination_unavailable","message":"backup destination is unavailable: destination )"
       R"(directory is no longer present","locked_reason":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    dest = c.where;
    EXPECT_EQ(call(app, "backup_encryption_state", R"({"req":{"destination":)" + path_ref(dest) + "}}"),
              c.state);
    EXPECT_FALSE(fs::exists(dest));
    if (c.state != can_enable) continue;
    const std::string begun = begin("Quince-Lantern-77");
    ASSERT_TRUE(begun.starts_with("ok ")) << begun;
    EXPECT_TRUE(fs::is_regular_file(dest / ".quillstow-backup-destination.json"));
    EXPECT_EQ(confirm(rendered(begun), "Quince-Lantern-77"), "ok null");
    EXPECT_EQ(jq(".kdf.id", test::read_file(dest / ".quillstow-backup-encryption.json")), "\"argon2id\"\n");
    EXPECT_EQ(call(app, "backup_encryption_state", R"({"req":{"destination":)" + path_ref(dest) + "}}"),
              R"(ok {"encrypted":true,"can_enable":false,"blocked_reason":"already_encrypted"})");
  }
}

TEST_F(EncryptionTasks, ArgumentErrorsStartNoBodyAndQuoteNoSecret) {
  // A setup is left pending before the bad calls, so that the confirm at the end can show that
  // none of them disturbed it.
  const std::string code = rendered(begin("Quince-Lantern-77"));
  ASSERT_FALSE(code.empty());
  struct Case {
    const char* command;
    std::string args;
    std::string want_start;
  };
  // Each case fails in decoding: the passphrase inside `req` where `confirm_backup_encryption`
  // expects it outside, a string in place of the `req` object, or a missing field. Where a string
  // replaces `req`, the faulty value is the secret itself, so a message that repeated what it got
  // would leak it.
  const std::vector<Case> cases = {
      {"confirm_backup_encryption",
       R"({"req":{"destination":)" + path_ref(dest) + R"(,"transcribed":)" + js(code) +
           R"(,"passphrase":"Quince-Lantern-77"}})",
       "err \"invalid args `passphrase` for command `confirm_backup_encryption`"},
      {"unlock_backup_destination", R"({"req":"Quince-Lantern-77"})",
       "err \"invalid args `req` for command `unlock_backup_destination`"},
      {"unlock_backup_destination", R"({"req":{"destination":)" + path_ref(dest) + "}}",
       "err \"invalid args `req` for command `unlock_backup_destination`"},
      {"begin_backup_encryption", R"({"req":"Quince-Lantern-77"})",
       "err \"invalid args `req` for command `begin_backup_encryption`"},
      {"check_backup_recovery_code", R"({"req":{"destination":)" + path_ref(dest) + "}}",
       "err \"invalid args `req` for command `check_backup_recovery_code`"},
  };
  // Created after the begin, so the events of that successful call are not counted.
  audit::CapturingSubscriber cap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args);
    const std::string answer = call(app, c.command, c.args);
    EXPECT_TRUE(answer.starts_with(c.want_start)) << answer;
    EXPECT_EQ(answer.find("Quince"), std::string::npos) << answer;
  }
  EXPECT_EQ(cap.size(), 0u);                                 // no body ran: nothing opened, nothing rejected
  EXPECT_EQ(confirm(code, "Quince-Lantern-77"), "ok null");  // the setup was left alone
}

TEST_F(EncryptionTasks, CommandsThatNeverFail) {
  const std::string code = rendered(begin("Quince-Lantern-77"));
  EXPECT_EQ(call(app, "cancel_backup_encryption", R"({"anything":[1,2,{"x":"y"}]})"), "ok null");
  // The code and passphrase are right; the cancel has removed the setup they belong to.
  EXPECT_EQ(
      confirm(code, "Quince-Lantern-77"),
      R"(err {"step":"encryption_state_mismatch","message":"there is no encryption setup in progress for this )"
      R"(destination","locked_reason":null})");
  app.unmanage_session();
  EXPECT_EQ(
      call(app, "forget_all_backup_keys", "{}"),
      R"(ok {"cleared":0,"failed":0,"credentials_cleared":0,"credentials_failed":0,"set_intact":false,"unqualified":false})");
  EXPECT_EQ(call(app, "cancel_backup_encryption", "{}"), "ok null");
}

TEST_F(EncryptionTasks, BeginWithAFailingRandomSourceLeavesTheEarlierSetup) {
  const std::string code = rendered(begin("Quince-Lantern-77"));
  // The exception leaves the body in the middle of the begin; it comes back as an ordinary `write`
  // error and does not escape into the caller.
  app.scripted.session->options.data_key_source = []() -> envelope::SecretKey {
    throw std::runtime_error("the random source failed");
  };
  EXPECT_EQ(
      begin("Walnut-Harbour-12"),
      R"(err {"step":"write","message":"the backup task did not run to completion","locked_reason":null})");
  app.scripted.session->options.data_key_source = nullptr;
  // The code of the first begin still works, so the failed one did not replace the pending setup.
  EXPECT_EQ(confirm(code, "Quince-Lantern-77"), "ok null");
}

TEST_F(EncryptionTasks, SecretBuffersAreZeroedOnEveryPathAndNoSecretIsAnswered) {
  const std::string pass = "Quince-Lantern-77";
  const std::string other = "Walnut-Harbour-12";
  std::vector<std::string> answers;
  audit::CapturingSubscriber cap;
  std::string code;
  {
    // Confined to this block, so that it is gone before the loop makes its own logs. The answer of
    // the begin is not added to `answers`, since it has to carry the code.
    ReleaseLog log;
    const std::string begun = begin(pass);
    code = rendered(begun);
    EXPECT_TRUE(log.released_zeroed(pass.size())) << "begin, success";
  }
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    std::size_t secret_size;
  };
  const std::string d = path_ref(dest);
  // The order matters. The refused and the malformed confirm leave the setup pending for the good
  // one, which the unlock and rotation need. The malformed confirm fails at the passphrase after
  // `req`, with the code already decoded, so the length of the code is looked for. Both
  // passphrases are 17 bytes long; the added `x` and `y` make 18, which singles out the new
  // passphrase in the two refused rotations.
  const std::vector<Case> cases = {
      {"confirm, refused transcription", "confirm_backup_encryption",
       R"({"req":{"destination":)" + d + R"(,"transcribed":"QSRC01 nothing"},"passphrase":)" + js(pass) + "}",
       pass.size()},
      {"confirm, argument error after req", "confirm_backup_encryption",
       R"({"req":{"destination":)" + d + R"(,"transcribed":)" + js(code) + R"(},"passphrase":17})",
       code.size()},
      {"confirm, success", "confirm_backup_encryption",
       R"({"req":{"destination":)" + d + R"(,"transcribed":)" + js(code) + R"(},"passphrase":)" + js(pass) +
           "}",
       code.size()},
      {"unlock, success", "unlock_backup_destination",
       R"({"req":{"destination":)" + d + R"(,"passphrase":)" + js(pass) + "}}", pass.size()},
      {"unlock, the remembered passphrase already opens it", "unlock_backup_destination",
       R"({"req":{"destination":)" + d + R"(,"passphrase":)" + js(other) + "}}", other.size()},
      {"rotate, refusal", "rotate_backup_passphrase",
       R"({"req":{"destination":)" + d + R"(,"current_passphrase":)" + js(other) + R"(,"new_passphrase":)" +
           js(other + "x") + "}}",
       other.size() + 1},
      {"rotate, success", "rotate_backup_passphrase",
       R"({"req":{"destination":)" + d + R"(,"current_passphrase":)" + js(pass) + R"(,"new_passphrase":)" +
           js(other) + "}}",
       pass.size()},
      {"rotate with code, refusal", "rotate_backup_passphrase_with_code",
       R"({"req":{"destination":)" + d + R"(,"transcribed":)" + js(code) + R"(,"new_passphrase":)" +
           js(pass + "y") + "}}",
       pass.size() + 1},
      {"check, success", "check_backup_recovery_code",
       R"({"req":{"destination":)" + d + R"(,"transcribed":)" + js(code) + "}}", code.size()},
      {"rotate with code, argument error", "rotate_backup_passphrase_with_code",
       R"({"req":{"destination":)" + d + R"(,"transcribed":)" + js(code) + R"(,"new_passphrase":5}})",
       code.size()},
      {"unlock, refusal", "unlock_backup_destination",
       R"({"req":{"destination":{"kind":"path","path":"/nonexistent/quillstow"},"passphrase":)" + js(other) +
           "}}",
       other.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseLog log;
    answers.push_back(call(app, c.command, c.args));
    // Checked as soon as the answer is in, so the buffers must be released by then.
    EXPECT_TRUE(log.released_zeroed(c.secret_size)) << answers.back();
  }
  for (const std::string& a : answers) {
    EXPECT_EQ(a.find("Quince"), std::string::npos) << a;
    EXPECT_EQ(a.find("Walnut"), std::string::npos) << a;
    // Twelve characters starting at index 7 stand for the code, so quoting a part that holds them
    // is caught as well. `substr` throws when the code is shorter than 7.
    EXPECT_EQ(a.find(code.substr(7, 12)), std::string::npos) << a;
  }
  for (const auto& e : cap.events()) {
    std::string text;
    for (const auto& f : e.fields) text += f.name + "=" + f.value + " ";
    EXPECT_EQ(text.find("Quince"), std::string::npos) << text;
    EXPECT_EQ(text.find("Walnut"), std::string::npos) << text;
    EXPECT_EQ(text.find(code.substr(7, 12)), std::string::npos) << text;
  }
}

// Runs against an S3 server shared by the suite, because a begin on a registered object store
// reads its credentials, and that read is where the test can hold it.
class HeldBegin : public test::S3rverSuite {
 protected:
  static void SetUpTestSuite() { start("held"); }
  void SetUp() override {
    // The base comes first: it may skip the test, and then `s3_` is not touched.
    test::S3rverSuite::SetUp();
    if (IsSkipped()) return;
    app.scripted.session->options.http_agent = {s3_->cert.cert.string(), {std::string(test::kStoreDomain)}};
  }
  EncryptionApp app;
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
};

// A begin held while a cancel and a second begin come and go: it installs nothing when it is
// let go, and the second setup is still the one that confirms.
TEST_F(HeldBegin, ABeginThatFinishesLateAnswersAMismatchAndTheNewerSetupStillConfirms) {
  const fs::path data = app.scratch / "data";
  const std::string entry =
      test::add_registry_row(data, "held", test::stand_in_address("held", s3_->server.port()));
  ASSERT_FALSE(entry.empty());
  app.scripted.credentials->object_stores[entry] = {"S3RVER", "S3RVER"};
  // `reached` says that the first begin is inside its credential read; `release` lets it go on.
  std::promise<void> reached, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  app.scripted.credentials->before_read = [&](const std::string&) {
    // `exchange` returns true once, so the first read is held and later ones pass straight
    // through.
    if (!first.exchange(false)) return;
    reached.set_value();
    released.wait();
  };
  // `call` would block here until the answer, which comes only after the release further down.
  auto held = start_call(app, "begin_backup_encryption",
                         R"({"req":{"destination":{"kind":"registered","entry_id":)" + js(entry) +
                             R"(},"passphrase":"Quince-Lantern-77"})" + "}");
  // Without this wait the cancel could run before the held begin had started, and there would be
  // nothing to overtake.
  reached.get_future().wait();
  const fs::path dest = app.scratch / "dest";
  fs::create_directories(dest);
  EXPECT_EQ(call(app, "cancel_backup_encryption", "{}"), "ok null");
  // This begin runs to its end while the first is still held, so the newer setup is in place
  // before the old one resumes.
  const std::string second =
      call(app, "begin_backup_encryption",
           R"({"req":{"destination":)" + path_ref(dest) + R"(,"passphrase":"Walnut-12"}})");
  ASSERT_TRUE(second.starts_with("ok ")) << second;
  release.set_value();
  EXPECT_EQ(
      held.get(),
      R"(err {"step":"encryption_state_mismatch","message":"this encryption setup was replaced or cancelled )"
      R"(before it was ready; start it again","locked_reason":null})");
  // The code comes from the second begin; had the late one installed its setup, this confirm would
  // be refused.
  const std::string code = json::parse(body_of(second))->find("rendered")->as_string();
  EXPECT_EQ(call(app, "confirm_backup_encryption",
                 R"({"req":{"destination":)" + path_ref(dest) + R"(,"transcribed":)" + js(code) +
                     R"(},"passphrase":"Walnut-12"})"),
            "ok null");
}

}  // namespace
}  // namespace quillstow::commands
