// Saved destinations in process, over scripted credential stores: saving object stores and
// paired hosts (jq and sha256sum on the registry as the judges), removing, describing the cost
// and reach of a row, testing the connection against the stand-in host and s3rver (with the
// fault proxy), and overlapping saves and removals.
#include <gtest/gtest.h>

#include <thread>

#include "audit/capture.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup/transport/host_pairing_code.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_ops/session/destination_listing.hpp"
#include "backup_ops/session/destination_saving.hpp"
#include "backup_ops/session/destination_test.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "base/sha256.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"
#include "scripted_stores.hpp"
#include "short_code_text.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
namespace dd = destination_dispatch;
using test::run;
using test::shell_quote;

const std::string kHostSecret = "0123456789abcdef0123456789abcdef";

using test::hex_of;

// GoogleTest builds a new fixture for each test, so each starts with its own folder, registry and
// scripted stores. The order of the members matters: app is built from dir and s from app, and in
// teardown the session goes before the folder it writes to.
struct Destinations : ::testing::Test {
  test::TempDir dir;
  fs::path app = dir / "data";
  test::ScriptedSession s{app};

  fs::path file() const { return registry::path(app); }
  // The answer keeps the newline jq prints, so expected values end in "\n". With -r strings come
  // without quotes, and a missing field comes back as the word null. The filter is quoted for the
  // shell because it holds pipes and double quotes of its own.
  std::string jq(const std::string& filter) {
    return run("jq -r " + shell_quote(filter) + " " + shell_quote(file().string())).out;
  }
  // Two equal results mean that no byte of the registry changed between the calls, which is
  // stricter than comparing decoded rows.
  std::string sum() { return run("sha256sum < " + shell_quote(file().string()) + " 2>/dev/null").out; }

  // A request that saves as it stands. It has no entry_id, so each save makes a new row; tests
  // that change a row set entry_id afterwards, and the refusal tests spoil one field at a time.
  static command_dto::SaveObjectStoreDestinationRequest store(
      std::string host, std::string bucket, records::Addressing addressing = records::Addressing::Path) {
    command_dto::SaveObjectStoreDestinationRequest r;
    r.nickname = "cloud";
    r.bucket = std::move(bucket);
    r.region = "us-east-1";
    r.host = std::move(host);
    r.addressing = addressing;
    r.access_key_id = "AKID";
    r.secret_access_key = command_dto::SecretText("S3CRET");
    return r;
  }
  // Folds success and failure into one string, so that a table can hold "saved" and the refusal
  // texts in the same column.
  std::string message_of(const std::expected<command_dto::RegisteredDestinationDto, BackupCommandError>& r) {
    return r ? "saved" : r.error().message;
  }
};

TEST_F(Destinations, TheObjectStoreFormChecksItsFieldsInOrder) {
  const std::string incomplete = "Bucket, region and endpoint host are all required.";
  const std::string bare =
      "The endpoint is the bare host, with no path — for example s3.eu-central-1.amazonaws.com.";
  const std::string label =
      "That bucket name cannot be part of a host name, so virtual-hosted addressing cannot be used for it. "
      "Choose "
      "path-style addressing instead.";
  struct Case {
    std::string host, bucket;
    std::string answer;      // "saved" or the message
    std::string saved_host;  // as written into the registry
  };
  const std::vector<Case> hosts = {
      {"https://", "b", incomplete, ""},
      {"/", "b", incomplete, ""},
      {"https:///", "b", incomplete, ""},
      {"HTTPS://s3.local", "b", bare, ""},
      {"s3.local/path", "b", bare, ""},
      {"s3.local:9000", "b", "saved", "s3.local:9000"},
      {"http://s3.local///", "b", "saved", "s3.local"},
      {" https://s3.local/ ", "b", "saved", "s3.local"},
  };
  // Accepted rows pile up in one registry over the loop, so the stored host is looked up by the id
  // of the save just made and not by position.
  for (const Case& c : hosts) {
    SCOPED_TRACE(c.host);
    auto r = dd::save_object_store_destination(*s.session, store(c.host, c.bucket));
    ASSERT_EQ(message_of(r), c.answer);
    if (r)
      EXPECT_EQ(jq(".destinations[] | select(.id == \"" + r->entry_id + "\") | .host"), c.saved_host + "\n");
    else
      EXPECT_EQ(r.error().step, BackupStep::DestinationNotConfigured);
  }
  // With virtual-hosted addressing the bucket becomes one label of a host name. 63 characters is
  // the longest label DNS allows, so 63 passes and 64 does not. Capitals, a dot, and a hyphen at
  // either end are refused too, while a hyphen inside, as in ab-9c, is fine.
  const std::vector<std::pair<std::string, bool>> buckets = {{"a", true},       {std::string(63, 'b'), true},
                                                             {"ab-9c", true},   {std::string(64, 'b'), false},
                                                             {"Bucket", false}, {"a.b", false},
                                                             {"-ab", false},    {"ab-", false}};
  for (const auto& [bucket, virtual_ok] : buckets) {
    SCOPED_TRACE(bucket);
    EXPECT_EQ(message_of(dd::save_object_store_destination(
                  *s.session, store("s3.local", bucket, records::Addressing::VirtualHosted))),
              virtual_ok ? "saved" : label);
    // The same names all pass with path-style addressing, since the bucket is then not part of the
    // host name. The label rule must therefore stay tied to the addressing and not apply to
    // buckets in general.
    EXPECT_EQ(message_of(dd::save_object_store_destination(*s.session, store("s3.local", bucket))), "saved");
  }
  // The bucket check before the name check; the trimmed bucket and region are what is stored.
  auto nameless = store("s3.local", " ");
  // Two fields are bad at once: the bucket is blank after trimming and the nickname is empty.
  // Which message comes back shows which check ran first.
  nameless.nickname = "";
  EXPECT_EQ(message_of(dd::save_object_store_destination(*s.session, nameless)), incomplete);
  auto padded = store("s3.local", "  pad-bucket\t");
  padded.region = " eu-west-3 ";
  auto saved = dd::save_object_store_destination(*s.session, padded);
  ASSERT_TRUE(saved);
  EXPECT_EQ(
      jq(".destinations[] | select(.id == \"" + saved->entry_id + "\") | [.bucket, .region] | join(\"|\")"),
      "pad-bucket|eu-west-3\n");
  // The requests above carried S3CRET as their secret, and none of it may reach the registry file.
  // grep leaves with a failing status when it counts zero matches, so the printed count is
  // compared and not the exit code.
  EXPECT_EQ(run("grep -c S3CRET " + shell_quote(file().string())).out, "0\n");
}

TEST_F(Destinations, ARefusedCredentialLeavesTheRegistryAndTheStoreAsTheyWere) {
  auto first = dd::save_object_store_destination(*s.session, store("s3.local", "b"));
  ASSERT_TRUE(first);
  const std::string before = sum();
  // Capturing starts after the first save, so the events of that good save are not among those
  // checked below.
  audit::CapturingSubscriber cap;
  auto blank_id = store("s3.local", "b2");
  // Three spaces count as an empty access key ID, so the save is refused although the field is not
  // empty as a string.
  blank_id.access_key_id = "   ";
  auto r = dd::save_object_store_destination(*s.session, blank_id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, BackupStep::CredentialMissing);
  EXPECT_EQ(r.error().message, "backup credential is unusable: the access key ID is empty");
  auto changed = store("s3.local", "b3");
  changed.entry_id = first->entry_id;
  // A secret that is present but empty is refused, also for a row that already holds a credential.
  // It does not mean "keep the old one"; that is said by leaving the secret out, as the keep
  // request below does.
  changed.secret_access_key = command_dto::SecretText("");
  r = dd::save_object_store_destination(*s.session, changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "backup credential is unusable: the secret access key is empty");
  // Both refusals come before anything is written: the registry is unchanged byte for byte, the
  // store still holds just the first entry's credential, and no intent event was sent. A check
  // moved behind the intent event would break the last of these.
  EXPECT_EQ(sum(), before);
  EXPECT_EQ(s.credentials->object_stores.size(), 1u);
  for (const auto& e : cap.events()) EXPECT_NE(e.field("op"), "backup_destination_save_intent");

  // A blank secret is stored as it is; a save without a secret keeps the stored one.
  auto blank_secret = store("s3.local", "b");
  blank_secret.entry_id = first->entry_id;
  blank_secret.secret_access_key = command_dto::SecretText(" ");
  ASSERT_TRUE(dd::save_object_store_destination(*s.session, blank_secret));
  EXPECT_EQ(s.credentials->object_stores[first->entry_id].second, " ");
  auto keep = store("s3.local", "b");
  keep.entry_id = first->entry_id;
  // With no secret in the request the access key ID is not checked or stored either. The empty ID
  // is accepted here, and the stored pair stays AKID with the single space.
  keep.access_key_id = "";
  keep.secret_access_key.reset();
  auto kept = dd::save_object_store_destination(*s.session, keep);
  ASSERT_TRUE(kept);
  EXPECT_EQ(s.credentials->object_stores[first->entry_id],
            (std::pair<std::string, std::string>{"AKID", " "}));
  EXPECT_EQ(kept->credential_state, command_dto::CredentialState::Held);
}

// The limit applies to new rows only. A change to an existing row adds nothing to the count, so it
// must go through even when the registry is full.
TEST_F(Destinations, SixtyFourEntriesRefuseANewOneAndAcceptAChange) {
  std::string last;
  for (int i = 0; i < 64; ++i) {
    auto r = dd::save_object_store_destination(*s.session, store("s3.local", "b" + std::to_string(i)));
    ASSERT_TRUE(r);
    // After the loop this is the id of the 64th save. New rows go to the end and a change keeps
    // its place, so the changed bucket is expected at index 63.
    last = r->entry_id;
  }
  auto full = dd::save_object_store_destination(*s.session, store("s3.local", "one-more"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "the backup destination registry is full (64 destinations)");
  auto change = store("s3.local", "changed");
  change.entry_id = last;
  EXPECT_TRUE(dd::save_object_store_destination(*s.session, change));
  EXPECT_EQ(jq(".destinations | length"), "64\n");
  EXPECT_EQ(jq(".destinations[63].bucket"), "changed\n");
}

TEST_F(Destinations, RemovingForgetsBothCredentialsAndWritesTheTwoEvents) {
  auto saved = dd::save_object_store_destination(*s.session, store("s3.local", "b"));
  ASSERT_TRUE(saved);
  const std::string id = saved->entry_id;
  // Puts a host secret under an object store's id by hand, so that the removal finds both kinds of
  // credential and has to forget each of them.
  s.credentials->hosts[id] = kHostSecret;
  auto disclosure = dd::object_store_removal_disclosure(*s.session, id);
  ASSERT_TRUE(disclosure);
  EXPECT_EQ(disclosure->bucket, "s3.local/b");
  EXPECT_FALSE(disclosure->ever_opened);
  audit::CapturingSubscriber cap;
  ASSERT_TRUE(dd::remove_object_store_destination(*s.session, id));
  EXPECT_TRUE(s.credentials->object_stores.empty());
  EXPECT_TRUE(s.credentials->hosts.empty());
  EXPECT_EQ(jq(".destinations | length"), "0\n");
  // The whole list is compared, so the order counts as well as the text: the intent first, with
  // the credential states found before the removal, then the outcome, and nothing else.
  // objects_removed=false records that the objects in the bucket are left where they are.
  std::vector<std::string> seen;
  for (const auto& e : cap.events()) seen.push_back(*e.field("op") + " " + *e.field("fields"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "backup_destination_remove_intent entry_id=" + id +
                    " kind=object_store credential_cached=true credential_state=Held host_pairing_state=Held",
                "backup_destination_removed entry_id=" + id +
                    " kind=object_store credential_forgotten=true host_pairing_forgotten=true "
                    "objects_removed=false"}));
  cap.clear();
  // The row is gone, so the id is no longer known. This is refused before the intent event, which
  // is why the cleared capture stays empty.
  auto again = dd::remove_object_store_destination(*s.session, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, BackupStep::DestinationNotConfigured);
  EXPECT_EQ(again.error().message, "the destination registry holds no entry with that id");
  EXPECT_TRUE(cap.events().empty());
}

TEST_F(Destinations, AListingCountsTheRowsItCouldNotReadAndAStoreThatCannotAnswer) {
  // Before the first save, listing gives an empty answer and not an error.
  auto empty = dd::list_registered_destinations(*s.session);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->destinations.empty());
  EXPECT_EQ(empty->skipped_rows, 0u);
  ASSERT_TRUE(dd::save_object_store_destination(*s.session, store("s3.local", "one")));
  ASSERT_TRUE(dd::save_object_store_destination(*s.session, store("s3.local", "two")));
  // One row that does not decode, between the two good ones.
  ASSERT_EQ(run("jq '.destinations |= [.[0], {\"kind\": 7}, .[1]]' " + shell_quote(file().string()) + " > " +
                shell_quote((dir / "r.json").string()) + " && mv " + shell_quote((dir / "r.json").string()) +
                " " + shell_quote(file().string()))
                .exit_code,
            0);
  // A credential store that cannot be read must not fail the whole listing. Both rows still come
  // back, with Unreadable as their credential state, so the user can see them while the store is
  // locked.
  s.credentials->fail_reads = KeyStoreFailureReason::BackendLocked;
  auto listed = dd::list_registered_destinations(*s.session);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->destinations.size(), 2u);
  EXPECT_EQ(listed->skipped_rows, 1u);
  EXPECT_EQ(listed->destinations[0].credential_state, command_dto::CredentialState::Unreadable);
  const auto& cost = listed->destinations[1].cost;
  // The cost text for an object store does not depend on how local its name looks: s3.local is
  // still described as a charging cloud service reached over the Internet. The fields on network
  // reach and local addresses stay unset for it.
  EXPECT_TRUE(cost.incurs_vendor_charges && cost.leaves_local_network);
  EXPECT_EQ(
      cost.summary,
      "Storage at s3.local — a cloud service. It charges for storage and for transfer, and your notes travel "
      "over the Internet to reach it.");
  EXPECT_FALSE(cost.reach || cost.local_address || cost.same_segment || cost.caution);
}

// Each save or removal reads the registry, changes it and writes it back. If two of them
// overlapped without taking turns, the later write would drop the earlier one's row, and the
// counts below would come out short.
TEST_F(Destinations, OverlappingSavesAndARemovalAmongRenamesLoseNothing) {
  std::vector<std::thread> threads;
  // The lambda takes i by value, because the loop goes on changing its own i while the threads
  // run.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(dd::save_object_store_destination(*s.session, store("s3.local", "b" + std::to_string(i))));
    });
  for (auto& t : threads) t.join();
  // The joined threads have to leave the vector before it is filled again. The second loop would
  // otherwise call join on a thread that is already joined, which throws.
  threads.clear();
  EXPECT_EQ(jq(".destinations | length"), "16\n");
  std::vector<std::string> ids;
  const auto rows = registry::read(file());
  ASSERT_TRUE(rows);
  // The rows stand in the order in which the threads got their turn, so ids[0] need not be bucket
  // b0. The test relies only on the ids being different.
  for (const auto& row : rows->destinations) ids.push_back(row.id);
  // The removal takes row 8 and the renames take rows 0 to 7, so no two threads touch the same
  // row. From 16 rows 15 must remain, 8 of them renamed. A rename that wrote back an old copy of
  // the registry would bring the removed row back.
  threads.emplace_back([&] { EXPECT_TRUE(dd::remove_object_store_destination(*s.session, ids[8])); });
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Without a pairing code the request changes only the nickname, and it works on these object
      // store rows although it goes through the host function.
      command_dto::SaveHostDestinationRequest rename{ids[i], "renamed " + std::to_string(i), std::nullopt};
      EXPECT_TRUE(dd::save_host_destination(*s.session, rename));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(jq(".destinations | length"), "15\n");
  EXPECT_EQ(jq("[.destinations[] | select(.nickname | startswith(\"renamed\"))] | length"), "8\n");
  EXPECT_EQ(jq("[.destinations[] | select(.id == \"" + ids[8] + "\")] | length"), "0\n");
}

// ---- paired hosts ---------------------------------------------------------------------------

const std::array<std::uint8_t, 5> kShort{0x3C, 0x91, 0x07, 0xE4, 0x5A};

// The text form of the same five bytes that config() gives the host as short_secret, so typing
// this code matches what the host expects.
std::string short_code() { return test::short_code_text(kShort); }

// Adds two host certificates to the fixture, made once for the whole suite. They are files inside
// dir_, so that folder has to stay until the last test is done, while the registry and the stores
// are still new for each test.
struct Hosts : Destinations {
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    cert_ = test::make_host_cert(dir_->path(), "host");
    other_ = test::make_host_cert(dir_->path(), "other");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string config(const std::string& extra = "") {
    return R"({"secret": ")" + hex_of(kHostSecret) + R"(", "short_secret": ")" +
           hex_of({reinterpret_cast<const char*>(kShort.data()), 5}) +
           R"(", "long_code": {"address": "192.0.2.7:7443", "secret": ")" + hex_of(kHostSecret) + R"("})" +
           extra + "}";
  }
  // Address and certificate are passed separately, so a test can make a readable code whose pin
  // does not belong to the host at that address.
  static std::string long_code(const std::string& address, const test::HostCert& cert) {
    LongPairingCode code{address, *backup::host_pairing::parse_fingerprint(cert.pin_hex),
                         std::vector<std::uint8_t>(kHostSecret.begin(), kHostSecret.end())};
    return backup::host_pairing::render_long_code(code);
  }
  // This returns a string, and the ASSERT macros work only in functions that return void. So a
  // failed save is recorded with EXPECT and gives an empty id.
  std::string save(const std::string& address, const test::HostCert& cert) {
    auto r = dd::save_host_destination(*s.session, {std::nullopt, "home", long_code(address, cert)});
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->entry_id : "";
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline test::HostCert cert_, other_;
};

TEST_F(Hosts, ALongCodeSavesTheHostsPinAndSecret) {
  test::StandInHost host(cert_, config());
  const std::string id = save(host.address(), cert_);
  // openssl works out the fingerprint independently of the code under test. It prints a name, an
  // equals sign and upper-case pairs with colons between them; the pipe cuts that down to 64
  // lower-case hex digits and drops the newline too.
  const std::string openssl =
      run("openssl x509 -noout -fingerprint -sha256 -in " + shell_quote(cert_.cert.string()) +
          " | cut -d= -f2 | tr -d ':\\n' | tr A-F a-f")
          .out;
  ASSERT_EQ(openssl.size(), 64u);
  EXPECT_EQ(jq(".destinations[0].fingerprint"), openssl + "\n");
  EXPECT_EQ(s.credentials->hosts[id], kHostSecret);
  auto listed = dd::list_registered_destinations(*s.session);
  ASSERT_TRUE(listed);
  const auto& location = std::get<command_dto::destination_location::Host>(listed->destinations[0].location);
  std::string grouped;
  // The listing shows the pin in groups of four for reading: 64 digits make 16 groups with 15
  // hyphens between them, and none in front of the first.
  for (std::size_t i = 0; i < 64; i += 4) grouped += (i ? "-" : "") + openssl.substr(i, 4);
  EXPECT_EQ(location.fingerprint, grouped);
  EXPECT_EQ(listed->destinations[0].cost.reach, command_dto::NetworkReach::SameMachine);
  EXPECT_EQ(listed->destinations[0].cost.local_address, "127.0.0.1");

  // A rename and a re-pairing to the same place keep the cached identity; a new pin clears it.
  ASSERT_TRUE(destination_dispatch::open_registered_destination(*s.session, id, "backup"));
  const std::string cached = jq(".destinations[0].cached_destination_id");
  // 36 characters of id and the newline from jq. A row without a cached id would give "null" and
  // fail here, so the comparisons below cannot pass by matching null with null.
  ASSERT_EQ(cached.size(), 37u);
  ASSERT_TRUE(dd::save_host_destination(*s.session, {id, " renamed ", std::nullopt}));
  // cached still ends in the newline from jq, so none is added here. The nickname was sent with
  // spaces around it and is stored trimmed.
  EXPECT_EQ(jq(".destinations[0] | [.nickname, .cached_destination_id] | join(\"|\")"), "renamed|" + cached);
  ASSERT_TRUE(dd::save_host_destination(*s.session, {id, "again", long_code(host.address(), cert_)}));
  EXPECT_EQ(jq(".destinations[0].cached_destination_id"), cached);
  // The address is the same but the pin is other_'s, so this may be a different host, and the
  // identity learned from the earlier one must not be kept for it.
  ASSERT_TRUE(dd::save_host_destination(*s.session, {id, "again", long_code(host.address(), other_)}));
  EXPECT_EQ(jq(".destinations[0].cached_destination_id"), "null\n");
  // A rename of an object store keeps it an object store.
  auto os = dd::save_object_store_destination(*s.session, store("s3.local", "b"));
  ASSERT_TRUE(os);
  auto renamed = dd::save_host_destination(*s.session, {os->entry_id, "store", std::nullopt});
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(std::holds_alternative<command_dto::destination_location::ObjectStore>(renamed->location));
  EXPECT_EQ(dd::save_host_destination(*s.session, {std::nullopt, "x", std::nullopt}).error().message,
            "the request carried neither an entry id nor a pairing code");
  EXPECT_EQ(dd::save_host_destination(*s.session, {std::nullopt, "x", "QSPR01-nonsense"}).error().message,
            "That pairing code could not be read. Check it against the other computer's screen, or show a "
            "fresh one "
            "there.");
}

TEST_F(Hosts, PairingByShortCodeSavesWhatTheHostHandedOver) {
  test::StandInHost host(cert_, config());
  audit::CapturingSubscriber cap;
  // Address and code both carry spaces around them, as pasted text may, and the pairing still has
  // to work.
  auto r =
      dd::pair_with_short_code(*s.session, {"desk", "  " + host.address() + " ", " " + short_code() + " "});
  ASSERT_TRUE(r) << r.error().message;
  // The row gets the address the host handed over and not the one that was dialled, together with
  // the fingerprint of the host's certificate.
  EXPECT_EQ(jq(".destinations[0] | [.address, .fingerprint] | join(\"|\")"),
            "192.0.2.7:7443|" + cert_.pin_hex + "\n");
  EXPECT_EQ(s.credentials->hosts[r->entry_id], kHostSecret);
  ASSERT_FALSE(cap.events().empty());
  EXPECT_EQ(cap.events()[0].field("op"), "backup_short_code_pair_intent");

  // Taken after the one good pairing. Each failing case below must leave this registry as it is
  // and keep the number of stored host secrets at one.
  const std::string before = sum();
  const std::string insecure =
      "Pairing could not be completed securely. Show a fresh code on the other computer and try again — if "
      "this keeps "
      "happening, something may be intercepting the connection.";
  // Builds one scripted answer for a path. It begins with a comma because it is passed to config()
  // as the extra text.
  auto rule = [](const std::string& path, const std::string& answer) {
    return R"(, "rules": [{"path": ")" + path + R"(", "answer": )" + answer + "}]";
  };
  struct Case {
    std::string name, extra, address, code, message;
  };
  std::array<std::uint8_t, 5> other_secret = kShort;
  // Changes one bit, 0x3C to 0x3D, and renders the code again. The result is still readable, so it
  // gets past the check that stops the first case and fails only because it does not match the
  // host's secret.
  other_secret[0] ^= 1;
  const std::string wrong_code = test::short_code_text(other_secret);
  const std::vector<Case> cases = {
      {"unreadable code", "", "", "QSPS1-XXXXX-YYYYY",
       "That code could not be read. Check it against the other computer's screen — it is five letters, then "
       "two "
       "groups of five."},
      {"closed port", "", "127.0.0.1:9", short_code(),
       "That computer did not answer. Check it is switched on, that QuillStow's host is running there, and "
       "that the "
       "address is right."},
      {"403", rule("/pair/hello", R"({"status": 403})"), "", short_code(),
       "That computer would not pair. The code may have expired or already been used — show a fresh one "
       "there and "
       "try again."},
      {"not JSON", rule("/pair/hello", R"({"status": 200, "body": "x"})"), "", short_code(),
       "That computer answered with something QuillStow did not understand. Check both computers are running "
       "the "
       "same version."},
      {"wrong code", "", "", wrong_code, insecure},
      {"certificate changed",
       R"(, "cert_after": {"count": 1, "cert": ")" + other_.cert.string() + R"(", "key": ")" +
           other_.key.string() + R"("})",
       "", short_code(), insecure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own host, so a used code or a scripted fault from one case cannot affect
    // the next.
    test::StandInHost failing(cert_, config(c.extra));
    auto f = dd::pair_with_short_code(*s.session,
                                      {"desk", c.address.empty() ? failing.address() : c.address, c.code});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, c.message);
    EXPECT_EQ(f.error().step, BackupStep::DestinationNotConfigured);
    EXPECT_EQ(sum(), before);
    EXPECT_EQ(s.credentials->hosts.size(), 1u);
  }
}

TEST_F(Hosts, TestingAPairedHostNamesEachProblem) {
  test::StandInHost host(cert_, config());
  const std::string id = save(host.address(), cert_);
  const std::string before = sum();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string problem;  // "" when reachable
  };
  // Rewrites the only row directly in the registry, past the saving code, so the entry id and the
  // stored secret stay as they are. The ASSERT leaves just this lambda; the test itself goes on
  // after a failed write.
  auto set_row = [&](const std::string& address, const std::string& pin) {
    auto rows = registry::read(file())->destinations;
    std::get<StoredAddress::Host>(rows[0].address.value) = {address, pin};
    ASSERT_TRUE(registry::write(app, rows));
  };
  // Used by the stalling case only: one attempt of at most two seconds, within a total of four, so
  // the test need not wait out the normal limits. The other settings stay those of host_policy().
  backup::RetryPolicy quick = backup::host_transport::host_policy();
  quick.per_attempt_timeout = std::chrono::seconds(2);
  quick.overall_deadline = std::chrono::seconds(4);
  quick.max_attempts = 1;
  // Each case spoils one thing in a pairing that otherwise works: the pin, the secret, the host's
  // answers or the address. A secret that is missing and one that cannot be read both end as
  // not_paired. The host in the first case has no marker file and still counts as reachable.
  const std::vector<Case> cases = {
      {"reachable without a marker", [] {}, ""},
      {"wrong pin", [&] { set_row(host.address(), other_.pin_hex); }, "certificate_not_pinned"},
      {"secret no longer accepted", [&] { s.credentials->hosts[id] = std::string(32, 'x'); },
       "signature_refused"},
      {"not serving a replica folder",
       [&] {
         host.set_config(
             config(R"(, "rules": [{"method": "GET", "prefix": "/backup/", "answer": {"status": 503}}])"));
       },
       "not_a_destination"},
      {"closed port", [&] { set_row("127.0.0.1:9", cert_.pin_hex); }, "unreachable"},
      {"stalls",
       [&] {
         host.set_config(config(R"(, "rules": [{"prefix": "/backup/", "answer": {"silent": true}}])"));
         s.session->options.host_test_policy = quick;
       },
       "timed_out"},
      {"no stored secret", [&] { s.credentials->hosts.erase(id); }, "not_paired"},
      {"a store that cannot answer",
       [&] { s.credentials->fail_reads = KeyStoreFailureReason::BackendLocked; }, "not_paired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Row, secret and host configuration are put back before each case, and only then is the fault
    // arranged. In the other order the fault would be wiped out, and without the reset the faults
    // would add up.
    set_row(host.address(), cert_.pin_hex);
    s.credentials->hosts[id] = kHostSecret;
    host.set_config(config());
    c.arrange();
    audit::CapturingSubscriber cap;
    // A connection that does not work is still a completed test: the call returns a value, and the
    // problem stands inside it. An error is kept for cases where no test could be made, such as
    // the unknown id at the end.
    auto r = dd::test_registered_connection(*s.session, id);
    // The policy and the read failure are not part of the reset at the top of the loop, so they
    // are cleared here, once the call that needed them is done.
    s.session->options.host_test_policy.reset();
    s.credentials->fail_reads.reset();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->reachable, c.problem.empty());
    EXPECT_EQ(r->problem ? std::string(command_dto::reply_word(*r->problem)) : "", c.problem);
    int tested = 0;
    for (const auto& e : cap.events())
      if (e.field("op") == "backup_destination_tested") {
        ++tested;
        // The event name is the same for both outcomes. The target tells them apart, so a failed
        // test can be picked out without reading the fields.
        EXPECT_EQ(e.target,
                  c.problem.empty() ? "quillstow.bundle_lifecycle" : "quillstow.bundle_lifecycle_failed");
        if (!c.problem.empty()) {
          EXPECT_NE(e.field("fields")->find("problem=" + c.problem + " kind=quillstow_host"),
                    std::string::npos);
        }
      }
    EXPECT_EQ(tested, 1);
    if (c.problem == "certificate_not_pinned") {
      EXPECT_TRUE(r->message.starts_with("Something answered at that address, but it is NOT"));
    }
  }
  set_row(host.address(), cert_.pin_hex);
  // With the original address and pin written back the file must match the first checksum, so no
  // test call left anything behind in the row. The missing marker file shows the same for the
  // host: testing does not turn the folder into a destination.
  EXPECT_EQ(sum(), before);
  EXPECT_FALSE(fs::exists(host.object_file(".quillstow-backup-destination.json")));
  audit::CapturingSubscriber cap;
  auto unknown = dd::test_registered_connection(*s.session, "no-such-id");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().step, BackupStep::DestinationNotConfigured);
  EXPECT_TRUE(cap.events().empty());
}

// ---- object stores against s3rver -------------------------------------------------------------

struct Stores : test::S3rverSuite {
  static void SetUpTestSuite() { start("path-bucket vbucket"); }
  test::TempDir dir;
  fs::path app = dir / "data";
  test::ScriptedSession s{app};
  // Keeps the proxies running until the test ends. They are declared after dir, so they are
  // destroyed before the folder that holds their rules and log.
  std::vector<std::unique_ptr<test::ChildServer>> proxies;

  void SetUp() override {
    test::S3rverSuite::SetUp();
    // A skip in the base SetUp leaves only that function, so this one has to look for it before it
    // uses s3_.
    if (IsSkipped()) return;
    const std::string domain(test::kStoreDomain);
    // The session gets the store's certificate and both host names the cases use: the plain domain
    // for path-style requests and the one with vbucket in front for virtual-hosted ones.
    s.session->options.http_agent = {s3_->cert.cert.string(), {domain, "vbucket." + domain}};
  }

  // Starts a proxy in front of the store and returns its port. The rules have to be on disk before
  // the process starts, and the number in the file name, rules0.json for the first, keeps several
  // proxies in one test apart.
  int proxy(const std::string& rules_json) {
    const fs::path rules = dir / ("rules" + std::to_string(proxies.size()) + ".json");
    test::write_file(rules, rules_json);
    proxies.push_back(std::make_unique<test::ChildServer>(
        "python3 " + shell_quote((test::source_dir() / "tests/support/fault_proxy.py").string()) + " " +
        shell_quote(s3_->cert.cert.string()) + " " + shell_quote(s3_->cert.key.string()) + " " +
        std::to_string(s3_->server.port()) + " " + shell_quote(rules.string()) + " " +
        shell_quote((dir / "proxy.jsonl").string())));
    return proxies.back()->port();
  }
  std::string save(int port, const std::string& bucket, records::Addressing addressing,
                   const std::string& key, std::optional<std::string> secret) {
    command_dto::SaveObjectStoreDestinationRequest r;
    r.nickname = "s3";
    r.bucket = bucket;
    r.region = "us-east-1";
    r.host = std::string(test::kStoreDomain) + ":" + std::to_string(port);
    r.addressing = addressing;
    r.access_key_id = key;
    // Without a secret the field stays unset. On a new row there is no stored credential to keep,
    // so the row is saved with none, which the credential_missing case relies on.
    if (secret) r.secret_access_key = command_dto::SecretText(*secret);
    auto saved = dd::save_object_store_destination(*s.session, r);
    EXPECT_TRUE(saved);
    return saved ? saved->entry_id : "";
  }
};

// The XML is placed inside a JSON string in the proxy's rules, so its quotes need a backslash that
// survives the C++ literal: \\\" in the source becomes \" in the rules and a plain quote in the
// body that is served.
std::string s3_error(const std::string& code) {
  return "<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?><Error><Code>" + code +
         "</Code><Message>m</Message></Error>";
}

TEST_F(Stores, TestingAnObjectStoreNamesEachProblem) {
  using A = records::Addressing;
  const int port = s3_->server.port();
  const std::string domain(test::kStoreDomain);
  struct Case {
    std::string name;
    std::function<std::string()> arrange;  // the entry id
    // problem is the word in the reply and event the word in the audit record. They can differ: a
    // SlowDown answer is throttled in the reply and slow_down in the event. host is the expected
    // name without its port.
    std::string problem, event, host;
  };
  // Saves a row that points at a proxy which answers GET with the given status and error code. The
  // key and secret are the ones the store accepts, so the problem can come only from the scripted
  // answer.
  auto through = [&](const std::string& code, int status) {
    return save(proxy(R"([{"method": "GET", "status": )" + std::to_string(status) + R"(, "body": ")" +
                      s3_error(code) + R"("}])"),
                "path-bucket", A::Path, "S3RVER", "S3RVER");
  };
  // The last case uses virtual-hosted addressing but expects the plain domain: without a
  // credential the reply names the endpoint host, without the bucket in front.
  const std::vector<Case> cases = {
      {"reachable", [&] { return save(port, "path-bucket", A::Path, "S3RVER", "S3RVER"); }, "", "", domain},
      {"reachable virtual-hosted",
       [&] { return save(port, "vbucket", A::VirtualHosted, "S3RVER", "S3RVER"); }, "", "",
       "vbucket." + domain},
      {"wrong secret", [&] { return save(port, "path-bucket", A::Path, "S3RVER", "wrong"); },
       "signature_does_not_match", "signature_does_not_match", domain},
      {"unknown key id", [&] { return through("InvalidAccessKeyId", 403); }, "invalid_access_key_id",
       "invalid_access_key_id", domain},
      {"missing bucket", [&] { return save(port, "no-bucket", A::Path, "S3RVER", "S3RVER"); },
       "no_such_bucket", "no_such_bucket", domain},
      {"access denied", [&] { return through("AccessDenied", 403); }, "access_denied", "access_denied",
       domain},
      {"slow down", [&] { return through("SlowDown", 503); }, "throttled", "slow_down", domain},
      {"clock skew", [&] { return through("RequestTimeTooSkewed", 403); }, "clock_skew",
       "request_time_too_skewed", domain},
      {"no credential", [&] { return save(port, "vbucket", A::VirtualHosted, "S3RVER", std::nullopt); },
       "credential_missing", "credential_missing", domain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.arrange();
    audit::CapturingSubscriber cap;
    auto r = dd::test_registered_connection(*s.session, id);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->reachable, c.problem.empty());
    EXPECT_EQ(r->problem ? std::string(command_dto::reply_word(*r->problem)) : "", c.problem);
    EXPECT_TRUE(r->host.starts_with(c.host + ":")) << r->host;  // the port is the store's or the proxy's
    int tested = 0;
    for (const auto& e : cap.events())
      if (e.field("op") == "backup_destination_tested") {
        ++tested;
        if (!c.event.empty()) {
          EXPECT_NE(e.field("fields")->find("problem=" + c.event + " kind=object_store"), std::string::npos);
        }
      }
    EXPECT_EQ(tested, 1);
  }
  // An empty stored secret is an error, not a problem, and no test event.
  const std::string id = save(port, "path-bucket", A::Path, "S3RVER", "S3RVER");
  // The empty secret is put straight into the scripted store, because the saving code refuses one.
  s.credentials->object_stores[id].second = "";
  audit::CapturingSubscriber cap;
  auto r = dd::test_registered_connection(*s.session, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, BackupStep::CredentialMissing);
  EXPECT_EQ(r.error().message, "backup credential is unusable: the stored secret access key is empty");
  for (const auto& e : cap.events()) EXPECT_NE(e.field("op"), "backup_destination_tested");
}

TEST_F(Stores, TheDisclosureTellsWhetherTheDestinationWasEverOpened) {
  const std::string id =
      save(s3_->server.port(), "path-bucket", records::Addressing::Path, "S3RVER", "S3RVER");
  // Saving a destination does not count as opening it. The answer turns true only after the
  // successful open below, so that open has to stay between the two checks.
  EXPECT_FALSE(dd::object_store_removal_disclosure(*s.session, id)->ever_opened);
  auto opened = dd::open_registered_destination(*s.session, id, "backup");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(dd::object_store_removal_disclosure(*s.session, id)->ever_opened);
}

}  // namespace
}  // namespace quillstow
