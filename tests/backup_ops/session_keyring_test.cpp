// The backup session on the real Secret Service (gnome-keyring in a private session bus):
// forgetting every key judged with secret-tool, a stale remembered passphrase gone from the
// keyring, and a locked keyring that leaves a destination locked rather than failed.
#include <gtest/gtest.h>

#include "backup/keys/key_witness.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "folder_fixture.hpp"
#include "keyring_fixture.hpp"
#include "opening_judges.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using command_dto::DestinationRef;
namespace ref = command_dto::destination_ref;

// Runs session operations against the real keyring and checks what they left there with
// secret-tool, so the result is not judged by the code that produced it. SetUp asks for the
// keyring before a test body starts, and each test has its own temporary application data folder.
// A test creates another session where a lookup has to reach the keyring instead of a passphrase
// the earlier session may still hold. The default collection is shared state: the test that locks
// it unlocks it again before its last opening.
struct KeyringSession : ::testing::Test {
  void SetUp() override { QS_REQUIRE_KEYRING(); }
  test::TempDir dir;
  fs::path app = dir / "data";
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1024 * 1024);
};

TEST_F(KeyringSession, ForgettingClearsPassphrasesAndObjectStoreCredentialsAndKeepsHostSecrets) {
  auto session = backup_session::create(app);
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*session, "forget-one", "p1"));
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(*session, "forget-two", "p2"));
  std::vector<RegistryEntry> rows;
  auto store_id = registry::add_entry(rows, "store",
                                      StoredAddress{StoredAddress::ObjectStore{"b", "r", "h.example", {}}});
  auto host_id = registry::add_entry(
      rows, "host", StoredAddress{StoredAddress::Host{"127.0.0.1:4443", std::string(64, 'a')}});
  ASSERT_TRUE(store_id && host_id);
  // The rows go to disk before forgetting, because the session is given only the application data
  // folder and finds the registered destinations through the registry there.
  ASSERT_TRUE(registry::write(app, rows));
  ASSERT_TRUE(
      session->credential_store->set_object_store(*store_id, {"AK", SecretBytes(std::string_view("SK"))}));
  const std::string host_secret(32, 'h');
  ASSERT_TRUE(session->credential_store->set_host(
      *host_id, std::span(reinterpret_cast<const std::uint8_t*>(host_secret.data()), host_secret.size())));
  // The keyring files a credential under a kind prefix followed by the registry id. Spelling the
  // account names out here lets secret-tool look for them directly.
  const std::string store_account = "objectstore-credential:" + *store_id;
  const std::string host_account = "hostpeer-credential:" + *host_id;
  ASSERT_EQ(test::secret_tool_lookup("forget-one"), "p1");
  ASSERT_EQ(test::secret_tool_count(store_account), 1);

  const command_dto::ForgetKeysReport report = encryption_dispatch::forget_all_backup_keys(*session);
  EXPECT_EQ(report, (command_dto::ForgetKeysReport{2, 0, 2, 0, true, true}));
  EXPECT_EQ(test::secret_tool_count("forget-one"), 0);
  EXPECT_EQ(test::secret_tool_count("forget-two"), 0);
  EXPECT_EQ(test::secret_tool_count(store_account), 0);
  // One match after forgetting shows two things at once: the host secret did reach the keyring,
  // and it was kept.
  EXPECT_EQ(test::secret_tool_count(host_account), 1);
}

TEST_F(KeyringSession, AStalePassphraseLeavesTheKeyringAndALockedKeyringLocksTheDestination) {
  const fs::path stale_root = dir / "stale";
  const fs::path locked_root = dir / "locked";
  const std::string stale = test::encrypted_folder(stale_root, "right");
  const std::string locked = test::encrypted_folder(locked_root, "right");
  {
    auto first = backup_session::create(app);
    ASSERT_TRUE(encryption_dispatch::remember_passphrase(*first, stale, "wrong"));
    ASSERT_TRUE(encryption_dispatch::remember_passphrase(*first, locked, "right"));
  }
  // Fresh sessions, so every lookup goes to the keyring rather than a session's memory.
  auto session = backup_session::create(app);
  const command_dto::DestinationRef stale_ref{ref::Path{stale_root.string()}};
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(*session, stale_ref, "backup")),
            "Locked evicted");
  EXPECT_EQ(test::secret_tool_lookup(stale), std::nullopt);
  // The same session and folder now give another reason: the first opening discarded the wrong
  // passphrase, so this one finds no entry to try.
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(*session, stale_ref, "backup")),
            "Locked no_entry");

  test::lock_default_collection();
  auto while_locked = backup_session::create(app);
  // The passphrase stored for this folder is the right one, so the locked collection alone
  // accounts for the result.
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(
                *while_locked, command_dto::DestinationRef{ref::Path{locked_root.string()}}, "backup")),
            "Locked store_unavailable");
  test::unlock_default_collection();
  auto after = backup_session::create(app);
  // Opening with the remembered passphrase works again, which shows that the failed read did not
  // evict it. An unreachable store says nothing about whether a passphrase is stale.
  EXPECT_EQ(test::describe(destination_dispatch::open_destination_for(
                *after, command_dto::DestinationRef{ref::Path{locked_root.string()}}, "backup")),
            "Encrypted");
}

}  // namespace
}  // namespace quillstow
