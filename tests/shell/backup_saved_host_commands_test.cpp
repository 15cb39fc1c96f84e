// Backing up to a saved paired host through qs_invoke, with the host's secret and the remembered
// passphrase in a gnome-keyring on a private session bus: the identity marker in the stand-in
// host's replica folder and the registry row (jq, sha256sum), a plain host refused before anything
// is written, and an encrypted one backed up with every request under the opening's run id (the
// host's own log) and the opening's events in the audit day file.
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
#include "command_judges.hpp"
#include "invoke_session.hpp"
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

using test::kHostSecret;

std::string hex_of(std::string_view bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  out.pop_back();
  return out;
}

std::string env_word(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(name) + "=" + shell_quote(v) + " " : "";
}

struct SavedHostCommands : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no session bus (run through with_keyring.sh)";
    session = backup_session::create(app);
    id =
        test::add_registry_row(app, "host", StoredAddress{StoredAddress::Host{host.address(), cert.pin_hex}});
    ASSERT_FALSE(id.empty());
    const std::string secret = kHostSecret;
    ASSERT_TRUE(session->credential_store->set_host(
        id, std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size())));
    fs::create_directories(book);
  }

  // One request to a qs_invoke child that shares the test's session bus, with the notebook open.
  std::string call(const std::string& cmd, const std::string& args) {
    const std::string line = R"({"id":0,"cmd":)" + json_text(cmd) + R"(,"args":)" + args + "}";
    std::string out =
        run("printf '%s\\n' " + shell_quote(line) + " | env -i XDG_DATA_HOME=" + shell_quote(data.string()) +
            " " + env_word("DBUS_SESSION_BUS_ADDRESS") + env_word("XDG_RUNTIME_DIR") +
            shell_quote(test::InvokeSession::program()) + " --open " + shell_quote(book.string()) +
            " 2>/dev/null")
            .out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string saved() const {
    return R"({"req":{"destination":{"kind":"registered","entry_id":)" + json_text(id) + "}}}";
  }
  std::string registry_sum() { return run("sha256sum < " + shell_quote(registry::path(app).string())).out; }
  std::string store_listing() {
    return run("find " + shell_quote(host.store().string()) + " -printf '%p %s\\n' | sort").out;
  }
  std::string marker_id() {
    return run("jq -r .destination_id " +
               shell_quote(host.object_file(".quillstow-backup-destination.json").string()))
        .out;
  }

  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path app = data / "com.ferncroft.quillstow";
  fs::path book = dir / "Host Notes.quillstow";
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host{cert, R"({"secret": ")" + hex_of(kHostSecret) + R"(", "rules": []})"};
  std::shared_ptr<BackupSession> session;
  std::string id;
};

TEST_F(SavedHostCommands, APlainHostIsRefusedAndAnEncryptedOneBacksUpUnderTheOpeningsRunId) {
  // The first opening writes the marker and records it in the row; the second writes nothing.
  const std::string listed = call("list_backup_generations", saved());
  EXPECT_EQ(jq(".ok | [.generations, .encrypted]", listed), "[[],false]") << listed;
  const std::string marker = marker_id();
  ASSERT_EQ(marker.size(), 37u) << marker;
  EXPECT_EQ(
      run("jq -r '.destinations[0].cached_destination_id' " + shell_quote(registry::path(app).string())).out,
      marker);
  const std::string sum = registry_sum();
  const std::string store = store_listing();

  EXPECT_EQ(jq(".err.step", call("back_up_now", saved())), "\"registered_destination_unencrypted\"");
  EXPECT_EQ(store_listing(), store);
  EXPECT_EQ(registry_sum(), sum);

  // Encrypted through the session's own opening, the passphrase remembered in the keyring.
  {
    auto target = destination_dispatch::open_destination_for_encryption(
        *session, command_dto::DestinationRef{command_dto::destination_ref::Registered{id}},
        "establish_encryption");
    ASSERT_TRUE(target) << target.error().message();
    const std::string destination_id = target->transport().destination_id();
    envelope::SecretKey key;
    randombytes_buf(key.data(), 32);
    ASSERT_TRUE(backup::engine::establish_encryption(target->take_transport(), as_bytes("host pass"), key,
                                                     envelope::KdfCosts{19456, 2, 1}));
    ASSERT_TRUE(encryption_dispatch::remember_passphrase(*session, destination_id, "host pass"));
  }
  host.clear_log();
  const std::string ran = call("back_up_now", saved());
  ASSERT_EQ(jq(".ok.encrypted", ran), "true") << ran;
  const std::string run_id = jq(".ok.run_id", ran);
  const auto requests = host.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    EXPECT_EQ(json_text(r.run.value_or("")), run_id) << r.method << " " << r.path;
    EXPECT_TRUE(r.signature_ok);
  }
  // The opening's two events, intent first, under the same run.
  const std::string order = run("cat " + shell_quote((app / "logs").string()) +
                                "/audit-*.log | grep -o 'backup_destination_open[a-z_]*' | "
                                "tr '\\n' ' '")
                                .out;
  EXPECT_NE(order.find("backup_destination_open_intent backup_destination_opened"), std::string::npos)
      << order;
  EXPECT_NE(run("grep -h backup_destination_opened " + shell_quote((app / "logs").string()) + "/audit-*.log")
                .out.find("run_id=" + run_id.substr(1, run_id.size() - 2)),
            std::string::npos);
  // A fresh process verifies what it wrote.
  EXPECT_EQ(jq(".ok.snapshot_rehashed", call("verify_backup", saved())), "true");
}

}  // namespace
}  // namespace quillstow
