// The key store and the credential store on a real Secret Service (gnome-keyring under a
// private session bus): what they write judged by secret-tool, the cache, the lock checks
// against a locked collection and locked items, and a process without a session bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backup/keys/credential_store.hpp"
#include "backup/keys/key_store.hpp"
#include "keyring_fixture.hpp"

namespace quillstow {
namespace {

using test::lock_default_collection;
using test::run;
using test::secret_tool_count;
using test::secret_tool_lookup;
using test::secret_tool_store;
using test::shell_quote;
using test::unlock_default_collection;
using Reason = KeyStoreFailureReason;

std::string found(const KeyRead& r) {
  EXPECT_TRUE(r && *r) << (r ? "missing" : std::string(failure_word(r.error().reason)));
  return r && *r ? std::string((*r)->view()) : std::string();
}

// Every test leaves the collection unlocked for the next.
class SecretStores : public ::testing::Test {
 protected:
  void SetUp() override { QS_REQUIRE_KEYRING(); }
  void TearDown() override {
    if (test::keyring_available()) unlock_default_collection();
  }
};

TEST_F(SecretStores, KeyStoreSetGetDeleteAsSecretToolSeesThem) {
  SecretServiceKeyStore store;
  EXPECT_EQ(store.backend_name(), "freedesktop-secret-service");
  const std::string id = "0190d9a0-7c1e-7aaa-8bbb-00000000000a";
  ASSERT_TRUE(store.set(id, SecretBytes(std::string_view("correct horse \xC3\xBC battery"))));
  EXPECT_EQ(secret_tool_lookup(id), "correct horse \xC3\xBC battery");
  EXPECT_EQ(secret_tool_count(id), 1);
  ASSERT_TRUE(store.set(id, SecretBytes(std::string_view("second"))));  // replaced, not added
  EXPECT_EQ(secret_tool_count(id), 1);
  EXPECT_EQ(secret_tool_lookup(id), "second");
  EXPECT_EQ(found(store.get(id)), "second");

  ASSERT_TRUE(store.delete_key(id));
  EXPECT_EQ(secret_tool_count(id), 0);
  auto after = store.get(id);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_TRUE(store.delete_key(id));  // a missing item counts as deleted

  // A missing item is not remembered as missing; forget_all makes the next read ask again.
  const std::string other = "0190d9a0-7c1e-7aaa-8bbb-00000000000b";
  EXPECT_FALSE(*store.get(other));
  secret_tool_store(other, "typed elsewhere");
  EXPECT_EQ(found(store.get(other)), "typed elsewhere");
  secret_tool_store(other, "changed elsewhere");
  EXPECT_EQ(found(store.get(other)), "typed elsewhere");
  EXPECT_TRUE(store.forget_all());
  EXPECT_EQ(found(store.get(other)), "changed elsewhere");
  EXPECT_TRUE(store.delete_key(other));
}

TEST_F(SecretStores, KeyStoreWithTheCollectionLocked) {
  SecretServiceKeyStore store;
  const std::string a = "0190d9a0-7c1e-7aaa-8bbb-0000000000c1", b = "0190d9a0-7c1e-7aaa-8bbb-0000000000c2";
  ASSERT_TRUE(store.set(a, SecretBytes(std::string_view("pa"))));
  lock_default_collection();
  EXPECT_EQ(found(store.get(a)), "pa");  // from the cache, no lock check
  auto refused = store.set(b, SecretBytes(std::string_view("pb")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Reason::BackendLocked);
  auto read_b = store.get(b);  // nothing was cached; nothing matches, so the read goes on
  EXPECT_TRUE(read_b && !*read_b);
  unlock_default_collection();
  EXPECT_EQ(secret_tool_count(b), 0);
  EXPECT_TRUE(store.delete_key(a));
}

TEST_F(SecretStores, KeyStoreWithItsItemLocked) {
  SecretServiceKeyStore store;
  const std::string id = "0190d9a0-7c1e-7aaa-8bbb-0000000000d1";
  ASSERT_TRUE(store.set(id, SecretBytes(std::string_view("pd"))));
  store.forget_all();
  lock_default_collection();
  auto get = store.get(id);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), (KeyStoreError{"freedesktop-secret-service", Reason::BackendLocked}));
  unlock_default_collection();
  EXPECT_EQ(found(store.get(id)), "pd");  // cached again
  lock_default_collection();
  auto del = store.delete_key(id);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), Reason::BackendLocked);
  // The cached copy went with the refused delete: the next read checks the lock again.
  auto again = store.get(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().reason, Reason::BackendLocked);
  unlock_default_collection();
  EXPECT_EQ(secret_tool_lookup(id), "pd");
  EXPECT_TRUE(store.delete_key(id));
}

TEST_F(SecretStores, CredentialStoreBlobsAndCache) {
  SecretServiceCredentialStore store;
  EXPECT_EQ(store.backend_name(), "freedesktop-secret-service");
  const std::string entry = "0190d9a0-7c1e-7aaa-8bbb-0000000000e1";
  const std::string os_account = "objectstore-credential:" + entry,
                    host_account = "hostpeer-credential:" + entry;

  auto cred =
      credentials::validate_new_object_store_credential(" AKIDEXAMPLE ", " wJal\"rX\\UtnFEMI/K7MDENG ")
          .value();
  ASSERT_TRUE(store.set_object_store(entry, cred));
  const auto stored = secret_tool_lookup(os_account);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored,
            R"({"v":1,"access_key_id":"AKIDEXAMPLE","secret_access_key":" wJal\"rX\\UtnFEMI/K7MDENG "})");
  EXPECT_EQ(run("jq -cj . ", *stored).out, *stored);
  const std::vector<std::uint8_t> secret = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  ASSERT_TRUE(store.set_host(entry, secret));
  EXPECT_EQ(secret_tool_lookup(host_account),
            R"({"v":1,"shared_secret":"00010203040506070809aabbccddeeff"})");

  // Answered from the cache: a changed item is not read.
  secret_tool_store(os_account, R"({"v":1,"access_key_id":"OTHER","secret_access_key":"x"})");
  auto got = store.get_object_store(entry);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, cred);
  auto host = store.get_host(entry);
  ASSERT_TRUE(host && *host);
  EXPECT_EQ((*host)->shared_secret.view(),
            std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));

  ASSERT_TRUE(store.delete_object_store(entry));
  EXPECT_EQ(secret_tool_count(os_account), 0);
  EXPECT_EQ(secret_tool_count(host_account), 1);  // the host credential is its own item
  EXPECT_TRUE(store.delete_object_store(entry));
  EXPECT_TRUE(*store.get_object_store(entry) == std::nullopt);
  ASSERT_TRUE(store.delete_host(entry));
  EXPECT_EQ(secret_tool_count(host_account), 0);

  // Text that is not JSON: a backend error, not cached, so a good blob is read next time.
  const std::string hand = "0190d9a0-7c1e-7aaa-8bbb-0000000000e2";
  secret_tool_store("hostpeer-credential:" + hand, "not json");
  auto bad = store.get_host(hand);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (KeyStoreError{"freedesktop-secret-service", Reason::BackendError}));
  secret_tool_store("hostpeer-credential:" + hand,
                    R"({"shared_secret":"  00112233445566778899AABBCCDDEEFF ","v":1,"x":[]})");
  auto good = store.get_host(hand);
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->shared_secret.size(), 16u);
  EXPECT_TRUE(store.delete_host(hand));

  // Without lock checks, a locked item reads as locked, and no prompt is raised.
  ASSERT_TRUE(store.set_host(hand, secret));
  SecretServiceCredentialStore fresh;
  lock_default_collection();
  auto locked = fresh.get_host(hand);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().reason, Reason::BackendLocked);
  unlock_default_collection();
  EXPECT_TRUE(fresh.delete_host(hand));
}

// Runs in a child started without a session bus (see the next test).
TEST(NoSessionBus, EveryCallOfBothStoresAnswersNoBackend) {
  const char* later_bus = std::getenv("QS_LATER_BUS");
  if (!later_bus) GTEST_SKIP() << "runs as the child of NoBackendInAProcessWithoutABus";
  SecretServiceKeyStore keys;
  SecretServiceCredentialStore creds;
  const std::string id = "0190d9a0-7c1e-7aaa-8bbb-0000000000f1";
  auto check_all = [&] {
    auto get = keys.get(id);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().reason, Reason::NoBackend);
    EXPECT_EQ(keys.set(id, SecretBytes(std::string_view("p"))).error(), Reason::NoBackend);
    EXPECT_EQ(keys.delete_key(id).error(), Reason::NoBackend);
    EXPECT_EQ(creds.get_host(id).error().reason, Reason::NoBackend);
    EXPECT_EQ(creds.get_object_store(id).error().reason, Reason::NoBackend);
    EXPECT_EQ(creds.set_host(id, std::vector<std::uint8_t>(16, 1)).error(), Reason::NoBackend);
    EXPECT_EQ(creds.set_object_store(id, credentials::validate_new_object_store_credential("a", "b").value())
                  .error(),
              Reason::NoBackend);
    EXPECT_EQ(creds.delete_host(id).error(), Reason::NoBackend);
    EXPECT_EQ(creds.delete_object_store(id).error(), Reason::NoBackend);
  };
  check_all();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", later_bus, 1);  // the bus appears: the setup is not retried
  check_all();
  std::printf("NO-BUS-CHECKED\n");
}

TEST_F(SecretStores, NoBackendInAProcessWithoutABus) {
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto r =
      run("env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u DISPLAY QS_LATER_BUS=" + shell_quote(bus) +
          " " + shell_quote(std::filesystem::read_symlink("/proc/self/exe").string()) +
          " --gtest_filter=NoSessionBus.* 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("NO-BUS-CHECKED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quillstow
