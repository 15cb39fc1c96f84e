// Restoring from s3rver over HTTPS, plain and sealed: the restored bundle is compared with the
// original by sha256sum and the sqlite3 shell, and the restore's lease is gone from the bucket.
#include <gtest/gtest.h>
#include <sodium.h>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/ops/restore.hpp"
#include "backup_fixture.hpp"
#include "base/sha256.hpp"
#include "object_store_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using records::Addressing;
using test::shell_quote;

// Hashes the files of a bundle into one text that can be compared as a string. The `cd` makes the
// paths relative, so bundles under different roots give equal text, and the fixed-locale sort
// takes the directory order out of it. The database and the lock file are left out; round_trip
// checks the database by its own hash.
std::string files_of(const fs::path& root) {
  return test::run("cd " + shell_quote(root.string()) +
                   " && find . -type f ! -name 'notebook.db*' ! -name '.quillstow.lock' -print0 | LC_ALL=C sort -z"
                   " | xargs -0 -r sha256sum")
      .out;
}

class RestoreFromObjectStore : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const fs::path serve = test::source_dir() / "tests/support/s3rver/serve.js";
    // Without the node module the suite returns with server_ still null, and SetUp turns that into
    // a skip of each test.
    if (!fs::exists(serve.parent_path() / "node_modules/s3rver")) return;
    // The folder comes first because the certificate and the server's store are both placed in it.
    dir_ = new test::TempDir;
    cert_ = new test::StandInCert(test::make_stand_in_cert(dir_->path()));
    server_ = new test::ChildServer("node --openssl-legacy-provider " + shell_quote(serve.string()) + " " +
                                    shell_quote(cert_->cert.string()) + " " + shell_quote(cert_->key.string()) + " " +
                                    shell_quote((dir_->path() / "store").string()) + " store.test plain-bucket sealed-bucket");
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the server was started with the certificate's paths and a store
    // inside dir_, so it goes before them.
    delete server_;
    delete cert_;
    delete dir_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "tests/support/s3rver has no node_modules (run scripts/install-deps)";
    // A server that was started but has no port is a failure, unlike the missing module above,
    // which only skips.
    ASSERT_NE(server_->port(), 0);
  }

  // Backs up a small notebook through `t`, restores that generation under the new name "Back" and
  // compares the two bundles. `sealed` is what the restore must report about encryption.
  void round_trip(backup::BackupTransport& t, bool sealed) {
    test::Notebook nb(work_ / "nb.quillstow");
    nb.rows(9);
    nb.blob(std::string(70000, 'r'));
    nb.file("attachments/json/form-1.json", R"({"a":1})");
    nb.file(".settings/settings.json", "{}");
    auto run = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    ASSERT_TRUE(run) << run.error().message();
    const fs::path parent = work_ / "out";
    fs::create_directories(parent);
    command_dto::RestoreRequest request{command_dto::DestinationRef{command_dto::destination_ref::Registered{"x"}},
                                        run->generation_id, parent.string(), "Back"};
    auto r = backup_dispatch::restore_opened(t, request, run->generation_id, parent, "Back");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->encrypted, sealed);
    const fs::path restored = parent / "Back.quillstow";
    EXPECT_EQ(files_of(restored), files_of(nb.root()));
    // The restore cleared its own run id at its end; the checks below bind one of their own.
    auto scope = backup::engine::RunScope::bind(t, "restore-check");
    auto manifest = backup::engine::require_generation_manifest(t, run->generation_id);
    ASSERT_TRUE(manifest);
    // files_of leaves the database out, so its bytes are held against the snapshot hash that the
    // manifest recorded at backup time.
    EXPECT_EQ(sha256_hex(test::read_file(restored / "notebook.db")), manifest->snapshot.sha256);
    // `find` prints each file whose mode is not exactly 600, so empty output means that all
    // restored files are private to their owner.
    EXPECT_EQ(test::run("find " + shell_quote(restored.string()) + " -type f ! -perm 600").out, "");
    EXPECT_EQ(test::run("sqlite3 " + shell_quote((restored / "notebook.db").string()) + " 'PRAGMA integrity_check'").out,
              "ok\n");
    // Two layers: the outer result says that the request itself worked, the inner optional is
    // empty when the bucket has no such object. Checking only the outer one would miss a lease
    // left behind.
    auto lease = t.head_object(".lease");
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease->has_value());
  }

  test::TempDir work_;
  test::ScratchTmpdir tmp_;
  std::unique_ptr<ScopedFreeSpaceProbe> probe_ = test::report_available(1ull << 40);
  // Shared by the tests of the suite and built once; a null server_ is the sign to skip.
  static inline test::TempDir* dir_ = nullptr;
  static inline test::StandInCert* cert_ = nullptr;
  static inline test::ChildServer* server_ = nullptr;
};

TEST_F(RestoreFromObjectStore, APlainBucketGivesBackTheBundle) {
  auto t = test::stand_in_transport(*cert_, server_->port(), "plain-bucket", Addressing::Path);
  ASSERT_TRUE(t);
  round_trip(*t, false);
}

TEST_F(RestoreFromObjectStore, ASealedBucketGivesBackTheBundle) {
  auto plain = test::stand_in_transport(*cert_, server_->port(), "sealed-bucket", Addressing::VirtualHosted);
  ASSERT_TRUE(plain);
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  // The plain transport is moved in here, so from this point the bucket is reached only through
  // the sealed one.
  auto sealed = backup::engine::establish_encryption(std::move(plain), as_bytes("sealed"), key, {19456, 2, 1});
  ASSERT_TRUE(sealed) << sealed.error().message();
  round_trip(**sealed, true);
}

}  // namespace
}  // namespace quillstow
