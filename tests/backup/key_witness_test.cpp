// The key witness with the real key store on a private keyring: file and folder modes, the
// 64-entry cap with its eviction, witnesses that must not be overwritten, the lookup table
// under each policy with its events, and forgetting everything with and without a registry.
#include "backup/keys/key_witness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "audit/capture.hpp"
#include "backup/registry/registry_file.hpp"
#include "keyring_fixture.hpp"

namespace quillstow {
namespace {

using test::lock_default_collection;
using test::read_file;
using test::run;
using test::secret_tool_count;
using test::secret_tool_lookup;
using test::shell_quote;
using test::TempDir;
using test::unlock_default_collection;
using test::write_file;
namespace fs = std::filesystem;
using Result = RememberOutcome::Result;
using Policy = PassphraseStorePolicy;

// The backend name the store under test answers with, as it appears in the witness file and in the
// audit events.
constexpr std::string_view kOurs = "freedesktop-secret-service";

// Pads the number to twelve digits, so dest(5) ends in 000000000005. The result is 24 + 12 = 36
// characters, which fits the buffer with its terminating zero.
std::string dest(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190d9a0-7c1e-7aaa-8bbb-%012d", i);
  return buf;
}

// The mask drops the file type but keeps the set-id and sticky bits, so an unexpected one of those
// also fails the comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Turns the events of one target into "op fields" lines, in order. Both fields are dereferenced
// unchecked, so every event of the target must carry them.
std::vector<std::string> ops(const audit::CapturingSubscriber& cap,
                             std::string_view target = "quillstow.bundle_lifecycle") {
  std::vector<std::string> out;
  for (const auto& e : cap.events_for(target)) out.push_back(*e.field("op") + " " + *e.field("fields"));
  return out;
}

// cmp exits with 0 only when both files could be read and are identical.
bool same_bytes(const fs::path& a, const fs::path& b) {
  return run("cmp -s " + shell_quote(a.string()) + " " + shell_quote(b.string())).exit_code == 0;
}

class KeyWitnessTest : public ::testing::Test {
 protected:
  void SetUp() override { QS_REQUIRE_KEYRING(); }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test, so the keyring has to be checked
    // for again.
    if (!test::keyring_available()) return;
    // Some tests end with the collection locked, and their items could not be deleted in that
    // state.
    unlock_default_collection();
    for (const auto& id : made_) store_.delete_key(id);
  }
  RememberOutcome remember(KeyWitness& w, const std::string& id, std::string_view passphrase = "pass") {
    // Noted before the call, so that TearDown also cleans up after a remember that fails or only
    // partly succeeds.
    made_.push_back(id);
    return key_witness::remember_key(dir_.path(), w, store_, id, SecretBytes(passphrase));
  }
  fs::path file() const { return key_witness::path(dir_.path()); }

  // The folder is new for each test but the keyring is shared by all of them, so `made_` records
  // which items have to be removed from it.
  TempDir dir_;
  SecretServiceKeyStore store_;
  std::vector<std::string> made_;
};

TEST_F(KeyWitnessTest, FirstRememberCreatesFolderAndFileWithTheirModes) {
  audit::CapturingSubscriber cap;
  KeyWitness w = key_witness::read(dir_.path());
  EXPECT_EQ(w.state, WitnessLoadState::Absent);
  // A missing witness is the normal state before first use and must not raise an event.
  EXPECT_TRUE(cap.events().empty());
  const RememberOutcome out = remember(w, dest(1), "hunter2");
  EXPECT_EQ(out.result, Result::Stored);
  EXPECT_FALSE(out.evicted);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  // Pins the exact layout: two-space indentation, the id before the backend, and no newline at the
  // end.
  EXPECT_EQ(read_file(file()),
            "{\n  \"schema_version\": 1,\n  \"payload\": {\n    \"destinations\": [\n      {\n        "
            "\"destination_id\": \"" +
                dest(1) +
                "\",\n        \"backend\": \"freedesktop-secret-service\"\n"
                "      }\n    ]\n  }\n}");
  // Read back with secret-tool, so the check does not depend on the store that wrote the item.
  EXPECT_EQ(secret_tool_lookup(dest(1)), "hunter2");
  EXPECT_EQ(ops(cap), std::vector<std::string>{"backup_key_cache_stored destination_id=" + dest(1) +
                                               " backend=" + std::string(kOurs)});
  const KeyWitness again = key_witness::read(dir_.path());
  EXPECT_EQ(again.state, WitnessLoadState::Loaded);
  // remember_key also updates the witness it is given, which must then equal what a fresh read
  // finds on disk.
  EXPECT_EQ(again.destinations, w.destinations);
}

TEST_F(KeyWitnessTest, SixtyFourEntriesEvictTheOldestAndAFailedEvictionGrowsTheList) {
  // The first two entries have items; the others are only listed (eviction touches the first).
  KeyWitness w;
  ASSERT_EQ(remember(w, dest(0)).result, Result::Stored);
  ASSERT_EQ(remember(w, dest(1)).result, Result::Stored);
  // Fills the list to the cap: 2 remembered entries and 62 pushed directly make 64.
  for (int i = 2; i < 64; ++i) w.destinations.push_back({dest(i), std::string(kOurs)});

  audit::CapturingSubscriber cap;
  // A listed destination only moves to the end.
  EXPECT_FALSE(remember(w, dest(5)).evicted);
  EXPECT_EQ(w.destinations.back().destination_id, dest(5));
  // dest(5) was listed already, so the count stays at 64 and nothing has to go. The order is now 0
  // to 4, 6 to 63, 5.
  EXPECT_EQ(w.destinations.size(), 64u);

  const RememberOutcome out = remember(w, dest(100));
  // A new id at the cap pushes out the front entry, dest(0), together with its keyring item. The
  // list stays at 64 and now runs from dest(1) to dest(100).
  EXPECT_EQ(out.evicted, dest(0));
  EXPECT_EQ(out.result, Result::Stored);
  EXPECT_EQ(secret_tool_count(dest(0)), 0);
  EXPECT_EQ(secret_tool_count(dest(100)), 1);
  EXPECT_EQ(w.destinations.size(), 64u);
  EXPECT_EQ(w.destinations.front().destination_id, dest(1));
  EXPECT_EQ(w.destinations.back().destination_id, dest(100));
  EXPECT_EQ(key_witness::read(dir_.path()).destinations, w.destinations);
  const auto events = ops(cap);
  // Searched for and not compared as a whole list, because the capture also holds the events of
  // the two stores.
  EXPECT_NE(
      std::ranges::find(events, "backup_key_cache_evicted destination_id=" + dest(0) + " reason=capped"),
      events.end());

  // The oldest entry's item locked: the eviction fails, the list grows to 65.
  store_.forget_all();
  lock_default_collection();
  const RememberOutcome failed = remember(w, dest(101));
  // The entry whose item could not be deleted stays listed, since dropping it would leave an item
  // that no witness names.
  EXPECT_FALSE(failed.evicted);
  EXPECT_TRUE(failed.eviction_failed);
  EXPECT_EQ(failed.result, Result::StoreFailed);
  EXPECT_EQ(failed.failure, KeyStoreFailureReason::BackendLocked);
  // 64 entries plus dest(101), which is listed although its passphrase was not stored. The witness
  // is therefore written whether or not the store succeeds.
  EXPECT_EQ(key_witness::read(dir_.path()).destinations.size(), 65u);
  EXPECT_EQ(w.destinations.front().destination_id, dest(1));
}

TEST_F(KeyWitnessTest, AWitnessThatCannotBeWrittenStoresNothing) {
  ::chmod(dir_.path().c_str(), 0755);
  // Created in advance with mode 0755: the other user can look into the folder and find no
  // witness, which reads as Absent, but cannot create one.
  fs::create_directories(file().parent_path());
  ::chmod(file().parent_path().c_str(), 0755);
  // Another user, whose writes into the folder fail; the store is never asked.
  const int code = test::as_nobody([&] {
    // The result is passed out as a number, and each step that can fail has its own, so the check
    // below tells which one it was.
    KeyWitness w = key_witness::read(dir_.path());
    if (w.state != WitnessLoadState::Absent) return 1;
    const RememberOutcome out =
        key_witness::remember_key(dir_.path(), w, store_, dest(7), SecretBytes(std::string_view("p")));
    if (out.result != Result::WitnessNotWritten) return 2;
    // The new entry must not stay in memory either when it could not be written to disk.
    return w.destinations.empty() ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(secret_tool_count(dest(7)), 0);
}

TEST_F(KeyWitnessTest, ReadTableWithEvents) {
  struct Case {
    const char* name;
    std::string text;
    WitnessLoadState state;
    const char* reason;  // of backup_key_witness_unreadable; null: no event
  };
  // An empty file counts as absent. Unknown fields and a null or missing backend are accepted, but
  // a missing id, a repeated key or text after the end is not. The schema number is judged before
  // the shape, so a newer file is recognised even when its payload looks quite different.
  const std::vector<Case> cases = {
      {"empty", "", WitnessLoadState::Absent, nullptr},
      {"schema 1",
       R"({"schema_version":1,"payload":{"destinations":[{"backend":null,"destination_id":"d","x":1},{"destination_id":"e"}]}})",
       WitnessLoadState::Loaded, nullptr},
      {"schema 2", R"({"schema_version":2,"payload":{"destinations":[]}})", WitnessLoadState::FutureSchema,
       "future_schema"},
      {"schema 2, another shape", R"({"payload":"v2","schema_version":2})", WitnessLoadState::FutureSchema,
       "future_schema"},
      {"schema 2 without payload", R"({"schema_version":2})", WitnessLoadState::FutureSchema,
       "future_schema"},
      {"schema 0", R"({"schema_version":0,"payload":{"destinations":[]}})", WitnessLoadState::Malformed,
       "malformed"},
      {"not JSON", "{", WitnessLoadState::Malformed, "malformed"},
      {"entry without id", R"({"schema_version":1,"payload":{"destinations":[{"backend":"b"}]}})",
       WitnessLoadState::Malformed, "malformed"},
      {"backend twice",
       R"({"schema_version":1,"payload":{"destinations":[{"destination_id":"d","backend":"b","backend":"b"}]}})",
       WitnessLoadState::Malformed, "malformed"},
      {"trailing text", R"({"schema_version":1,"payload":{"destinations":[]}} x)",
       WitnessLoadState::Malformed, "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(key_witness::path(dir.path()).parent_path());
    write_file(key_witness::path(dir.path()), c.text);
    audit::CapturingSubscriber cap;
    const KeyWitness w = key_witness::read(dir.path());
    EXPECT_EQ(w.state, c.state);
    // Entries are handed out only in the Loaded state; the one Loaded row has two.
    EXPECT_EQ(w.destinations.empty(), c.state != WitnessLoadState::Loaded);
    if (c.reason) {
      EXPECT_EQ(ops(cap),
                std::vector<std::string>{std::string("backup_key_witness_unreadable reason=") + c.reason});
    } else {
      EXPECT_TRUE(cap.events().empty());
    }
  }
  TempDir dir;
  // create_directories also makes the last component, so the path exists but cannot be read as a
  // file. That is reported as an I/O problem, not as an absent or malformed witness.
  fs::create_directories(key_witness::path(dir.path()));  // a folder in the file's place
  audit::CapturingSubscriber cap;
  EXPECT_EQ(key_witness::read(dir.path()).state, WitnessLoadState::Unreadable);
  EXPECT_EQ(ops(cap), std::vector<std::string>{"backup_key_witness_unreadable reason=io"});
}

TEST_F(KeyWitnessTest, UnreadableAndNewerWitnessesAreLeftByteForByte) {
  const std::string newer =
      R"({"schema_version":2,"payload":{"remembered":{"x":"freedesktop-secret-service"}}})";
  fs::create_directories(file().parent_path());
  write_file(file(), newer);
  write_file(dir_ / "before", newer);
  KeyWitness w = key_witness::read(dir_.path());
  ASSERT_EQ(w.state, WitnessLoadState::FutureSchema);
  // A newer witness is refused before the store is asked, so no passphrase ends up in the keyring
  // without an entry naming it.
  EXPECT_EQ(remember(w, dest(20)).result, Result::WitnessNotWritten);
  EXPECT_EQ(secret_tool_count(dest(20)), 0);
  const ForgetAllReport report = key_witness::forget_all(dir_.path(), w, store_);
  // Forgetting may not rewrite the newer file either; it reports that the set of remembered keys
  // is not known to be complete.
  EXPECT_FALSE(report.set_intact);
  EXPECT_TRUE(same_bytes(file(), dir_ / "before"));

  // A file the reading user may not read: unreadable, and left as it is.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(file().parent_path().c_str(), 0777);
  // Valid schema 1 this time, so only the file mode can make it unreadable. The folder is open to
  // everyone, so the other user could replace the file there; that it survives is due to the
  // witness state and not to the folder's permissions.
  const std::string current =
      R"({"schema_version":1,"payload":{"destinations":[{"destination_id":"d","backend":"b"}]}})";
  write_file(file(), current);
  write_file(dir_ / "before", current);
  ::chmod(file().c_str(), 0600);
  const int code = test::as_nobody([&] {
    KeyWitness mine = key_witness::read(dir_.path());
    if (mine.state != WitnessLoadState::Unreadable) return 1;
    const auto out =
        key_witness::remember_key(dir_.path(), mine, store_, dest(21), SecretBytes(std::string_view("p")));
    if (out.result != Result::WitnessNotWritten) return 2;
    // Returns 3 if forgetting claims an intact set although the list could not be read.
    return key_witness::forget_all(dir_.path(), mine, store_).set_intact ? 3 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(same_bytes(file(), dir_ / "before"));
  EXPECT_EQ(secret_tool_count(dest(21)), 0);
}

// A malformed witness (schema 0, or a file cut short) names nothing any more: forgetting leaves it
// as it is and reports the set as not intact, and the next remember writes a fresh witness over it.
TEST_F(KeyWitnessTest, AMalformedWitnessIsReplacedByTheNextRememberAndLeftByForgetting) {
  fs::create_directories(file().parent_path());
  // Each pass uses its own id, so the item stored for the first damaged text cannot make the
  // second pass succeed.
  int n = 22;
  for (const std::string damaged : {R"({"schema_version":0,"payload":{"destinations":[]}})",
                                    R"({"schema_version":1,"payload":{"destinations":[{"destina)"}) {
    SCOPED_TRACE(damaged);
    write_file(file(), damaged);
    KeyWitness w = key_witness::read(dir_.path());
    ASSERT_EQ(w.state, WitnessLoadState::Malformed);
    EXPECT_FALSE(key_witness::forget_all(dir_.path(), w, store_).set_intact);
    // Forgetting leaves the damaged text in place; only the remember below may replace it.
    EXPECT_EQ(read_file(file()), damaged);

    // Read again so that remember starts from the file's state and not from whatever forget_all
    // left in `w`.
    w = key_witness::read(dir_.path());
    const std::string id = dest(n++);
    EXPECT_EQ(remember(w, id, "healed").result, Result::Stored);
    EXPECT_EQ(secret_tool_lookup(id), "healed");
    // jq must be able to parse the file, and its compact form makes the comparison independent of
    // layout. The final newline comes from jq.
    EXPECT_EQ(run("jq -c . " + shell_quote(file().string())).out,
              R"({"schema_version":1,"payload":{"destinations":[{"destination_id":")" + id +
                  R"(","backend":"freedesktop-secret-service"}]}})" + "\n");
    EXPECT_EQ(mode_of(file()), 0600u);
    const KeyWitness healed = key_witness::read(dir_.path());
    EXPECT_EQ(healed.state, WitnessLoadState::Loaded);
    EXPECT_EQ(key_witness::backend_of(healed, id), WitnessBackend(std::string(kOurs)));
  }
}

TEST_F(KeyWitnessTest, LookupTable) {
  KeyWitness w;
  // The one real item behind the table. The rows vary the policy and the witness around it, so
  // differing answers for dest(30) come from those two alone.
  ASSERT_EQ(remember(w, dest(30), "p30").result, Result::Stored);
  const std::string unknown = dest(31);  // no entry, no item
  const Policy automatic{Policy::Automatic{}}, disabled{Policy::Disabled{}};
  // Builds a loaded witness in memory only, listing dest(30) with the given backend; nullopt means
  // listed without one.
  auto witness_with = [&](std::optional<std::string> backend) {
    KeyWitness out;
    out.state = WitnessLoadState::Loaded;
    out.destinations.push_back({dest(30), std::move(backend)});
    return out;
  };
  struct Case {
    const char* name;
    Policy policy;
    KeyWitness witness;
    std::string id;
    std::string answer;  // "found p30", "missing", "disabled", or the error message
    std::vector<std::string> failed_events;
  };
  const std::string changed_other =
      "the passphrase store changed: expected 'other', but 'freedesktop-secret-service' answered";
  // Under the automatic policy the expected backend comes from the witness: no entry means no
  // check, another name is an error, and an entry without a name is refused as damaged. A pinned
  // policy brings its own expectation, so a witness naming another store does not matter. Disabled
  // answers first, even with a damaged witness.
  const std::vector<Case> cases = {
      {"automatic, no entry", automatic, KeyWitness{}, dest(30), "found p30", {}},
      {"automatic, our backend", automatic, witness_with(std::string(kOurs)), dest(30), "found p30", {}},
      {"automatic, no entry, no item", automatic, KeyWitness{}, unknown, "missing", {}},
      {"automatic, another backend",
       automatic,
       witness_with("other"),
       dest(30),
       changed_other,
       {"backup_key_store_changed expected=other answering=freedesktop-secret-service"}},
      {"automatic, a null backend",
       automatic,
       witness_with(std::nullopt),
       dest(30),
       "the backup key witness for destination '" + dest(30) +
           "' is damaged: the destination is recorded but no backend witness is; refusing rather than "
           "skipping the "
           "passphrase-store substitution check",
       {"backup_key_witness_damaged destination_id=" + dest(30) + " reason=witness_missing"}},
      {"disabled", disabled, witness_with(std::nullopt), dest(30), "disabled", {}},
      {"pinned to ours, witness naming another",
       Policy{Policy::Pinned{std::string(kOurs)}},
       witness_with("other"),
       dest(30),
       "found p30",
       {}},
      {"pinned to another",
       Policy{Policy::Pinned{"x"}},
       witness_with(std::string(kOurs)),
       dest(30),
       "the passphrase store changed: expected 'x', but 'freedesktop-secret-service' answered",
       {"backup_key_store_changed expected=x answering=freedesktop-secret-service"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audit::CapturingSubscriber cap;
    auto r = key_witness::check_entry(c.policy, store_, c.id, c.witness);
    // Flattens result and error into one string to compare. A trailing " ?" marks an answer with
    // the wrong backend name, which then matches no row.
    std::string answer;
    if (!r)
      answer = r.error().message();
    else if (auto* f = std::get_if<KeyLookup::Found>(&r->value))
      answer = "found " + std::string(f->passphrase.view()) + (f->backend == kOurs ? "" : " ?");
    else if (auto* m = std::get_if<KeyLookup::Missing>(&r->value))
      answer = m->backend == kOurs ? "missing" : "missing ?";
    else if (std::holds_alternative<KeyLookup::PolicyDisabled>(r->value))
      answer = "disabled";
    else
      answer = "unavailable";
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(ops(cap, "quillstow.bundle_lifecycle_failed"), c.failed_events);
    // Refusals go to the failed target only, and ordinary lookups raise no event at all.
    EXPECT_TRUE(ops(cap).empty());
  }

  // A store that cannot answer: Unavailable with its event.
  store_.forget_all();
  lock_default_collection();
  audit::CapturingSubscriber cap;
  auto r = key_witness::check_entry(automatic, store_, dest(30), w);
  // A locked store is an answer and not an error, unlike a changed backend: the result holds a
  // value, and its event goes to the ordinary target.
  ASSERT_TRUE(r);
  const auto* u = std::get_if<KeyLookup::Unavailable>(&r->value);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->reason, KeyStoreFailureReason::BackendLocked);
  EXPECT_EQ(ops(cap),
            std::vector<std::string>{
                "backup_key_store_unavailable backend=freedesktop-secret-service reason=backend_locked"});

  // backend_of has three answers: the recorded name, an empty outer optional for an id that is not
  // listed, and a filled outer with an empty inner for an entry without a backend. In the last
  // case std::in_place is needed, since nullopt would make the outer one empty.
  EXPECT_EQ(key_witness::backend_of(w, dest(30)),
            std::optional<std::optional<std::string>>(std::string(kOurs)));
  EXPECT_EQ(key_witness::backend_of(w, unknown), std::nullopt);
  EXPECT_EQ(key_witness::backend_of(witness_with(std::nullopt), dest(30)),
            std::optional<std::optional<std::string>>(std::in_place));
}

TEST_F(KeyWitnessTest, ForgetAllWithAReadableAndAnUnreadableRegistry) {
  KeyWitness w;
  ASSERT_EQ(remember(w, dest(40)).result, Result::Stored);
  ASSERT_EQ(remember(w, dest(41)).result, Result::Stored);
  std::vector<RegistryEntry> rows;
  const auto os = StoredAddress{StoredAddress::ObjectStore{"b", "r", "h", records::Addressing::Path}};
  // Both rows are object stores, but only this one gets credentials below, one of each kind under
  // the same id.
  const std::string with_cred = registry::add_entry(rows, "one", os).value();
  const std::string without = registry::add_entry(rows, "two", os).value();
  ASSERT_TRUE(registry::write(dir_.path(), rows));
  SecretServiceCredentialStore creds;
  ASSERT_TRUE(
      creds.set_object_store(with_cred, credentials::validate_new_object_store_credential("a", "b").value()));
  ASSERT_TRUE(creds.set_host(with_cred, std::vector<std::uint8_t>(16, 7)));

  // Starts after the two remembers, so their stored events are not in the list compared below.
  audit::CapturingSubscriber cap;
  const ForgetAllReport report = key_witness::forget_all_for_registry(dir_.path(), w, store_, creds);
  EXPECT_EQ(report.listed, (std::vector<std::string>{dest(40), dest(41)}));
  EXPECT_EQ(report.deleted, 2u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.credentials_deleted, 2u);  // one without a credential counts as deleted
  EXPECT_TRUE(report.credential_failures.empty());
  EXPECT_TRUE(report.set_intact);
  EXPECT_EQ(secret_tool_count(dest(40)) + secret_tool_count(dest(41)), 0);
  EXPECT_EQ(secret_tool_count("objectstore-credential:" + with_cred), 0);
  EXPECT_EQ(secret_tool_count("hostpeer-credential:" + with_cred), 1);  // paired-host credentials stay
  EXPECT_TRUE(key_witness::read(dir_.path()).destinations.empty());
  // The same event as for the cap, but with the reason "requested", one for each entry in list
  // order.
  EXPECT_EQ(ops(cap), (std::vector<std::string>{
                          "backup_key_cache_evicted destination_id=" + dest(40) + " reason=requested",
                          "backup_key_cache_evicted destination_id=" + dest(41) + " reason=requested"}));
  // This credential survived on purpose and is not in `made_`, so TearDown would not remove it.
  EXPECT_TRUE(creds.delete_host(with_cred));
  (void)without;

  // An unreadable registry: passphrases go all the same, no credential counts, not intact.
  ASSERT_EQ(remember(w, dest(42)).result, Result::Stored);
  write_file(registry::path(dir_.path()), R"({"schema_version":3,"destinations":[]})");
  const ForgetAllReport second = key_witness::forget_all_for_registry(dir_.path(), w, store_, creds);
  // The first call emptied `w`, so only dest(42) is left to delete.
  EXPECT_EQ(second.deleted, 1u);
  EXPECT_EQ(second.credentials_deleted, 0u);
  // Without the registry nobody can tell which credentials exist, so the report must not claim
  // completeness even though every passphrase went.
  EXPECT_FALSE(second.set_intact);
  EXPECT_EQ(secret_tool_count(dest(42)), 0);

  // A witness entry without a backend makes the set not intact.
  KeyWitness nulls{{{dest(43), std::nullopt}}, WitnessLoadState::Loaded};
  EXPECT_FALSE(key_witness::forget_all(dir_.path(), nulls, store_).set_intact);
  // An empty witness with nothing to delete is intact and leaves an empty list on disk.
  KeyWitness empty = key_witness::read(dir_.path());
  // Shows that an empty list alone does not clear the flag, in contrast to the entry without a
  // backend above.
  EXPECT_TRUE(key_witness::forget_all(dir_.path(), empty, store_).set_intact);
}

}  // namespace
}  // namespace quillstow
