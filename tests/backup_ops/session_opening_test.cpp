// Opening destinations for an operation over folders, with sessions on scripted stores: the
// encryption state settled from a remembered passphrase, the locked reasons, the refusals, the
// read-only openings that leave the tree as it was (judged with find), the key witness kept when
// it cannot be read (judged with sha256sum), and run ids that never repeat.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "audit/capture.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/envelope/encryption_declaration.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "folder_fixture.hpp"
#include "opening_judges.hpp"
#include "scripted_stores.hpp"

namespace quillstow {
namespace {

using test::describe;
using test::encrypted_folder;
namespace fs = std::filesystem;
using test::run;
using test::shell_quote;
using Policy = PassphraseStorePolicy;
using command_dto::DestinationRef;
namespace ref = command_dto::destination_ref;

// Drives openings, remembering, forgetting and identity reconciliation through sessions on
// scripted stores, then checks the answer, the stores' maps and calls, the captured audit events
// and the files on disk. The tests share a fixture whose app folder holds the witness and registry
// files and whose root is the usual destination. Seeding comes first, then the operation, and a
// CapturingSubscriber has to exist before the call whose events it should hold. File results are
// often judged with find, sha256sum or jq, independently of the code that wrote them.
void witness_entry(const fs::path& app, const std::string& id, std::optional<std::string> backend) {
  KeyWitness w;
  // With nullopt the entry names a destination but no backend, which is the damaged state one row
  // of the folder table needs.
  w.destinations.push_back({id, std::move(backend)});
  // A failed ASSERT returns from this helper only, and the calling test goes on with its next
  // statement.
  ASSERT_TRUE(key_witness::write(app, w));
}

// Gives one line per path with its mode and size. Sorting makes two listings comparable, since
// find promises no order, and 2>&1 turns an error into a visible difference. Times are not
// printed, so reading a folder does not count as a change.
std::string tree_of(const fs::path& p) {
  return run("find " + shell_quote(p.string()) + " -printf '%p %m %s\\n' 2>&1 | sort").out;
}

// Feeding the file through stdin keeps its name out of the output, so two results differ only when
// the bytes do.
std::string sha256_of(const fs::path& p) { return run("sha256sum < " + shell_quote(p.string())).out; }

// Keeps the order of capture, which lets a test compare positions. An event without an op field is
// left out; one with fields becomes the op, a space and the fields text, such as
// "backup_key_cache_evicted destination_id=... reason=stale".
std::vector<std::string> ops_of(const audit::CapturingSubscriber& cap) {
  std::vector<std::string> out;
  for (const auto& e : cap.events())
    if (auto op = e.field("op")) out.push_back(*op + (e.field("fields") ? " " + *e.field("fields") : ""));
  return out;
}

// dir is declared first because app and root are computed from it, and members are initialised in
// declaration order. Both are only paths at this point: nothing here creates the folders. The
// probe is held as a member so that the reported free space applies for the whole test.
struct Opening : ::testing::Test {
  test::TempDir dir;
  fs::path app = dir / "data";
  fs::path root = dir / "dest";
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1024 * 1024);
};

TEST(LockedError, EachReasonHasItsStepAndMessage) {
  const std::vector<std::pair<command_dto::LockedReason, std::string>> cases = {
      {command_dto::LockedReason::NoEntry,
       "this destination is encrypted and no key is available on this computer yet"},
      {command_dto::LockedReason::StoreUnavailable,
       "this destination is encrypted and this computer's credential store could not be reached, so the "
       "saved "
       "passphrase cannot be read"},
      {command_dto::LockedReason::PolicyDisabled,
       "this destination is encrypted and the saved-passphrase store is switched off, so the passphrase must "
       "be "
       "entered"},
      {command_dto::LockedReason::Evicted,
       "this destination is encrypted and the saved passphrase no longer opens it, so it has been discarded"},
  };
  // The rows share one step word, so a caller that wants to tell them apart has to read
  // locked_reason, not the step.
  for (const auto& [reason, message] : cases) {
    const BackupCommandError e = encryption_dispatch::locked_error(reason);
    EXPECT_EQ(backup_step_word(e.step), "destination_locked");
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.locked_reason, reason);
  }
}

TEST_F(Opening, ATableOfFolderStates) {
  const std::string retired =
      "Failed destination_format_retired: this backup destination uses format v1, which this version of "
      "QuillStow no "
      "longer reads (it reads v2 and newer)";
  struct Case {
    const char* name;
    bool encrypt;
    Policy policy;
    std::optional<std::string> remembered;              // the passphrase in the scripted store
    // Two levels of optional separate two cases: an empty outer one writes no witness, while a
    // filled outer one around an empty inner one writes an entry that lacks its backend.
    std::optional<std::optional<std::string>> witness;  // the witness entry's backend
    std::optional<KeyStoreFailureReason> store_fails;
    // An '@' marks where the destination id belongs, since the id is known only after the folder
    // has been made.
    std::string want;
    // False for rows that must be settled before a key is looked up. The pinned row belongs here
    // too: the store's backend_name is not listed in calls, so comparing 'other' with 'scripted'
    // leaves the list empty.
    bool store_asked = true;
  };
  const std::vector<Case> cases = {
      {"plain", false, {}, std::nullopt, std::nullopt, std::nullopt, "NotEncrypted", false},
      {"remembered", true, {}, "right", std::optional<std::string>("scripted"), std::nullopt, "Encrypted"},
      {"remembered, not in the witness", true, {}, "right", std::nullopt, std::nullopt, "Encrypted"},
      {"nothing remembered", true, {}, std::nullopt, std::nullopt, std::nullopt, "Locked no_entry"},
      {"policy disabled", true, Policy{Policy::Disabled{}}, "right", std::nullopt, std::nullopt,
       "Locked policy_disabled", false},
      {"store locked",
       true,
       {},
       "right",
       std::nullopt,
       KeyStoreFailureReason::BackendLocked,
       "Locked store_unavailable"},
      {"witness without backend",
       true,
       {},
       "right",
       std::optional<std::string>(),
       std::nullopt,
       "Failed write: the backup key witness for destination '@' is damaged: the destination is recorded but "
       "no "
       "backend witness is; refusing rather than skipping the passphrase-store substitution check",
       false},
      {"pinned to another backend", true, Policy{Policy::Pinned{"other"}}, "right", std::nullopt,
       std::nullopt, "Failed write: the passphrase store changed: expected 'other', but 'scripted' answered",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders go before each row, or the witness written for one row would still be there for
    // the next.
    fs::remove_all(root);
    fs::remove_all(app);
    std::string id;
    if (c.encrypt) id = encrypted_folder(root, "right");
    test::ScriptedSession s(app, c.policy);
    // Placed straight into the map instead of through remember_passphrase, so that a witness
    // exists only where the row asks for one.
    if (c.remembered) s.keys->items[id] = *c.remembered;
    if (c.witness) witness_entry(app, id, *c.witness);
    s.keys->fail_reads = c.store_fails;
    std::string want = c.want;
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, id);
    // Both operations run on one session, so the second opening must give the same answer after
    // whatever the first one left in memory.
    for (const char* op : {"backup", "list"}) {
      const OpenedDestination opened = destination_dispatch::open_destination_for(
          *s.session, command_dto::DestinationRef{ref::Path{root.string()}}, op);
      EXPECT_EQ(describe(opened), want) << op;
    }
    // Looked at after both openings: a row with store_asked true needs at least one listed call
    // between them, a row with false needs none.
    EXPECT_EQ(!s.keys->calls.empty(), c.store_asked);
  }

  // A declaration of version 1 is refused before any key is looked up.
  fs::remove_all(root);
  // root was just removed, so the destination is opened anew before the declaration file is put
  // into it.
  ASSERT_TRUE(backup::filesystem::open_destination(root));
  test::write_file(
      root / std::string(envelope::kDeclarationKey),
      R"({"declaration_version": 1, "kdf": {"id": "argon2id", "version": "0x13", "m_cost_kib": 19456,)"
      R"( "t_cost": 2, "p_cost": 1, "salt": "AAAAAAAAAAAAAAAAAAAAAA=="}, "aead": {"id": "xchacha20poly1305",)"
      R"( "nonce_len": 19, "tag_len": 16, "overhead": 35, "chunk_bytes": 1048576},)"
      R"( "nonce_scheme": "stream-chunk-counter", "key_naming": {"scheme": "form-ii-hmac-sha256-content-leaves"},)"
      R"( "wrapped_dek": "AAAA"})");
  test::ScriptedSession s(app);
  EXPECT_EQ(describe(destination_dispatch::open_destination_for(
                *s.session, command_dto::DestinationRef{ref::Path{root.string()}}, "backup")),
            retired);
  EXPECT_TRUE(s.keys->calls.empty());
}

TEST_F(Opening, AStaleRememberedPassphraseIsDiscardedAndTheNextOpeningFindsNone) {
  const std::string id = encrypted_folder(root, "right");
  test::ScriptedSession s(app);
  s.keys->items[id] = "wrong";
  witness_entry(app, id, std::string("scripted"));
  audit::CapturingSubscriber cap;
  const command_dto::DestinationRef where{ref::Path{root.string()}};
  OpenedDestination opened = destination_dispatch::open_destination_for(*s.session, where, "verify");
  EXPECT_EQ(describe(opened), "Locked evicted");
  ASSERT_NE(opened.transport(), nullptr);
  EXPECT_EQ(opened.transport()->destination_id(), id);  // a freshly built transport, still usable
  const auto events = ops_of(cap);
  // Matched by its beginning and its end, because the text between the destination id and the
  // source is not fixed by this test.
  const auto failed = std::ranges::find_if(events, [&](const std::string& e) {
    return e.starts_with("backup_key_unwrap_failed destination_id=" + id + " ") &&
           e.ends_with(" source=cache");
  });
  const auto evicted =
      std::ranges::find(events, "backup_key_cache_evicted destination_id=" + id + " reason=stale");
  // Both events must be found before their order is compared. A missing eviction would give the
  // end iterator, which lies after every real position, and the order check below would then pass.
  ASSERT_NE(failed, events.end()) << testing::PrintToString(events);
  ASSERT_NE(evicted, events.end()) << testing::PrintToString(events);
  // The failed unwrap has to be reported ahead of the eviction it causes.
  EXPECT_LT(failed - events.begin(), evicted - events.begin());
  EXPECT_FALSE(s.keys->items.contains(id));
  // The session must not keep the discarded passphrase in memory either: a second opening that
  // still tried it would not answer no_entry.
  EXPECT_EQ(describe(destination_dispatch::open_destination_for(*s.session, where, "verify")),
            "Locked no_entry");
}

TEST_F(Opening, AnEncryptedFolderOpenedForAnEncryptionOperationLooksNothingUp) {
  encrypted_folder(root, "right");
  test::ScriptedSession s(app);
  audit::CapturingSubscriber cap;
  // No passphrase is stored, yet this opening succeeds. The table above shows open_destination_for
  // answering "Locked no_entry" for such a folder, while here the target is handed over with the
  // key question left open.
  auto target = destination_dispatch::open_destination_for_encryption(
      *s.session, command_dto::DestinationRef{ref::Path{root.string()}}, "rotate");
  ASSERT_TRUE(target);
  EXPECT_TRUE(std::holds_alternative<EncryptionTarget::Folder>(target->value));
  EXPECT_TRUE(s.keys->calls.empty());
  EXPECT_TRUE(ops_of(cap).empty());
}

TEST_F(Opening, ReadOnlyOperationsLeaveAMissingPathAndAnEmptyFolderAsTheyWere) {
  test::ScriptedSession s(app);
  // Two missing levels, so that creating even the outer one would show in the tree listing.
  const fs::path missing = dir / "gone" / "deeper";
  const fs::path empty = dir / "empty";
  fs::create_directory(empty);
  // Sets mode 755 whatever the umask is. A backup narrows the mode of its folder, so a read-only
  // operation that did the same would change the listed mode.
  fs::permissions(empty, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // Taken once the session and the empty folder exist, so that the comparison covers the openings
  // alone.
  const std::string before = tree_of(dir.path());
  for (const fs::path& where : {missing, empty}) {
    for (const char* op : {"list", "verify", "restore"}) {
      const auto opened = destination_dispatch::open_destination_for(
          *s.session, command_dto::DestinationRef{ref::Path{where.string()}}, op);
      if (where == missing) {
        EXPECT_EQ(describe(opened),
                  "Failed destination_unavailable: backup destination is unavailable: the folder is not "
                  "there yet: the first backup creates it")
            << op;
      } else {
        EXPECT_EQ(describe(opened), "NotEncrypted") << op;
      }
    }
    for (const char* op : {"encryption_state", "unlock", "unlock_code", "check_code"}) {
      auto target = destination_dispatch::open_destination_for_encryption(
          *s.session, command_dto::DestinationRef{ref::Path{where.string()}}, op);
      // The expected result depends on the path, not the operation: the empty folder gives a
      // target and the missing one an error.
      EXPECT_EQ(static_cast<bool>(target), where == empty) << op;
    }
  }
  EXPECT_EQ(tree_of(dir.path()), before);
  // Backing up still makes the folder, its marker and its narrowed mode.
  const auto made = destination_dispatch::open_destination_for(
      *s.session, command_dto::DestinationRef{ref::Path{missing.string()}}, "backup");
  EXPECT_EQ(describe(made), "NotEncrypted");
  EXPECT_TRUE(fs::exists(missing / std::string(DestinationMarker::kKey)));
}

// With the clock standing still, time cannot tell two ids apart, so uniqueness has to come from
// the count at the end of the id. Eight threads making 1250 ids each give the 10000 expected
// below.
TEST(RunId, IdsMadeOnEightThreadsWithAStoppedClockAreAllDistinct) {
  ManualClock clock(TimePoint(std::chrono::microseconds(1'700'000'000'000'000)));
  std::vector<std::vector<std::string>> made(8);
  std::vector<std::thread> threads;
  // made has its eight elements before the first thread starts, so the references stay valid, and
  // each thread appends to its own vector without a lock.
  for (auto& mine : made)
    threads.emplace_back([&clock, &mine] {
      for (int i = 0; i < 1250; ++i) mine.push_back(destination_dispatch::make_run_id("backup", clock));
    });
  for (auto& t : threads) t.join();
  // The set drops repeats, so a single id made twice would bring the size below 10000.
  std::set<std::string> all;
  for (const auto& mine : made) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 10000u);
  const std::string prefix = "backup-" + std::to_string(::getpid()) + "-";
  // rfind with position 0 can match only at the start, so this is a prefix test, made on the
  // smallest id.
  EXPECT_EQ(all.begin()->rfind(prefix, 0), 0u);
  // A clock that steps back still gives later ids larger counts.
  const auto count = [&](const std::string& id) { return std::stoull(id.substr(prefix.size())); };
  // Made without the manual clock. That clock is then set to one microsecond after the epoch, so
  // an id whose count simply followed the clock it is given would come out smaller than this one.
  const std::string later = destination_dispatch::make_run_id("backup");
  clock.set(TimePoint(std::chrono::microseconds(1)));
  EXPECT_GT(count(destination_dispatch::make_run_id("backup", clock)), count(later));
}

// Forgetting leaves a witness it could not read byte for byte; remembering replaces a malformed
// one (here cut short) with a fresh witness, and leaves one of a newer version alone.
TEST_F(Opening, AWitnessThatCannotBeReadIsLeftByteForByte) {
  test::ScriptedSession s(app);
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*s.session, "dest-a", "pa"));
  const fs::path file = key_witness::path(app);
  const std::string whole = test::read_file(file);
  // Half of a JSON object is no longer valid JSON, which makes the witness malformed rather than
  // absent.
  test::write_file(file, whole.substr(0, whole.size() / 2));
  const std::string sum = sha256_of(file);
  const command_dto::ForgetKeysReport report = encryption_dispatch::forget_all_backup_keys(*s.session);
  // Forgetting reports that the set it worked from was not intact, so a caller cannot take the
  // result as proof that nothing is left.
  EXPECT_FALSE(report.set_intact);
  EXPECT_FALSE(report.unqualified);
  EXPECT_EQ(sha256_of(file), sum);
  EXPECT_TRUE(encryption_dispatch::remember_passphrase(*s.session, "dest-b", "pb"));
  const KeyWitness healed = key_witness::read(app);
  EXPECT_EQ(healed.state, WitnessLoadState::Loaded);
  // The replacement starts empty: the entry for dest-a was in the unreadable file and is not
  // carried over.
  ASSERT_EQ(healed.destinations.size(), 1u);
  EXPECT_EQ(healed.destinations[0].destination_id, "dest-b");
  EXPECT_TRUE(s.keys->items.contains("dest-b"));

  // Well-formed JSON with a higher schema version, so it is refused for its version and must not
  // be healed like the cut file above.
  const std::string newer = R"({"schema_version":2,"payload":{"destinations":[]}})";
  test::write_file(file, newer);
  EXPECT_FALSE(encryption_dispatch::remember_passphrase(*s.session, "dest-c", "pc"));
  EXPECT_EQ(test::read_file(file), newer);
  // The refusal covers the store as well: a passphrase kept without a witness entry would leave
  // the two out of step.
  EXPECT_FALSE(s.keys->items.contains("dest-c"));
}

TEST_F(Opening, RememberingOnEightThreadsAtOnceKeepsEveryEntry) {
  test::ScriptedSession s(app);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(
            encryption_dispatch::remember_passphrase(*s.session, "dest-" + std::to_string(i * 4 + j), "p"));
    });
  for (auto& t : threads) t.join();
  const auto listed =
      run("jq -r '.payload.destinations | length' " + shell_quote(key_witness::path(app).string()));
  EXPECT_EQ(listed.out, "32\n");
}

TEST_F(Opening, ForgettingCountsPassphrasesAndObjectStoreCredentialsAndKeepsHostSecrets) {
  test::ScriptedSession s(app);
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*s.session, "dest-a", "pa"));
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*s.session, "dest-b", "pb"));
  std::vector<RegistryEntry> rows;
  auto store_id = registry::add_entry(rows, "store",
                                      StoredAddress{StoredAddress::ObjectStore{"b", "r", "h.example", {}}});
  auto host_id = registry::add_entry(
      rows, "host", StoredAddress{StoredAddress::Host{"127.0.0.1:4443", std::string(64, 'a')}});
  ASSERT_TRUE(store_id && host_id);
  ASSERT_TRUE(registry::write(app, rows));
  // Stored under the ids the registry gave out, which are the link between a row and its
  // credential.
  s.credentials->object_stores[*store_id] = {"AK", "SK"};
  s.credentials->hosts[*host_id] = std::string(32, 'h');

  const command_dto::ForgetKeysReport report = encryption_dispatch::forget_all_backup_keys(*s.session);
  EXPECT_EQ(report, (command_dto::ForgetKeysReport{2, 0, 2, 0, true, true}));
  EXPECT_TRUE(s.keys->items.empty());
  EXPECT_TRUE(s.credentials->object_stores.empty());
  EXPECT_TRUE(s.credentials->hosts.contains(*host_id));
  // The witness file stays, with an empty list, so later readers find a valid witness instead of a
  // missing one.
  EXPECT_EQ(run("jq -c .payload.destinations " + shell_quote(key_witness::path(app).string())).out, "[]\n");

  // An unreadable registry leaves every credential where it is.
  s.credentials->object_stores[*store_id] = {"AK", "SK"};
  test::write_file(registry::path(app), "{");
  const command_dto::ForgetKeysReport second = encryption_dispatch::forget_all_backup_keys(*s.session);
  EXPECT_FALSE(second.set_intact);
  EXPECT_TRUE(s.credentials->object_stores.contains(*store_id));
}

TEST_F(Opening, WithoutAnAppDataFolderNothingIsReadOrWrittenInTheWorkingDirectory) {
  const fs::path cwd = dir / "cwd";
  fs::create_directory(cwd);
  const fs::path was = fs::current_path();
  // An empty application data path joined with a file name is a relative path, so a stray read or
  // write would land in the working directory. Moving into a new, empty folder makes such a file
  // visible to the is_empty check at the end.
  fs::current_path(cwd);
  test::ScriptedSession s(fs::path{});
  s.keys->items["dest-a"] = "pa";
  EXPECT_FALSE(encryption_dispatch::remember_passphrase(*s.session, "dest-b", "pb"));
  const command_dto::ForgetKeysReport report = encryption_dispatch::forget_all_backup_keys(*s.session);
  // Equal to a default report, and dest-a is still in the store: without the folder, forgetting
  // stops before it touches the keys.
  EXPECT_EQ(report, command_dto::ForgetKeysReport{});
  EXPECT_TRUE(s.keys->items.contains("dest-a"));
  // A registered destination is found through the registry, which lives in the application data
  // folder, so this opening has to fail instead of looking elsewhere.
  auto opened = destination_dispatch::open_destination_for(
      *s.session, command_dto::DestinationRef{ref::Registered{"any"}}, "backup");
  ASSERT_NE(opened.failure(), nullptr);
  EXPECT_EQ(backup_step_word(backup_dispatch::command_error_from(*opened.failure()).step), "write");
  fs::current_path(was);
  EXPECT_TRUE(fs::is_empty(cwd));
  const BackupCommandError e = backup_session::app_data_unavailable();
  EXPECT_EQ(e.message, "app data directory unavailable: unknown path");
}

TEST_F(Opening, ReconcilingWritesTheRowsWhenTheCachedIdentityChanges) {
  using Kind = MarkerOutcome::Kind;
  struct Case {
    const char* name;
    std::optional<std::string> cached;
    MarkerOutcome outcome;
    // Judged by the hash of the registry file, so it means that the content changed.
    bool written;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"first identity of an existing marker", std::nullopt, {Kind::Existing, {}}, true, {}},
      {"same identity", std::string("m-1"), {Kind::Existing, {}}, false, {}},
      {"marker replaced",
       std::string("old-1"),
       {Kind::Existing, {}},
       true,
       {"backup_destination_identity_changed run_id=run-9 entry_id=@ cached_destination_id=old-1 "
        "marker_destination_id=m-1"}},
      {"written", std::nullopt, {Kind::Written, {}}, true, {}},
      {"adopted",
       std::nullopt,
       {Kind::Adopted, "mine-2"},
       true,
       {"backup_destination_identity_adopted run_id=run-9 entry_id=@ adopted_destination_id=m-1 "
        "discarded_destination_id=mine-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RegistryEntry> rows;
    auto id = registry::add_entry(rows, "store",
                                  StoredAddress{StoredAddress::ObjectStore{"b", "r", "h.example", {}}});
    ASSERT_TRUE(id);
    // The cached identity is set before the rows are written, so memory and disk agree when
    // reconciling starts.
    rows[0].cached_destination_id = c.cached;
    ASSERT_TRUE(registry::write(app, rows));
    const std::string before = sha256_of(registry::path(app));
    audit::CapturingSubscriber cap;
    // "m-1" is the identity found in the marker in each case. For the replaced marker the cached
    // "old-1" differs from it, so the row is rewritten and the change is reported; with "m-1"
    // already cached, nothing is written or reported.
    encryption_dispatch::reconcile_destination_identity(app, rows, *id, "m-1", c.outcome, "run-9");
    EXPECT_EQ(sha256_of(registry::path(app)) != before, c.written);
    // jq -r prints null for a missing identity. The unwritten row still expects "m-1", because
    // that value was cached from the start.
    EXPECT_EQ(
        run("jq -r '.destinations[0].cached_destination_id' " + shell_quote(registry::path(app).string()))
            .out,
        c.written || c.cached == "m-1" ? "m-1\n" : "null\n");
    std::vector<std::string> want = c.events;
    // Each expected event must contain an '@': without one, find answers npos and replace throws
    // std::out_of_range.
    for (std::string& e : want) e.replace(e.find('@'), 1, *id);
    EXPECT_EQ(ops_of(cap), want);
  }
}

}  // namespace
}  // namespace quillstow
