// Backup runs against s3rver over HTTPS, plain and sealed, with content changes between runs;
// the auditor reads the bucket itself with curl's SigV4 signer and opens sealed objects with
// PyNaCl.
#include <gtest/gtest.h>
#include <sodium.h>

#include "backup/engine/encryption.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup_fixture.hpp"
#include "base/sha256.hpp"
#include "object_store_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using records::Addressing;
using test::shell_quote;

// One server with two buckets serves the whole suite. Each test keeps to its own bucket, so object
// counts and audits do not see what the other test wrote.
class BackupToObjectStore : public test::S3rverSuite {
 protected:
  static void SetUpTestSuite() { start("path-bucket vbucket"); }

  // Hides `test::audit`, which reads a folder, whereas this one reads a bucket over HTTPS.
  // `EXPECT_AUDIT_PASSES` names the folder version in full, so the tests here compare the exit
  // code themselves. Error output is merged into `out` and appears in a failure.
  test::CommandResult audit(const std::string& bucket, const std::string& key_hex = {}) {
    const std::string port = std::to_string(s3_->server.port());
    std::string cmd =
        "/usr/bin/python3 " + shell_quote((test::source_dir() / "tests/support/backup_audit.py").string()) +
        " --reclaimed --endpoint https://s3.store.test:" + port + " --bucket " + bucket + " --cacert " +
        shell_quote(s3_->cert.cert.string()) + " --resolve s3.store.test:" + port + ":127.0.0.1";
    if (!key_hex.empty()) cmd += " --data-key " + key_hex;
    return test::run(cmd + " 2>&1");
  }

  // Two runs with a change between them, each followed by the auditor.
  void two_runs(backup::BackupTransport& t, const std::string& bucket, const std::string& key_hex) {
    // The bucket name keeps the notebook folders of the two tests apart by name. A failed ASSERT
    // below leaves only this helper, not the test that called it.
    test::Notebook nb(work_ / ("nb-" + bucket + ".quillstow"));
    nb.rows(10);
    nb.blob(std::string(70000, 'q'));
    nb.file("attachments/json/form-1.json", R"({"a":1})");
    nb.file(".settings/settings.json", R"({"z":1})");
    auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->run_id, "run-1");  // the run adopts the id its opener bound
    auto verdict = audit(bucket, key_hex);
    EXPECT_EQ(verdict.exit_code, 0) << verdict.out;

    // Replaces the attachment under the same path, while the settings file stays as it was and is
    // not uploaded again.
    nb.file("attachments/json/form-1.json", R"({"a":2})");
    nb.blob("another blob");
    auto second = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->objects_written, 4u);  // format.json, the attachment, the blob, the snapshot
    verdict = audit(bucket, key_hex);
    EXPECT_EQ(verdict.exit_code, 0) << verdict.out;
    // Both digests must appear: the new content, and the old content that the first generation
    // still needs. Losing the old one would mean that the second run had reclaimed an object still
    // in use.
    EXPECT_NE(verdict.out.find(sha256_hex(R"({"a":2})")), std::string::npos) << verdict.out;
    EXPECT_NE(verdict.out.find(sha256_hex(R"({"a":1})")), std::string::npos) << verdict.out;
  }

  test::TempDir work_;
  test::ScratchTmpdir tmp_;
};

TEST_F(BackupToObjectStore, PlainRunsPassTheAuditor) {
  auto t = test::stand_in_transport(s3_->cert, s3_->server.port(), "path-bucket", Addressing::Path);
  ASSERT_TRUE(t);
  two_runs(*t, "path-bucket", {});
}

TEST_F(BackupToObjectStore, SealedRunsPassTheAuditorWithTheDataKey) {
  auto plain = test::stand_in_transport(s3_->cert, s3_->server.port(), "vbucket", Addressing::VirtualHosted);
  ASSERT_TRUE(plain);
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  const std::string key_hex = to_hex(key.data(), 32);
  const std::string passphrase = "sealed store";
  auto sealed =
      backup::engine::establish_encryption(std::move(plain), as_bytes(passphrase), key, {19456, 2, 1});
  ASSERT_TRUE(sealed) << sealed.error().message();
  // The first dereference takes the pointer out of the expected, the second the transport out of
  // the pointer. The opener's run id must still reach the first run after encryption has been
  // established.
  two_runs(**sealed, "vbucket", key_hex);
}

}  // namespace
}  // namespace quillstow
