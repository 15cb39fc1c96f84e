// Saved remote destinations through qs_invoke, with their credentials in a gnome-keyring on a
// private session bus. An object store: s3rver over HTTPS behind the fault proxy (whose log is
// the judge of what was sent), reached by a qs_invoke child that trusts the stand-in's
// certificate and sends the store's names to 127.0.0.1 (QS_TEST_EXTRA_CA, QS_TEST_LOOPBACK_HOSTS).
// Saved, listed (the first opening writes the marker: its events in the audit day files and the
// removal disclosure turning to "ever opened"), refused while plain, then backed up once
// encrypted with every request's transport events under the backup's run id, and listed again.
// A paired host: two backups listed newest first.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "backup/engine/encryption.hpp"
#include "backup/format/byte_stream.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "command_judges.hpp"
#include "invoke_session.hpp"
#include "object_store_fixture.hpp"
#include "paired_host.hpp"
#include "registry_rows.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;

std::string env_word(const char* name, const char* value) {
  return value ? std::string(name) + "=" + shell_quote(value) + " " : "";
}

std::string registered(const std::string& id) {
  return R"({"req":{"destination":{"kind":"registered","entry_id":)" + json_text(id) + "}}}";
}

// Encrypts the saved destination through an in-process session's own opening and remembers the
// passphrase in the keyring, as the encryption commands would.
void establish_encryption(BackupSession& session, const std::string& entry_id) {
  auto target = destination_dispatch::open_destination_for_encryption(
      session, command_dto::DestinationRef{command_dto::destination_ref::Registered{entry_id}},
      "establish_encryption");
  ASSERT_TRUE(target) << target.error().message();
  const std::string destination_id = target->transport().destination_id();
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  ASSERT_TRUE(backup::engine::establish_encryption(target->take_transport(), as_bytes("remote pass"), key,
                                                   envelope::KdfCosts{19456, 2, 1}));
  ASSERT_TRUE(encryption_dispatch::remember_passphrase(session, destination_id, "remote pass"));
}

// A test folder with an application data folder and a notebook; qs_invoke children share the
// test's session bus and may be given the stand-ins' seams.
struct RemoteCommands {
  bool keyring() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
  std::unique_ptr<test::InvokeSession> invoke(const std::string& seams = "") {
    fs::create_directories(book);
    return std::make_unique<test::InvokeSession>(
        "env -i XDG_DATA_HOME=" + shell_quote(data.string()) + " " +
        env_word("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")) +
        env_word("XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")) + seams +
        shell_quote(test::InvokeSession::program()) + " --open " + shell_quote(book.string()) +
        " 2>/dev/null");
  }
  // The audit day files' lines that name `op`.
  std::string audit_lines(const std::string& op) {
    return run("cat " + shell_quote((app / "logs").string()) + "/*.log 2>/dev/null | grep -wF " +
               shell_quote(op) + " || true")
        .out;
  }

  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path app = data / "com.ferncroft.quillstow";
  fs::path book = dir / "Remote Notes.quillstow";
};

struct ObjectStoreCommands : test::S3rverSuite, RemoteCommands {
  static void SetUpTestSuite() { start("qs-bucket"); }
  void SetUp() override {
    if (!keyring()) GTEST_SKIP() << "no session bus (run through with_keyring.sh)";
    test::S3rverSuite::SetUp();
  }

  // The fault proxy in front of s3rver, passing everything; its port.
  int proxy() {
    test::write_file(dir / "rules.json", "[]");
    proxy_server = std::make_unique<test::ChildServer>(
        "python3 " + shell_quote((test::source_dir() / "tests/support/fault_proxy.py").string()) + " " +
        shell_quote(s3_->cert.cert.string()) + " " + shell_quote(s3_->cert.key.string()) + " " +
        std::to_string(s3_->server.port()) + " " + shell_quote((dir / "rules.json").string()) + " " +
        shell_quote(proxy_log.string()));
    return proxy_server->port();
  }
  std::string seams() const {
    return env_word("QS_TEST_EXTRA_CA", s3_->cert.cert.c_str()) +
           env_word("QS_TEST_LOOPBACK_HOSTS", std::string(test::kStoreDomain).c_str());
  }

  fs::path proxy_log = dir / "proxy.jsonl";
  std::unique_ptr<test::ChildServer> proxy_server;
};

TEST_F(ObjectStoreCommands, SavedListedRefusedWhilePlainThenBackedUpUnderOneRunId) {
  const std::string host = std::string(test::kStoreDomain) + ":" + std::to_string(proxy());
  auto s = invoke(seams());
  const std::string saved = s->call(
      "save_object_store_destination",
      R"({"req":{"nickname":"Store","bucket":"qs-bucket","region":"us-east-1","host":)" + json_text(host) +
          R"(,"addressing":"path","access_key_id":"S3RVER","secret_access_key":"S3RVER"}})");
  const std::string id = jq(".ok.entry_id // empty", saved);
  ASSERT_FALSE(id.empty()) << saved;
  const std::string id_args = R"({"entryId":)" + id + "}";
  const std::string entry = id.substr(1, id.size() - 2);
  const std::string disclosed = s->call("object_store_removal_disclosure", id_args);
  EXPECT_EQ(jq(".ok.ever_opened", disclosed), "false") << disclosed;
  EXPECT_TRUE(test::log_lines(proxy_log).empty());  // saving sends nothing

  // The first opening writes the identity marker into the bucket.
  const std::string listed = s->call("list_backup_generations", registered(entry));
  EXPECT_EQ(jq(".ok | [.generations, .encrypted]", listed), "[[],false]") << listed;
  EXPECT_FALSE(test::log_lines(proxy_log).empty());
  EXPECT_EQ(run("jq -r 'select(.method == \"PUT\") | .target' " + shell_quote(proxy_log.string())).out,
            "/qs-bucket/.quillstow-backup-destination.json\n");
  const fs::path rows = registry::path(app);
  const std::string marker =
      run("jq -r '.destinations[0].cached_destination_id' " + shell_quote(rows.string())).out;
  ASSERT_EQ(marker.size(), 37u) << marker;
  EXPECT_EQ(audit_lines("backup_destination_identity_changed"), "");  // a first identity is no change
  EXPECT_NE(audit_lines("backup_destination_opened").find("entry_id=" + entry), std::string::npos);
  EXPECT_EQ(jq(".ok.ever_opened", s->call("object_store_removal_disclosure", id_args)), "true");

  // The row remembers another identity (the bucket was replaced behind it): the next opening
  // records the marker's and says so.
  const std::string stale = "01a27300-0000-7000-8000-000000000000";
  ASSERT_EQ(run("jq --arg s " + stale + " '.destinations[0].cached_destination_id = $s' " +
                shell_quote(rows.string()) + " > " + shell_quote(rows.string() + ".new") + " && mv " +
                shell_quote(rows.string() + ".new") + " " + shell_quote(rows.string()))
                .exit_code,
            0);

  const auto before = test::log_lines(proxy_log).size();
  EXPECT_EQ(jq(".err.step", s->call("back_up_now", registered(entry))),
            "\"registered_destination_unencrypted\"");
  const auto refused = test::log_lines(proxy_log);
  for (std::size_t i = before; i < refused.size(); ++i)
    EXPECT_NE(jq(".method", refused[i]), "\"PUT\"") << refused[i];
  const std::string changed = audit_lines("backup_destination_identity_changed");
  EXPECT_NE(changed.find("cached_destination_id=" + stale), std::string::npos) << changed;
  EXPECT_NE(changed.find("marker_destination_id=" + marker.substr(0, 36)), std::string::npos) << changed;
  EXPECT_EQ(run("jq -r '.destinations[0].cached_destination_id' " + shell_quote(rows.string())).out, marker);

  {
    auto session = backup_session::create(
        app, {.http_agent = {s3_->cert.cert.string(), {std::string(test::kStoreDomain)}}});
    establish_encryption(*session, entry);
  }
  fs::remove(proxy_log);
  const std::string ran = s->call("back_up_now", registered(entry));
  ASSERT_EQ(jq(".ok.encrypted", ran), "true") << ran;
  const std::string run_id = jq(".ok.run_id", ran);
  const std::string bare_run = run_id.substr(1, run_id.size() - 2);
  // An object-store request carries its run id in its transport events only (no header on the
  // wire, unlike the paired host's): each request the proxy passed has one transport intent under
  // the backup's run id, and every intent of that run reached the proxy.
  const auto sent = test::log_lines(proxy_log);
  ASSERT_FALSE(sent.empty());
  std::size_t puts = 0;
  for (const auto& line : sent) puts += jq(".method", line) == "\"PUT\"";
  EXPECT_GT(puts, 0u);
  const std::string intents = run("cat " + shell_quote((app / "logs").string()) +
                                  "/*.log | grep -wF backup_transport_intent | grep -cF " +
                                  shell_quote("run_id=\"" + bare_run + "\"") + " || true")
                                  .out;
  EXPECT_EQ(intents, std::to_string(sent.size()) + "\n");
  EXPECT_NE(audit_lines("backup_destination_opened").find("run_id=" + bare_run), std::string::npos);

  const std::string after = s->call("list_backup_generations", registered(entry));
  EXPECT_EQ(jq(".ok | [(.generations | length), .encrypted]", after), "[1,true]") << after;
  EXPECT_EQ(jq(".ok.generations[0].id | type", after), "\"string\"");
  EXPECT_EQ(s->finish(), 0);
}

// ---- a paired host ----------------------------------------------------------------------------

using test::kHostSecret;

struct HostCommands : ::testing::Test, RemoteCommands {
  void SetUp() override {
    if (!keyring()) GTEST_SKIP() << "no session bus (run through with_keyring.sh)";
    session = backup_session::create(app);
    id =
        test::add_registry_row(app, "host", StoredAddress{StoredAddress::Host{host.address(), cert.pin_hex}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(session->credential_store->set_host(
        id, std::span(reinterpret_cast<const std::uint8_t*>(kHostSecret.data()), kHostSecret.size())));
  }
  static std::string hex_secret() {
    std::string out(kHostSecret.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(kHostSecret.data()),
                   kHostSecret.size());
    out.pop_back();
    return out;
  }

  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host{cert, R"({"secret": ")" + hex_secret() + R"(", "rules": []})"};
  std::shared_ptr<BackupSession> session;
  std::string id;
};

TEST_F(HostCommands, TwoBackupsAreListedNewestFirst) {
  establish_encryption(*session, id);
  auto s = invoke();
  for (int i = 0; i < 2; ++i) {
    const std::string ran = s->call("back_up_now", registered(id));
    ASSERT_EQ(jq(".ok.encrypted", ran), "true") << ran;
  }
  const std::string listed = s->call("list_backup_generations", registered(id));
  EXPECT_EQ(jq(".ok | [(.generations | length), .encrypted]", listed), "[2,true]") << listed;
  // Two distinct generations of this notebook, newest first.
  EXPECT_EQ(jq(".ok.generations | [(map(.id) | unique | length), (map(.notebook_id) | unique | length), "
               "(.[0].created_at >= .[1].created_at)]",
               listed),
            "[2,1,true]")
      << listed;
  // The host holds what the listing names: each generation's id appears among its stored objects.
  const std::string stored = run("find " + shell_quote(host.store().string()) + " -type f").out;
  for (const std::string& g : {jq(".ok.generations[0].id", listed), jq(".ok.generations[1].id", listed)})
    EXPECT_NE(stored.find(g.substr(1, g.size() - 2)), std::string::npos) << g << "\n" << stored;
  EXPECT_EQ(s->finish(), 0);
}

}  // namespace
}  // namespace quillstow
