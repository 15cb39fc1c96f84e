// Restoring from remote destinations, plain and sealed: s3rver over HTTPS and the stand-in
// paired host. The restored bundle is compared with the original by sha256sum and the sqlite3
// shell, and the restore's lease is gone from the destination.
#include <gtest/gtest.h>
#include <sodium.h>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "object_store_fixture.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using records::Addressing;
using test::shell_quote;

// Backs a notebook up to `t`, restores the generation beside it and compares.
void round_trip(backup::BackupTransport& t, const fs::path& work_, bool sealed) {
  test::Notebook nb(work_ / "nb.quillstow");
  // A failed ASSERT in this helper returns from round_trip alone; the calling test carries on, but
  // is still marked failed.
  nb.rows(9);
  nb.blob(std::string(70000, 'r'));
  nb.file("attachments/json/form-1.json", R"({"a":1})");
  nb.file(".settings/settings.json", "{}");
  auto run = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
  ASSERT_TRUE(run) << run.error().message();
  const fs::path parent = work_ / "out";
  fs::create_directories(parent);
  // The destination named here is not looked up: restore_opened is handed the open transport `t`,
  // and takes the generation, parent folder and name as arguments of their own.
  command_dto::RestoreRequest request{
      command_dto::DestinationRef{command_dto::destination_ref::Registered{"x"}}, run->generation_id,
      parent.string(), "Back"};
  auto r = backup_dispatch::restore_opened(t, request, run->generation_id, parent, "Back");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->encrypted, sealed);
  const fs::path restored = parent / "Back.quillstow";
  // bundle_files leaves the database out, so notebook.db is checked separately below, against the
  // digest the manifest recorded for its snapshot.
  EXPECT_EQ(test::bundle_files(restored), test::bundle_files(nb.root()));
  // The restore cleared its own run id at its end; the checks below bind one of their own.
  auto scope = backup::engine::RunScope::bind(t, "restore-check");
  auto manifest = backup::engine::require_generation_manifest(t, run->generation_id);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(sha256_hex(test::read_file(restored / "notebook.db")), manifest->snapshot.sha256);
  // find prints each regular file whose mode is not exactly 600, so empty output means that all of
  // them are owner-only.
  EXPECT_EQ(test::run("find " + shell_quote(restored.string()) + " -type f ! -perm 600").out, "");
  EXPECT_EQ(
      test::run("sqlite3 " + shell_quote((restored / "notebook.db").string()) + " 'PRAGMA integrity_check'")
          .out,
      "ok\n");
  // The answer has two layers: the outer one says whether the request worked, the inner one
  // whether the object exists. Both are checked, so a failed request cannot pass for a missing
  // lease.
  auto lease = t.head_object(".lease");
  ASSERT_TRUE(lease);
  EXPECT_FALSE(lease->has_value());
}

// The suite starts one server with a bucket for each kind of destination, so the sealed test does
// not meet objects left by the plain one. The work folder and the free-space probe belong to the
// fixture object and are made anew for each test.
class RestoreFromObjectStore : public test::S3rverSuite {
 protected:
  static void SetUpTestSuite() { start("plain-bucket sealed-bucket"); }

  test::TempDir work_;
  test::ScratchTmpdir tmp_;
  // Reports 2^40 as the available space, so the outcome does not hang on the room this machine
  // has. The probe is scoped, so it is kept as a member to last through the test body.
  std::unique_ptr<ScopedFreeSpaceProbe> probe_ = test::report_available(1ull << 40);
};

TEST_F(RestoreFromObjectStore, APlainBucketGivesBackTheBundle) {
  auto t = test::stand_in_transport(s3_->cert, s3_->server.port(), "plain-bucket", Addressing::Path);
  ASSERT_TRUE(t);
  round_trip(*t, work_.path(), false);
}

TEST_F(RestoreFromObjectStore, ASealedBucketGivesBackTheBundle) {
  // This bucket is addressed by virtual host and the plain one by path, so the two tests cover
  // both forms.
  auto plain =
      test::stand_in_transport(s3_->cert, s3_->server.port(), "sealed-bucket", Addressing::VirtualHosted);
  ASSERT_TRUE(plain);
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  // The plain transport is moved into the sealing one, so from here on the bucket is reached
  // through `sealed`.
  auto sealed =
      backup::engine::establish_encryption(std::move(plain), as_bytes("sealed"), key, {19456, 2, 1});
  ASSERT_TRUE(sealed) << sealed.error().message();
  round_trip(**sealed, work_.path(), true);
}

TEST(RestoreFromPairedHost, PlainAndSealedGiveBackTheBundleUnderTheRestoresRun) {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  auto probe = test::report_available(1ull << 40);
  const test::HostCert cert = test::make_host_cert(dir.path(), "host");
  auto pinned = backup::host_transport::shared_tls_config_pinned(
                    backup::host_pairing::parse_fingerprint(cert.pin_hex).value())
                    .value();
  const std::string secret = "00112233445566778899aabbccddeeff0123";
  std::vector<std::uint8_t> secret_bytes;
  // Two hex digits make one byte: "11" gives 17 and "ff" gives 255, so the 36 digits become 18
  // bytes.
  for (std::size_t i = 0; i < secret.size(); i += 2)
    secret_bytes.push_back(static_cast<std::uint8_t>(std::stoi(secret.substr(i, 2), nullptr, 16)));
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    test::StandInHost host(cert, R"({"secret": ")" + secret + R"(", "rules": []})");
    // The bytes are copied because both passes of the loop need them.
    auto t = backup::host_transport::new_transport("dest-1", host.address(),
                                                   std::vector<std::uint8_t>(secret_bytes), pinned);
    ASSERT_TRUE(t) << t.error().message();
    (*t)->run_binding()->bind_run("run-1");
    std::unique_ptr<backup::BackupTransport> plain = std::move(*t);
    std::unique_ptr<backup::BackupTransport> used = std::move(plain);
    if (sealed) {
      envelope::SecretKey key;
      randombytes_buf(key.data(), 32);
      auto wrapped =
          backup::engine::establish_encryption(std::move(used), as_bytes("sealed"), key, {19456, 2, 1});
      ASSERT_TRUE(wrapped) << wrapped.error().message();
      used = std::move(*wrapped);
    }
    // round_trip uses fixed names below its work folder, so each pass needs a folder of its own.
    const fs::path work = dir / (sealed ? "sealed" : "plain");
    fs::create_directories(work);
    // Drops what was logged while the transport was set up, leaving the requests of round_trip to
    // be counted.
    host.clear_log();
    round_trip(*used, work, sealed);
    // The restore's requests (those after the backup's) went under its own run id.
    std::size_t restore_requests = 0;
    // A logged request may have no run id, so its presence is tested before the prefix is read.
    for (const auto& r : host.requests())
      if (r.run && r.run->starts_with("restore-")) ++restore_requests;
    EXPECT_GT(restore_requests, 5u);
  }
}

}  // namespace
}  // namespace quillstow
