// Opening a saved paired host against the stand-in host on 127.0.0.1 (pinned TLS, signed
// requests): the identity marker written once in the host's replica folder and recorded in the
// registry row (jq, sha256sum), the run id on every request of the opening and of the transports
// its connector builds (the host's own log), and the refusals of a row that cannot be used.
#include <gtest/gtest.h>

#include "audit/capture.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "op_helpers.hpp"
#include "opening_judges.hpp"
#include "paired_host.hpp"
#include "scripted_stores.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using command_dto::DestinationRef;
using test::run;
using test::shell_quote;
namespace ref = command_dto::destination_ref;

const std::string kSecret = "0123456789abcdef0123456789abcdef";  // the bytes of this text sign every request

using test::hex_of;

struct SavedHost : ::testing::Test {
  test::TempDir dir;
  fs::path app = dir / "data";
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host{cert, R"({"secret": ")" + hex_of(kSecret) + R"(", "rules": []})"};
  test::ScriptedSession s{app};

  std::string save(const std::string& address, const std::string& pin) {
    std::vector<RegistryEntry> rows;
    auto id =
        registry::add_entry(rows, "host", StoredAddress{StoredAddress::Host{host.address(), cert.pin_hex}});
    EXPECT_TRUE(id);
    // Stored as given, so that a row the checks of saving would refuse can be tried too.
    std::get<StoredAddress::Host>(rows[0].address.value) = {address, pin};
    EXPECT_TRUE(registry::write(app, rows));
    s.credentials->hosts[*id] = kSecret;
    return *id;
  }
  std::string jq_registry(const std::string& filter) {
    return run("jq -r " + shell_quote(filter) + " " + shell_quote(registry::path(app).string())).out;
  }
  std::string registry_sum() { return run("sha256sum < " + shell_quote(registry::path(app).string())).out; }
  std::string marker_id() {
    return run("jq -r .destination_id " +
               shell_quote(host.object_file(".quillstow-backup-destination.json").string()))
        .out;
  }
};

TEST_F(SavedHost, TheFirstOpeningWritesTheMarkerEveryRequestCarriesTheRunId) {
  const std::string id = save("  " + host.address() + " ", cert.pin_hex);
  auto first = destination_dispatch::open_registered_destination(*s.session, id, "backup");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->kind, "quillstow_host");
  EXPECT_EQ(first->host, host.address());  // the spaces gone
  const std::string marker = marker_id();
  ASSERT_EQ(marker.size(), 37u) << marker;
  EXPECT_EQ(jq_registry(".destinations[0].cached_destination_id"), marker);
  ASSERT_FALSE(host.requests().empty());
  for (const auto& r : host.requests()) {
    EXPECT_EQ(r.run, first->run_id) << r.method << " " << r.path;
    EXPECT_TRUE(r.signature_ok);
  }

  const std::string sum = registry_sum();
  ASSERT_TRUE(destination_dispatch::open_registered_destination(*s.session, id, "list"));
  EXPECT_EQ(registry_sum(), sum);

  // Opened for an operation: plain, as a paired host, and the transport speaks under the run id.
  host.clear_log();
  audit::CapturingSubscriber cap;
  OpenedDestination opened = destination_dispatch::open_destination_for(
      *s.session, command_dto::DestinationRef{ref::Registered{id}}, "verify");
  EXPECT_EQ(test::describe(opened), "NotEncrypted");
  ASSERT_TRUE(std::holds_alternative<OpenedDestination::PairedHost>(opened.value));
  EXPECT_EQ(opened.transport()->destination_id() + "\n", marker);
  const auto run_id = opened.transport()->run_binding()->current_run();
  ASSERT_TRUE(run_id && run_id->starts_with("verify-"));
  ASSERT_TRUE(opened.transport()->list_objects("generations/"));
  EXPECT_EQ(host.requests().back().run, *run_id);
  bool opened_event = false;
  for (const auto& e : cap.events())
    if (e.field("op") == "backup_destination_opened")
      opened_event = *e.field("fields") == "run_id=" + *run_id + " entry_id=" + id +
                                               " host=" + host.address() + " kind=quillstow_host";
  EXPECT_TRUE(opened_event);
}

TEST_F(SavedHost, AnEncryptedHostIsLockedUntilItsPassphraseIsRemembered) {
  const std::string id = save(host.address(), cert.pin_hex);
  const command_dto::DestinationRef where{ref::Registered{id}};
  auto target =
      destination_dispatch::open_destination_for_encryption(*s.session, where, "establish_encryption");
  ASSERT_TRUE(target) << target.error().message();
  ASSERT_TRUE(std::holds_alternative<EncryptionTarget::PairedHost>(target->value));
  const std::string destination_id = target->transport().destination_id();
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  ASSERT_TRUE(backup::engine::establish_encryption(target->take_transport(), test::as_bytes("host pass"), key,
                                                   test::kCosts));
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(*s.session, where, "backup")),
            "Locked no_entry");
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*s.session, destination_id, "host pass"));
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(*s.session, where, "backup")),
            "Encrypted");
}

TEST_F(SavedHost, RowsThatCannotBeUsedAreRefusedWithTheirSteps) {
  struct Case {
    const char* name;
    std::string address, pin;
    bool secret;
    std::optional<KeyStoreFailureReason> store_fails;
    std::string want;
    std::string event;  // the failure event's fields, or ""
  };
  // (A row whose address or pin does not parse never gets this far: the registry reader drops it.)
  const std::vector<Case> cases = {
      {"no shared secret", host.address(), cert.pin_hex, false, std::nullopt,
       "credential_missing: the key store returned no entry for that destination id", ""},
      {"the store locked", host.address(), cert.pin_hex, true, KeyStoreFailureReason::BackendLocked,
       "credential_missing: the key store returned no entry for that destination id",
       "entry_id=@ backend=scripted reason=backend_locked namespace=quillstow_host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = save(c.address, c.pin);
    if (!c.secret) s.credentials->hosts.clear();
    s.credentials->fail_reads = c.store_fails;
    audit::CapturingSubscriber cap;
    auto opened = destination_dispatch::open_registered_destination(*s.session, id, "backup");
    ASSERT_FALSE(opened);
    const BackupCommandError e = backup_dispatch::command_error_from(opened.error());
    EXPECT_EQ(std::string(backup_step_word(e.step)) + ": " + e.message, c.want);
    std::string event;
    for (const auto& ev : cap.events())
      if (ev.field("op") == "backup_key_store_unavailable") event = *ev.field("fields");
    std::string want = c.event;
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, id);
    EXPECT_EQ(event, want);
    s.credentials->fail_reads.reset();
  }
  EXPECT_FALSE(fs::exists(host.object_file(".quillstow-backup-destination.json")));
}

}  // namespace
}  // namespace quillstow
