// The encryption bodies over folder destinations with a session on scripted stores and a real
// notebook backed up between the steps: the whole life of an encrypted destination judged by
// PyNaCl (the wrapped key opens to the bytes the rendered code carries, after each rotation with
// the new passphrase only) and the auditor; the pending setup as a table of sequences, the
// numbered begins and cancels, confirm's own passphrase checks and a failing random source;
// unlocking as a table; recovery codes as a table; and rotation's refusals (sha256sum).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "audit/capture.hpp"
#include "backup/envelope/unlock.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup/recovery/recovery_code.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/back_up_now.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "dispatch/active_notebook.hpp"
#include "key_judge.hpp"
#include "op_helpers.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
namespace ed = encryption_dispatch;
using command_dto::DestinationRef;
using command_dto::SecretText;
namespace ref = command_dto::destination_ref;
using test::run;
using test::shell_quote;

// The enumerator's value is the index, so the words must stay in the order LockedReason declares
// its values, with one word for each of them.
std::string locked_word(command_dto::LockedReason r) {
  static const char* words[] = {"no_entry", "store_unavailable", "policy_disabled", "evicted"};
  return words[static_cast<int>(r)];
}

// Flattens a result into one line a table can compare: "ok", or the step, the message and, if
// there is one, the locked reason in brackets, as in "destination_locked: ... [no_entry]". The
// value of a success is dropped, so tests that need it look at the result itself.
template <class T>
std::string outcome(const std::expected<T, BackupCommandError>& r) {
  if (r) return "ok";
  return std::string(backup_step_word(r.error().step)) + ": " + r.error().message +
         (r.error().locked_reason ? " [" + std::string(locked_word(*r.error().locked_reason)) + "]" : "");
}

using test::S;

// The file goes in on standard input, so the output carries no path and two results can be
// compared by content alone.
std::string sha256_of(const fs::path& p) {
  return run("sha256sum < " + shell_quote(p.string()) + " 2>&1").out;
}

// Gives the key a code carries in the same hex form python_unwrap prints, so the two compare as
// text. A code that does not parse gives a word no key can equal.
std::string code_key_hex(const std::string& code) {
  auto key = recovery::parse_code(code);
  return key ? test::key_hex(*key) : "unparsable";
}

// One line per captured event that has an op: the op, then a space and its fields text if it has
// one. Other events are skipped.
std::vector<std::string> ops_of(const audit::CapturingSubscriber& cap) {
  std::vector<std::string> out;
  for (const auto& e : cap.events())
    if (auto op = e.field("op")) out.push_back(*op + (e.field("fields") ? " " + *e.field("fields") : ""));
  return out;
}

// The space after the op keeps it from matching a longer op that starts the same way. It also
// means that an event without fields text does not match, even when no field is asked for. The
// field is looked for anywhere in the line.
bool has_event(const audit::CapturingSubscriber& cap, std::string_view op, std::string_view field = {}) {
  for (const std::string& line : ops_of(cap))
    if (line.starts_with(std::string(op) + " ") && line.find(field) != std::string::npos) return true;
  return false;
}

// The tests share one session, its scripted stores and a real open notebook. Table rows receive
// the fixture itself, so they can change the stores between steps and look at the session's
// pending setup directly.
struct Encryption : test::SessionWorkspace {
  ManualClock clock{TimePoint(std::chrono::seconds(1'750'000'000))};
  // An alias, not a copy: a change made through s.keys or s.credentials is what the operations on
  // this session see.
  BackupSession& session = *s.session;

  void SetUp() override {
    test::Notebook nb(dir / "Field.quillstow");
    nb.rows(3);
    nb.blob("a blob");
    nb.file(".settings/settings.json", "{}");
    // The notebook helper ends with this function, so its bundle is moved into the active slot,
    // where the backups find it.
    handle.lock_active().slot().emplace(std::move(nb.bundle));
  }
  // The path is passed on exactly as spelled; the row about a trailing separator depends on that.
  command_dto::DestinationRef at(const fs::path& p) {
    return command_dto::DestinationRef{ref::Path{p.string()}};
  }
  // Moves the clock on by two seconds first, so that successive backups in one test do not share a
  // time. The folder need not exist yet: several tests back up to one that was never created.
  std::string backup(const fs::path& p) {
    clock.advance(std::chrono::seconds(2));
    return outcome(
        backup_dispatch::back_up_now(session, handle, app, command_dto::BackupRequest{at(p)}, clock));
  }
  fs::path declaration(const fs::path& p) { return p / ".quillstow-backup-encryption.json"; }
  // Switches encryption on for `p` under `passphrase`; the rendered code.
  std::string encrypt(const fs::path& p, std::string_view passphrase) {
    // Runs begin and confirm as a person would, typing back the code that begin returned. The
    // checks are EXPECT because gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do; hence the explicit early return.
    fs::create_directories(p);
    auto code = ed::begin_backup_encryption(session, at(p), S(passphrase));
    EXPECT_TRUE(code) << outcome(code);
    if (!code) return {};
    auto confirmed = ed::confirm_backup_encryption(session, at(p), S(*code), S(passphrase));
    EXPECT_TRUE(confirmed) << outcome(confirmed);
    return *code;
  }
  // The id under which the key store, the witness and the count of failed unwraps file this
  // destination. It is asked for after encrypt, when the folder has its identity.
  std::string id_of(const fs::path& p) {
    auto t = backup::filesystem::open_destination_read_only(p);
    return t ? t->destination_id() : "(none)";
  }
};

// The data key is made once and stays the same; a rotation only wraps it again under another
// passphrase. After each step the declaration must therefore open to the same key with the new
// passphrase and fail with the one before it.
TEST_F(Encryption, TheWholeLifeOfAnEncryptedFolder) {
  fs::create_directories(dest);
  auto state = ed::backup_encryption_state(session, at(dest));
  ASSERT_TRUE(state);
  // Not encrypted, can be enabled, and nothing blocks it. After encrypt the same three fields read
  // true, false and AlreadyEncrypted.
  EXPECT_EQ(*state, (command_dto::EncryptionStateDto{false, true, std::nullopt}));

  const std::string code = encrypt(dest, "first passphrase");
  const std::string key = code_key_hex(code);
  // 64 hex digits are a key of 32 bytes. The check also stops the test if the code did not parse,
  // since "unparsable" has 10 characters.
  ASSERT_EQ(key.size(), 64u);
  const std::string id = id_of(dest);
  EXPECT_EQ(test::python_unwrap(declaration(dest), "first passphrase"), key);
  // Confirming also remembers the passphrase in this computer's key store, under the destination's
  // id.
  EXPECT_EQ(s.keys->items[id], "first passphrase");
  EXPECT_EQ(
      *ed::backup_encryption_state(session, at(dest)),
      (command_dto::EncryptionStateDto{true, false, command_dto::EnableBlockedReason::AlreadyEncrypted}));

  // Made before any rotation, so the audit at the end also covers content sealed while the first
  // passphrase was in force.
  EXPECT_EQ(backup(dest), "ok");
  auto rotated =
      ed::rotate_backup_passphrase(session, at(dest), S("first passphrase"), S("second passphrase"));
  ASSERT_TRUE(rotated) << outcome(rotated);
  EXPECT_EQ(*rotated, (command_dto::RotateOutcomeDto{id, command_dto::KeySource::Passphrase, true}));
  EXPECT_EQ(test::python_unwrap(declaration(dest), "second passphrase"), key);
  EXPECT_EQ(test::python_unwrap(declaration(dest), "first passphrase"), "fail");
  // Nobody types anything here, so the remembered passphrase must have followed the rotation. A
  // stale one would no longer open the declaration.
  EXPECT_EQ(backup(dest), "ok");

  // The code stands in for the current passphrase. It still works after the first rotation because
  // it carries the key and not anything derived from a passphrase.
  auto by_code = ed::rotate_backup_passphrase_with_code(session, at(dest), S(code), S("third passphrase"));
  ASSERT_TRUE(by_code) << outcome(by_code);
  EXPECT_EQ(*by_code, (command_dto::RotateOutcomeDto{id, command_dto::KeySource::RecoveryCode, true}));
  EXPECT_EQ(test::python_unwrap(declaration(dest), "third passphrase"), key);
  EXPECT_EQ(test::python_unwrap(declaration(dest), "second passphrase"), "fail");
  EXPECT_EQ(s.keys->items[id], "third passphrase");

  auto checked = ed::check_backup_recovery_code(session, at(dest), S(code));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->result, command_dto::CodeCheckResult::Matches);
  EXPECT_EQ(checked->message,
            "This code opens this destination. Nothing was unlocked and nothing was changed.");
  auto verified = backup_dispatch::verify_backup(session, command_dto::BackupRequest{at(dest)});
  EXPECT_TRUE(verified) << outcome(verified);
  // The auditor is given the key read from the first code, and must be able to open both backups
  // with it.
  EXPECT_AUDIT_PASSES(dest, true, key);
}

// A session holds one pending setup. A begin puts its own in that place, and a confirm must name
// the same destination and bring the code of the pending key. The rows tell apart the refusals
// that keep the setup from those that drop it.
TEST_F(Encryption, ThePendingSetupAsATableOfSequences) {
  const fs::path other = dir / "other";
  struct Case {
    const char* name;
    std::function<void(Encryption&)> run;
  };
  const std::vector<Case> cases = {
      {"begin A, begin B, confirm A",
       [&](Encryption& t) {
         auto a = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         auto b = ed::begin_backup_encryption(t.session, t.at(other), S("pass"));
         ASSERT_TRUE(a && b);
         // B's begin has replaced A's setup. Refusing A must not disturb B, which the next confirm
         // shows.
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*a), S("pass"))),
                   "encryption_state_mismatch: the setup in progress is for a different destination");
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(other), S(*b), S("pass"))), "ok");
       }},
      {"two begins for one destination, confirm with the first code",
       [&](Encryption& t) {
         auto first = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         // Makes a new key for the same destination, so the first code is well formed but belongs
         // to a key that is no longer pending.
         auto second = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(first && second);
         audit::CapturingSubscriber cap;
         // The destination matches, so the refusal comes from comparing keys. Confirm cannot tell
         // an outdated code from lines written in the wrong order and reports it as a
         // transcription mistake. The setup stays, and the second code still confirms it.
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*first), S("pass"))),
                   "wrong_passphrase: every line reads correctly on its own, but not together — check for "
                   "two lines "
                   "swapped");
         EXPECT_TRUE(has_event(cap, "backup_recovery_code_rejected", "reason=transcription"));
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*second), S("pass"))),
                   "ok");
       }},
      {"a mistyped code, then the right one",
       [&](Encryption& t) {
         auto code = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(code);
         std::string typo = *code;
         // Guarantees a different character: an A becomes B and anything else becomes A. Position
         // 10 lies past the six leading characters that name the code's version.
         typo[10] = typo[10] == 'A' ? 'B' : 'A';
         EXPECT_TRUE(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(typo), S("pass")))
                         .starts_with("wrong_passphrase: "));
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S("pass"))),
                   "ok");
       }},
      {"a plain backup lands between begin and confirm",
       [&](Encryption& t) {
         auto code = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(code);
         // The folder now holds a plain backup, and encryption can be switched on only for a
         // destination without backups.
         EXPECT_EQ(t.backup(t.dest), "ok");
         const std::string failed =
             outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S("pass")));
         EXPECT_TRUE(
             failed.ends_with(" — the recovery code you just wrote down is now worthless and should be "
                              "destroyed: it belongs to a key this destination never accepted"))
             << failed;
         // Unlike a mistyped code, this failure drops the setup: no retry could succeed, so the
         // key is given up and the person is told to destroy the code.
         EXPECT_FALSE(t.session.pending_encryption.value);
         EXPECT_EQ(
             outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S("pass"))),
             "encryption_state_mismatch: there is no encryption setup in progress for this destination");
         EXPECT_FALSE(fs::exists(t.declaration(t.dest)));
       }},
      {"the same folder with a trailing separator is another destination",
       [&](Encryption& t) {
         auto code = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(code);
         // Destinations are compared as they were spelled, not by the folder they lead to.
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest.string() + "/"), S(*code),
                                                         S("pass"))),
                   "encryption_state_mismatch: the setup in progress is for a different destination");
       }},
      {"a begin that finishes after a cancel and a newer begin installs nothing",
       [&](Encryption& t) {
         // The numbers record the order in which the requests were made: late, cancel, newer. The
         // calls below arrive in another order: cancel, newer, late.
         const std::uint64_t late = ed::number_setup_request(t.session);
         const std::uint64_t cancel = ed::number_setup_request(t.session);
         const std::uint64_t newer = ed::number_setup_request(t.session);
         ed::cancel_backup_encryption(t.session, cancel);
         auto second = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"), newer);
         ASSERT_TRUE(second);
         // By its number this begin is older than both the cancel and the setup now pending, so it
         // must not replace that setup although it finishes last. The confirm after it shows that
         // the newer setup survived.
         EXPECT_EQ(outcome(ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"), late)),
                   "encryption_state_mismatch: this encryption setup was replaced or cancelled before it was "
                   "ready; "
                   "start it again");
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*second), S("pass"))),
                   "ok");
       }},
      {"a cancel numbered before a begin leaves that begin's setup",
       [&](Encryption& t) {
         // The number is taken before the begin but used after it. The cancel therefore counts as
         // the older request and has nothing to clear.
         const std::uint64_t cancel = ed::number_setup_request(t.session);
         auto code = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(code);
         ed::cancel_backup_encryption(t.session, cancel);
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S("pass"))),
                   "ok");
       }},
      {"a cancel clears the setup",
       [&](Encryption& t) {
         auto code = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(code);
         // Without a number the cancel counts as made now, after the begin, and clears its setup.
         ed::cancel_backup_encryption(t.session);
         EXPECT_EQ(
             outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S("pass"))),
             "encryption_state_mismatch: there is no encryption setup in progress for this destination");
       }},
      {"confirm refuses an empty passphrase and the setup stays",
       [&](Encryption& t) {
         auto code = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(code);
         // The empty passphrase is refused before anything is written, so the person can simply
         // confirm again with the same code.
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S(""))),
                   "encryption_state_mismatch: a passphrase is required");
         EXPECT_FALSE(fs::exists(t.declaration(t.dest)));
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S("pass"))),
                   "ok");
         EXPECT_EQ(test::python_unwrap(t.declaration(t.dest), "pass"), code_key_hex(*code));
       }},
      {"a failing random source leaves the earlier setup confirmable",
       [&](Encryption& t) {
         auto code = ed::begin_backup_encryption(t.session, t.at(t.dest), S("pass"));
         ASSERT_TRUE(code);
         // The key is drawn during begin. When that throws, the setup already pending for the
         // first destination must not have been touched yet.
         t.session.options.data_key_source = []() -> envelope::SecretKey {
           throw std::runtime_error("no entropy");
         };
         EXPECT_THROW((void)ed::begin_backup_encryption(t.session, t.at(other), S("pass")),
                      std::runtime_error);
         t.session.options.data_key_source = nullptr;
         EXPECT_EQ(outcome(ed::confirm_backup_encryption(t.session, t.at(t.dest), S(*code), S("pass"))),
                   "ok");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is shared by all rows, so each starts with two empty folders and no pending
    // setup. Without the cancel, a setup left by one row could be confirmed in the next.
    fs::remove_all(dest);
    fs::remove_all(other);
    fs::create_directories(dest);
    fs::create_directories(other);
    ed::cancel_backup_encryption(session);
    c.run(*this);
  }
}

TEST_F(Encryption, ConfirmRefusesTheSavedSecretAccessKeyAsItsPassphrase) {
  // The slot holds a setup for a saved destination; the checks come before any opening.
  const command_dto::DestinationRef saved{ref::Registered{"entry-1"}};
  s.credentials->object_stores["entry-1"] = {"AKID", "the secret access key"};
  // The setup is put in place by hand because a begin would have to open the saved destination.
  // The code is rendered from the same key, so it gives confirm no reason of its own to refuse.
  const envelope::SecretKey key = envelope::SecretKey::random();
  const std::string code = recovery::render_code(key, "dest");
  session.pending_encryption.value.emplace(PendingEncryption{saved, key, 0});
  EXPECT_EQ(outcome(ed::confirm_backup_encryption(session, saved, S(code), S("the secret access key"))),
            "passphrase_is_access_key: that is this destination's saved secret access key. The passphrase "
            "must be a "
            "different secret: the access key opens the BUCKET, and the passphrase opens the CONTENTS. "
            "Coupling them "
            "means rotating your access key would not change your passphrase");
  // If the saved access key cannot be read, it cannot be compared, so even a passphrase that
  // differs from it is refused.
  s.credentials->fail_reads = KeyStoreFailureReason::BackendLocked;
  EXPECT_EQ(
      outcome(ed::confirm_backup_encryption(session, saved, S(code), S("another"))),
      "passphrase_is_access_key: this computer's credential store could not be read, so we could not check "
      "that "
      "your passphrase is not this destination's secret access key. Unlock your keychain and try again — the "
      "two must be different secrets [store_unavailable]");
  // Both refusals leave the setup as it was, so the person can try again with the same code.
  ASSERT_TRUE(session.pending_encryption.value);
  EXPECT_EQ(session.pending_encryption.value->destination, saved);
}

TEST_F(Encryption, BeginRefusals) {
  EXPECT_EQ(backup(dest), "ok");
  EXPECT_EQ(outcome(ed::begin_backup_encryption(session, at(dest), S("pass"))),
            "encryption_state_mismatch: this destination already holds backups, so encryption cannot be "
            "switched on "
            "for it — choose an empty destination");
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(outcome(ed::begin_backup_encryption(session, at(empty), S(""))),
            "encryption_state_mismatch: a passphrase is required");
  // The same empty passphrase is tried before and after this. The answer changes from a missing
  // passphrase to an encrypted destination, so the state of the destination is checked first.
  encrypt(empty, "pass");
  EXPECT_EQ(outcome(ed::begin_backup_encryption(session, at(empty), S(""))),
            "encryption_state_mismatch: this destination is already encrypted");
  // The refused begins installed nothing, and the setup confirmed inside encrypt was taken out of
  // the slot.
  EXPECT_FALSE(session.pending_encryption.value);
}

// Each row starts from a destination encrypted under "right", with that passphrase remembered. The
// before step disturbs the key store, the policy or the witness, then the typed passphrase is
// tried, and the after step looks at what was left behind.
TEST_F(Encryption, UnlockingAsATable) {
  struct Case {
    const char* name;
    std::function<void(Encryption&, const std::string& id)> before;
    std::string typed;
    std::string want;  // "ok remembered=<b> reason=<word|null>" or the error
    std::function<void(Encryption&, const std::string& id)> after;
  };
  const std::string kind = "unlock";
  const std::vector<Case> cases = {
      {"correct", [](Encryption& t, const std::string& id) { t.s.keys->items.erase(id); }, "right",
       "ok remembered=true reason=null",
       [](Encryption& t, const std::string& id) {
         // The entry was erased before the unlock, so finding it here means the unlock stored it.
         // The witness names the backend that holds it.
         EXPECT_EQ(t.s.keys->items[id], "right");
         EXPECT_EQ(key_witness::backend_of(key_witness::read(t.app), id),
                   WitnessBackend(std::optional<std::string>("scripted")));
       }},
      {"wrong, then right", [](Encryption& t, const std::string& id) { t.s.keys->items.erase(id); }, "wrong",
       "wrong_passphrase: key unwrap failed with the supplied passphrase",
       [](Encryption& t, const std::string& id) {
         // Failures are counted per destination id: one more wrong passphrase adds exactly one,
         // and a successful unlock sets the count back to zero.
         const std::uint32_t count = envelope::unwrap_failures(id);
         EXPECT_GE(count, 1u);
         EXPECT_FALSE(ed::unlock_backup_destination(t.session, t.at(t.dest), "wrong again"));
         EXPECT_EQ(envelope::unwrap_failures(id), count + 1);
         EXPECT_TRUE(ed::unlock_backup_destination(t.session, t.at(t.dest), "right"));
         EXPECT_EQ(envelope::unwrap_failures(id), 0u);
       }},
      {"wrong with the keyring locked",
       [](Encryption& t, const std::string&) { t.s.keys->fail_reads = KeyStoreFailureReason::BackendLocked; },
       "wrong",
       "destination_locked: this destination is encrypted and this computer's credential store could not be "
       "reached, "
       "so the saved passphrase cannot be read [store_unavailable]",
       nullptr},
      {"policy disabled",
       [](Encryption& t, const std::string&) {
         t.session.passphrase_store_policy = PassphraseStorePolicy{PassphraseStorePolicy::Disabled{}};
       },
       "right", "ok remembered=true reason=null",
       [](Encryption& t, const std::string&) {
         // The typed passphrase was accepted and stored, but an opening that relies on the
         // remembered one is still locked, with the policy as its reason.
         auto opened = destination_dispatch::open_destination_for(t.session, t.at(t.dest), "list");
         EXPECT_EQ(opened.locked_reason(), command_dto::LockedReason::PolicyDisabled);
       }},
      {"a stale remembered passphrase",
       [](Encryption& t, const std::string& id) { t.s.keys->items[id] = "stale"; }, "right",
       "ok remembered=true reason=null",
       [](Encryption& t, const std::string& id) { EXPECT_EQ(t.s.keys->items[id], "right"); }},
      {"a working remembered passphrase and a wrong typed one", nullptr, "wrong",
       "wrong_passphrase: the passphrase you typed does not open this destination; the passphrase remembered "
       "on this "
       "computer does, and keeps it unlocked",
       [](Encryption& t, const std::string& id) {
         EXPECT_EQ(t.s.keys->items[id], "right");
         EXPECT_EQ(std::ranges::count(t.s.keys->calls, "set " + id), 1);  // only the confirm's
         EXPECT_EQ(envelope::unwrap_failures(id), 1u);  // the typed one counts as a wrong attempt
       }},
      {"a working remembered passphrase typed again", nullptr, "right", "ok remembered=true reason=null",
       [](Encryption& t, const std::string& id) { EXPECT_EQ(t.s.keys->items[id], "right"); }},
      // A witness of a newer version is never written over, so nothing is remembered.
      {"the witness cannot be written",
       [](Encryption& t, const std::string& id) {
         t.s.keys->items.erase(id);
         test::write_file(key_witness::path(t.app), R"({"schema_version":2,"payload":{}})");
       },
       "right", "ok remembered=false reason=no_entry",
       [](Encryption& t, const std::string&) {
         EXPECT_EQ(test::read_file(key_witness::path(t.app)), R"({"schema_version":2,"payload":{}})");
       }},
      // A malformed one names nothing any more: the unlock writes a fresh witness over it.
      {"a malformed witness",
       [](Encryption& t, const std::string& id) {
         t.s.keys->items.erase(id);
         test::write_file(key_witness::path(t.app), "{ not json");
       },
       "right", "ok remembered=true reason=null",
       [](Encryption& t, const std::string& id) {
         // Exactly one destination is listed: nothing of the malformed text was carried over.
         const KeyWitness w = key_witness::read(t.app);
         EXPECT_EQ(w.state, WitnessLoadState::Loaded);
         ASSERT_EQ(w.destinations.size(), 1u);
         EXPECT_EQ(w.destinations[0].destination_id, id);
         EXPECT_EQ(t.s.keys->items[id], "right");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing both folders gives the row a new destination and no witness. The store's failures
    // and the policy must be reset before encrypt, which needs a working store to remember the
    // passphrase.
    fs::remove_all(dest);
    fs::remove_all(app);
    s.keys->fail_reads.reset();
    // Cleared before encrypt, so the recorded calls include the one that stored the passphrase at
    // confirm. The row that counts "set" calls expects that one and no other.
    s.keys->calls.clear();
    session.passphrase_store_policy = PassphraseStorePolicy{};
    encrypt(dest, "right");
    const std::string id = id_of(dest);
    if (c.before) c.before(*this, id);
    // Taken after the before step, which may itself have rewritten the witness, so a difference
    // later can only come from the unlock.
    const std::string witness_before = sha256_of(key_witness::path(app));
    // Capturing starts here so that events of encrypt are not mistaken for events of the unlock.
    audit::CapturingSubscriber cap;
    auto r = ed::unlock_backup_destination(session, at(dest), c.typed);
    std::string got = outcome(r);
    // A success adds whether the passphrase was remembered and, if not, why. Rows that expect an
    // error compare the plain outcome.
    if (r) {
      EXPECT_EQ(r->destination_id, id);
      EXPECT_EQ(r->source, command_dto::KeySource::Passphrase);
      got += " remembered=" + std::string(r->remembered ? "true" : "false") + " reason=" +
             (r->not_remembered_because ? std::string(locked_word(*r->not_remembered_because)) : "null");
    }
    EXPECT_EQ(got, c.want);
    // These two checks are picked by the row's name, so a renamed row must be renamed here too or
    // its check no longer runs.
    if (std::string(c.name) == "a stale remembered passphrase") {
      EXPECT_TRUE(has_event(cap, "backup_key_cache_evicted", "reason=stale"));
    }
    if (std::string(c.name) == "a working remembered passphrase and a wrong typed one") {
      EXPECT_EQ(sha256_of(key_witness::path(app)), witness_before);
    }
    if (c.after) c.after(*this, id);
  }
  // A folder without a declaration: a mismatch, and nothing is remembered.
  const fs::path plain = dir / "plain";
  EXPECT_EQ(backup(plain), "ok");
  // The rows above left "set" calls behind; they must not count against this refusal.
  s.keys->calls.clear();
  EXPECT_EQ(
      outcome(ed::unlock_backup_destination(session, at(plain), "right")),
      "encryption_state_mismatch: this destination is not encrypted and the operation expected it to be "
      "encrypted");
  EXPECT_EQ(std::ranges::count_if(s.keys->calls, [](const std::string& c) { return c.starts_with("set "); }),
            0);
}

// A code can be judged only against something sealed with the destination's key. The test
// therefore asks before the first backup, then at a plain destination, and only then where there
// is something to compare with.
TEST_F(Encryption, RecoveryCodesAsATable) {
  const std::string code = encrypt(dest, "pass");
  const std::string id = id_of(dest);
  const fs::path elsewhere = dir / "elsewhere";
  // A well-formed code for another key: it passes every check on the text and fails only against
  // the destination's content.
  const std::string other_code = encrypt(elsewhere, "pass");
  // Only the version at the front changes, so the refusal must name the version and not a typing
  // mistake.
  std::string v2 = code;
  v2.replace(0, 6, "QSRC02");

  // Nothing backed up yet.
  EXPECT_EQ(outcome(ed::unlock_backup_with_code(session, at(dest), S(code))),
            "no_backup: nothing has been backed up to this destination yet, so this code cannot be confirmed "
            "against it");
  // Checking answers that it cannot tell, where unlocking with the same code is an error.
  EXPECT_EQ(ed::check_backup_recovery_code(session, at(dest), S(code))->result,
            command_dto::CodeCheckResult::Indeterminate);
  // A plain destination.
  const fs::path plain = dir / "plain";
  // This destination does hold a backup, but an unencrypted one, which says nothing about a code.
  EXPECT_EQ(backup(plain), "ok");
  EXPECT_TRUE(outcome(ed::rotate_backup_passphrase_with_code(session, at(plain), S(code), S("x")))
                  .starts_with("no_backup: "));
  EXPECT_EQ(ed::check_backup_recovery_code(session, at(plain), S(code))->result,
            command_dto::CodeCheckResult::Indeterminate);

  // From here on there is sealed content, so a code is either right or wrong.
  EXPECT_EQ(backup(dest), "ok");
  // The baseline for the rest of the test. A text that never became a key was not tried on the
  // destination and must leave the count alone.
  const std::uint32_t count = envelope::unwrap_failures(id);
  {
    audit::CapturingSubscriber cap;
    // All three operations must refuse unreadable text in the same words, before they do anything
    // of their own.
    for (auto op : {"unlock", "rotate", "check"}) {
      SCOPED_TRACE(op);
      auto call = [&](const std::string& text) -> std::string {
        if (std::string(op) == "unlock")
          return outcome(ed::unlock_backup_with_code(session, at(dest), S(text)));
        if (std::string(op) == "rotate")
          return outcome(ed::rotate_backup_passphrase_with_code(session, at(dest), S(text), S("new")));
        return outcome(ed::check_backup_recovery_code(session, at(dest), S(text)));
      };
      EXPECT_EQ(call("   \n "), "wrong_passphrase: this does not look like a recovery code");
      EXPECT_EQ(call(v2), "wrong_passphrase: this code is version 2; this build reads version 1");
    }
    EXPECT_TRUE(has_event(cap, "backup_recovery_code_rejected", "reason=transcription"));
    EXPECT_TRUE(has_event(cap, "backup_recovery_code_rejected", "reason=unknown_version"));
    EXPECT_EQ(envelope::unwrap_failures(id), count);
  }
  // Another destination's valid code: unlocking and rotating count each call, checking never.
  const std::string different =
      "wrong_passphrase: this recovery code is for a different destination — it is a valid code, but not "
      "this one's";
  EXPECT_EQ(outcome(ed::unlock_backup_with_code(session, at(dest), S(other_code))), different);
  EXPECT_EQ(envelope::unwrap_failures(id), count + 1);
  EXPECT_EQ(outcome(ed::rotate_backup_passphrase_with_code(session, at(dest), S(other_code), S("new"))),
            different);
  EXPECT_EQ(envelope::unwrap_failures(id), count + 2);
  // Checked three times, so that a check that counted as an attempt would show: the total would be
  // count + 5 instead of count + 2.
  for (int i = 0; i < 3; ++i) {
    auto checked = ed::check_backup_recovery_code(session, at(dest), S(other_code));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->result, command_dto::CodeCheckResult::DoesNotMatch);
    EXPECT_FALSE(checked->unlocked);
  }
  EXPECT_EQ(envelope::unwrap_failures(id), count + 2);

  // The right code unlocks without remembering anything.
  s.keys->items.clear();
  auto unlocked = ed::unlock_backup_with_code(session, at(dest), S(code));
  ASSERT_TRUE(unlocked) << outcome(unlocked);
  // The false says the passphrase was not remembered. No reason goes with it, since with a code
  // there was no passphrase to store.
  EXPECT_EQ(*unlocked,
            (command_dto::UnlockOutcomeDto{id, command_dto::KeySource::RecoveryCode, false, std::nullopt}));
  EXPECT_TRUE(s.keys->items.empty());
  // The unlock by code lasts for that call only. With the key store emptied, the next backup finds
  // no key.
  EXPECT_EQ(backup(dest),
            "destination_locked: this destination is encrypted and no key is available on this computer "
            "yet [no_entry]");

  // An empty new passphrase is refused after the code was imported; the declaration stays.
  const std::string before = sha256_of(declaration(dest));
  audit::CapturingSubscriber cap;
  // The refusal reads like a wrong passphrase although the code was right. The imported event
  // shows that the code had been accepted by then, and the digest shows that the declaration was
  // not rewritten.
  EXPECT_EQ(outcome(ed::rotate_backup_passphrase_with_code(session, at(dest), S(code), S(""))),
            "wrong_passphrase: key unwrap failed with the supplied passphrase");
  EXPECT_TRUE(has_event(cap, "backup_recovery_code_imported"));
  EXPECT_EQ(sha256_of(declaration(dest)), before);
}

TEST_F(Encryption, RotationRefusals) {
  const fs::path plain = dir / "plain";
  EXPECT_EQ(backup(plain), "ok");
  // Records path, size and modification time of every entry, so a file rewritten with the same
  // content would show as well. The list is sorted because find promises no order.
  const std::string tree = run("find " + shell_quote(plain.string()) + " -printf '%p %s %T@\\n' | sort").out;
  EXPECT_EQ(outcome(ed::rotate_backup_passphrase(session, at(plain), S("a"), S("b"))),
            "no_backup: this destination is not encrypted, so it has no passphrase to change");
  EXPECT_EQ(run("find " + shell_quote(plain.string()) + " -printf '%p %s %T@\\n' | sort").out, tree);

  encrypt(dest, "right");
  const std::string id = id_of(dest);
  const std::string before = sha256_of(declaration(dest));
  const std::uint32_t count = envelope::unwrap_failures(id);
  // A wrong current passphrase counts as a failed attempt, just as it does when unlocking.
  EXPECT_EQ(outcome(ed::rotate_backup_passphrase(session, at(dest), S("wrong"), S("new"))),
            "wrong_passphrase: key unwrap failed with the supplied passphrase");
  EXPECT_EQ(envelope::unwrap_failures(id), count + 1);
  EXPECT_EQ(outcome(ed::rotate_backup_passphrase(session, at(dest), S("right"), S(""))),
            "wrong_passphrase: key unwrap failed with the supplied passphrase");
  // After both refusals the old passphrase must still open the destination and still be the one
  // remembered; otherwise a failed rotation could lock the person out.
  EXPECT_EQ(sha256_of(declaration(dest)), before);
  EXPECT_EQ(s.keys->items[id], "right");
  // The same passphrase again: a new salt, the same key.
  auto same = ed::rotate_backup_passphrase(session, at(dest), S("right"), S("right"));
  ASSERT_TRUE(same) << outcome(same);
  // Rotating to the same passphrase is carried out like any other rotation and not skipped, so the
  // stored bytes must differ.
  EXPECT_NE(sha256_of(declaration(dest)), before);
}

}  // namespace
}  // namespace quillstow
