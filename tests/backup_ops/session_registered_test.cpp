// Opening saved object-store destinations against s3rver over HTTPS on 127.0.0.1: the identity
// marker written once and recorded in the registry row (judged with jq, sha256sum and the
// store's own folder), a replaced marker, the registry re-read before the identity is recorded,
// and the run id bound to every transport the connector builds.
#include <gtest/gtest.h>
#include <sodium.h>

#include "audit/capture.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/format/destination_marker.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "object_store_fixture.hpp"
#include "registry_rows.hpp"
#include "scripted_stores.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using command_dto::DestinationRef;
using test::run;
using test::shell_quote;
namespace ref = command_dto::destination_ref;

// Checks how a saved registry row becomes an open destination, comparing what the session returns
// with what is on disk. A test saves a row and its credential under one id, opens it by that id,
// then reads the registry with jq and the marker from the store's own files. The store server is
// shared by the suite, while the registry, credentials and session are new for each test. Markers
// therefore outlive a test, so no two tests use the same bucket. Most tests depend on step order,
// since a later opening is judged against what an earlier one left.
constexpr const char* kBuckets[] = {"first", "second", "third", "fourth", "fifth", "sixth"};

class SavedStore : public test::S3rverSuite {
 protected:
  static void SetUpTestSuite() {
    std::string buckets;
    for (const char* b : kBuckets) buckets += std::string(" ") + b;
    // The loop puts a space before each name, so the first character is dropped to leave "first
    // second ...".
    start(buckets.substr(1));
  }
  // The session's object-store clients trust the stand-in's certificate and reach its names.
  static BackupSessionOptions through_stand_in() {
    BackupSessionOptions options;
    if (s3_) options.http_agent = {s3_->cert.cert.string(), {std::string(test::kStoreDomain)}};
    return options;
  }

  // A registry row for `bucket` (path-style) with its credential in the scripted store.
  std::string save(const std::string& bucket, const std::string& nickname = "store") {
    // The credential is filed under the id the new row received, which is how the opening finds
    // it. A test that wants a missing or bad credential changes this entry after saving.
    const std::string id =
        test::add_registry_row(app, nickname, test::stand_in_address(bucket, s3_->server.port()));
    s.credentials->object_stores[id] = {"S3RVER", "S3RVER"};
    return id;
  }
  std::string jq_registry(const std::string& filter) {
    return run("jq -r " + shell_quote(filter) + " " + shell_quote(registry::path(app).string())).out;
  }
  // A digest of the whole file, so a change to any row shows, not only to the recorded identity.
  std::string registry_sum() { return run("sha256sum < " + shell_quote(registry::path(app).string())).out; }
  // The marker's identity as the store's own folder holds it.
  std::string stored_marker_id(const std::string& bucket) {
    // Searches file contents rather than a fixed path, so it does not depend on how the store lays
    // out its objects. The answer keeps jq's line feed and so compares directly with jq_registry;
    // it is empty when the bucket holds no marker.
    auto found = run("grep -rl --include='*' destination_id " +
                     shell_quote((s3_->dir.path() / "store" / bucket).string()) + " | head -1");
    if (found.out.empty()) return "";
    // Cuts the line feed that ends the path head printed, which would otherwise become part of the
    // quoted file name.
    std::string file = found.out.substr(0, found.out.size() - 1);
    return run("jq -r .destination_id " + shell_quote(file)).out;
  }

  // The order of these three matters: app is built from here, and s from app. In reverse, the
  // session is gone before its folder is.
  test::TempDir here;
  fs::path app = here / "data";
  test::ScriptedSession s{app, {}, through_stand_in()};
};

// Keeps the order of the events and drops those with no op or another prefix, so a test can
// compare the exact sequence without listing unrelated events.
std::vector<std::string> ops(const audit::CapturingSubscriber& cap) {
  std::vector<std::string> out;
  for (const auto& e : cap.events())
    if (auto op = e.field("op"); op && op->starts_with("backup_destination")) out.push_back(*op);
  return out;
}

TEST_F(SavedStore, TheFirstOpeningWritesTheMarkerAndRecordsItTheSecondWritesNothing) {
  const std::string id = save(kBuckets[0]);
  audit::CapturingSubscriber cap;
  auto first = destination_dispatch::open_registered_destination(*s.session, id, "backup");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->kind, "object_store");
  EXPECT_EQ(first->host, std::string(test::kStoreDomain) + ":" + std::to_string(s3_->server.port()));
  EXPECT_TRUE(first->run_id.starts_with("backup-" + std::to_string(::getpid()) + "-"));
  const std::string marker = stored_marker_id(kBuckets[0]);
  ASSERT_EQ(marker.size(), 37u) << marker;  // the id and jq's line feed
  EXPECT_EQ(jq_registry(".destinations[0].cached_destination_id"), marker);
  // Opening a row by its id writes the intent alone; the opened event comes from
  // open_destination_for, as a later test shows.
  EXPECT_EQ(ops(cap), std::vector<std::string>{"backup_destination_open_intent"});

  // The connector builds transports carrying the marker's identity and the opening's run id.
  auto built = std::get<ObjectStoreConnector>(first->connect)();
  ASSERT_TRUE(built);
  // The transport's identity has no line feed while marker has jq's, hence the one added here.
  EXPECT_EQ((*built)->destination_id() + "\n", marker);
  EXPECT_EQ((*built)->run_binding()->current_run(), first->run_id);

  const std::string sum = registry_sum();
  auto second = destination_dispatch::open_registered_destination(*s.session, id, "list");
  ASSERT_TRUE(second);
  EXPECT_NE(second->run_id, first->run_id);
  EXPECT_EQ(registry_sum(), sum);

  // A marker replaced at the destination: the row follows it, with the event naming both.
  ASSERT_TRUE((*built)->put_object(DestinationMarker::kKey, DestinationMarker::write("replaced-identity")));
  // Leaves only the third opening's events for the loop below.
  cap.clear();
  auto third = destination_dispatch::open_registered_destination(*s.session, id, "backup");
  ASSERT_TRUE(third);
  EXPECT_EQ(jq_registry(".destinations[0].cached_destination_id"), "replaced-identity\n");
  bool changed = false;
  for (const auto& e : cap.events())
    if (e.field("op") == "backup_destination_identity_changed")
      changed = e.field("fields")->find("marker_destination_id=replaced-identity") != std::string::npos &&
                e.field("fields")->find("cached_destination_id=" + marker.substr(0, 36)) != std::string::npos;
  EXPECT_TRUE(changed);
}

TEST_F(SavedStore, AnExistingMarkerIsRecordedInARowThatHadNone) {
  const std::string id = save(kBuckets[1]);
  ASSERT_TRUE(destination_dispatch::open_registered_destination(*s.session, id, "backup"));
  // Forget the recorded identity, as saving the row again after a re-pairing does.
  auto rows = registry::read(registry::path(app))->destinations;
  rows[0].cached_destination_id.reset();
  ASSERT_TRUE(registry::write(app, rows));
  // jq prints null for an absent member as well as for a null one, so this holds however the
  // registry writes an unset identity.
  ASSERT_EQ(jq_registry(".destinations[0].cached_destination_id"), "null\n");
  ASSERT_TRUE(destination_dispatch::open_registered_destination(*s.session, id, "backup"));
  EXPECT_EQ(jq_registry(".destinations[0].cached_destination_id"), stored_marker_id(kBuckets[1]));
}

TEST_F(SavedStore, ARowRemovedDuringAnotherRowsOpeningStaysRemoved) {
  const std::string kept = save(kBuckets[2], "kept");
  const std::string removed = save(kBuckets[3], "removed");
  // Runs when the scripted store is asked for a credential, which is in the middle of the opening
  // of kept. Had the opening written back the rows it read at its start, the removed row would
  // return.
  s.credentials->before_read = [&](const std::string& entry) {
    if (entry != kept) return;
    // Held across the read, the removal and the write, so that no other holder of the lock can
    // change the file between them.
    std::lock_guard lock(backup_session::registry_lock());
    auto rows = registry::read(registry::path(app))->destinations;
    registry::remove_entry(rows, removed);
    // A failed ASSERT here leaves only the lambda; the test body goes on and fails at its own
    // checks.
    ASSERT_TRUE(registry::write(app, rows));
  };
  ASSERT_TRUE(destination_dispatch::open_registered_destination(*s.session, kept, "backup"));
  // The hook refers to locals of this test, while the store holding it belongs to the fixture and
  // outlives them.
  s.credentials->before_read = nullptr;
  EXPECT_EQ(jq_registry("[.destinations[].nickname] | join(\",\")"), "kept\n");
  EXPECT_EQ(jq_registry(".destinations[0].cached_destination_id"), stored_marker_id(kBuckets[2]));
}

TEST_F(SavedStore, OpeningForAnOperationSettlesEncryptionAndWritesTheOpenedEvent) {
  const std::string id = save(kBuckets[4]);
  const command_dto::DestinationRef where{ref::Registered{id}};
  audit::CapturingSubscriber cap;
  OpenedDestination plain = destination_dispatch::open_destination_for(*s.session, where, "backup");
  // The message after << is evaluated only when the assertion fails, so the null pointer of a
  // successful opening is never followed.
  ASSERT_EQ(plain.failure(), nullptr) << plain.failure()->message();
  EXPECT_FALSE(plain.encrypted());
  EXPECT_TRUE(std::holds_alternative<OpenedDestination::ObjectStore>(plain.value));
  EXPECT_EQ(ops(cap),
            (std::vector<std::string>{"backup_destination_open_intent", "backup_destination_opened"}));

  // Encrypt it through the transport the opening gave, then open again with and without the
  // passphrase remembered.
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  auto& store = std::get<OpenedDestination::ObjectStore>(plain.value);
  // Takes the transport out of plain, which must not be used for store access afterwards.
  auto inner = std::move(std::get<ObjectStoreAccess::NotEncrypted>(store.access.value).transport);
  // Read before inner is moved into establish_encryption; the passphrase is later remembered under
  // this identity, not under the row's id.
  const std::string destination_id = inner->destination_id();
  const std::string pass = "correct horse";
  ASSERT_TRUE(backup::engine::establish_encryption(
      std::move(inner), ByteSpan(reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size()), key,
      envelope::KdfCosts{19456, 2, 1}));
  // The destination is now encrypted but no passphrase is stored for it, so the opening reports a
  // lock rather than a failure.
  EXPECT_EQ(destination_dispatch::open_destination_for(*s.session, where, "backup").locked_reason(),
            command_dto::LockedReason::NoEntry);
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*s.session, destination_id, pass));
  OpenedDestination open = destination_dispatch::open_destination_for(*s.session, where, "backup");
  ASSERT_EQ(open.failure(), nullptr);
  EXPECT_TRUE(open.encrypted());
  EXPECT_FALSE(open.locked_reason());
  // The encrypting transport must still expose a run binding, or requests made through it could
  // not carry the run id.
  ASSERT_NE(open.transport()->run_binding(), nullptr);
  EXPECT_TRUE(open.transport()->run_binding()->current_run()->starts_with("backup-"));
}

TEST_F(SavedStore, FailuresOfTheOpeningAndTheirSteps) {
  const std::string id = save(kBuckets[5]);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string entry;
    std::string want;  // step: message
  };
  // The cases run in this order on one fixture and what each arranges stays in place for the next.
  // The registry case comes last because it overwrites the file the others need. The unusable
  // secret is still stored then, so its answer also shows that the registry is read before the
  // credential. The unknown id is the real one with a leading space: ids are matched exactly, not
  // trimmed.
  const std::vector<Case> cases = {
      {"unknown id", [] {}, " " + id,
       "destination_not_configured: the destination registry holds no entry with that id"},
      {"no credential", [&] { s.credentials->object_stores.clear(); }, id,
       "credential_missing: the key store returned no entry for that destination id"},
      {"store locked", [&] { s.credentials->fail_reads = KeyStoreFailureReason::BackendLocked; }, id,
       "credential_missing: the key store returned no entry for that destination id"},
      {"long secret",
       [&] {
         // Lifts the previous case's read failure; otherwise the store would fail again and the
         // length of the secret would never be judged.
         s.credentials->fail_reads.reset();
         s.credentials->object_stores[id] = {"S3RVER", std::string(129, 's')};
       },
       id,
       "credential_missing: backup credential is unusable: the stored secret access key is not a usable "
       "length"},
      {"unreadable registry", [&] { test::write_file(registry::path(app), "{"); }, id,
       "destination_registry_unreadable: the backup destination registry could not be read: Malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto opened = destination_dispatch::open_registered_destination(*s.session, c.entry, "backup");
    ASSERT_FALSE(opened);
    const BackupCommandError e = backup_dispatch::command_error_from(opened.error());
    // Joins the step word and the message, so one string checks both that the failure is blamed on
    // the right step and that its text is exact.
    EXPECT_EQ(std::string(backup_step_word(e.step)) + ": " + e.message, c.want);
  }
}

TEST(MissingPin, ReadsAFingerprintOrRefusesWithTheFixedText) {
  auto pin = destination_dispatch::missing_pin_error("  " + std::string(64, 'A') + " ");
  ASSERT_TRUE(pin);
  // Two hex digits make a byte, so 64 letters A give 32 bytes of 0xAA; the surrounding spaces and
  // the upper case are accepted.
  EXPECT_EQ(pin->bytes[0], 0xAA);
  auto bad = destination_dispatch::missing_pin_error("abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "backup destination is unavailable: this QuillStow host has no usable certificate pin recorded");
}

}  // namespace
}  // namespace quillstow
