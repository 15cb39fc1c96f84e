// Backup runs against the stand-in paired host, plain and sealed, judged by the auditor over the
// host's own object folder; the host's space reply decides the space check.
#include <gtest/gtest.h>
#include <sodium.h>

#include "backup/engine/encryption.hpp"
#include "backup/engine/file_plan.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"
#include "host_stand_in.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

using test::kHostSecretHex;

struct BackupToHost : ::testing::Test {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host{cert, test::plain_host_config(1'000'000'000'000)};
  test::Notebook nb{dir / "Field.quillstow"};

  std::unique_ptr<backup::host_transport::HostTransport> transport() {
    return test::stand_in_host_transport(cert, host);
  }
  void fill() {
    nb.rows(8);
    nb.blob(std::string(40000, 'h'));
    nb.file("attachments/json/form-1.json", R"({"h":1})");
    nb.file(".settings/settings.json", R"({"z":1})");
  }
};

TEST_F(BackupToHost, PlainAndSealedRunsPassTheAuditor) {
  fill();
  auto plain = transport();
  auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *plain);
  ASSERT_TRUE(first) << first.error().message();
  nb.file("attachments/json/form-1.json", R"({"h":2})");
  auto second = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *plain);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_AUDIT_PASSES(host.store() / "objects");
  // Every request of a run carried that run's id.
  for (const auto& e : host.log())
    if (e.event == "request" && e.path != "/backup/space") {
      EXPECT_TRUE(e.run.has_value()) << e.path;
    }

  test::StandInHost sealed_host{cert, test::plain_host_config(1'000'000'000'000)};
  auto inner = test::stand_in_host_transport(cert, sealed_host, "dest-2");
  ASSERT_TRUE(inner);
  inner->run_binding()->bind_run("establish");
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  auto sealed = backup::engine::establish_encryption(
      std::move(inner), as_bytes(std::string_view("host pass")), key, {19456, 2, 1});
  ASSERT_TRUE(sealed) << sealed.error().message();
  auto run = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), **sealed);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_AUDIT_PASSES(sealed_host.store() / "objects", true, to_hex(key.data(), 32));
}

TEST_F(BackupToHost, TheHostsSpaceReplyDecides) {
  fill();
  auto t = transport();
  auto plan = backup::engine::plan_files(nb.root(), *t, nullptr, NamingContext::plain());
  ASSERT_FALSE(plan);  // no run bound yet: the host refuses to be asked
  t->run_binding()->bind_run("probe");
  const std::uint64_t planned =
      backup::engine::plan_files(nb.root(), *t, nullptr, NamingContext::plain()).value().upload_bytes;
  t->run_binding()->unbind_run();
  const std::uint64_t need = snapshot::database_size(nb.root()) + planned + planned / 10;
  host.set_config(test::plain_host_config(need - 1));
  auto short_by_one = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
  ASSERT_FALSE(short_by_one);
  EXPECT_TRUE(short_by_one.error().is<fse::DestinationInsufficientSpace>()) << short_by_one.error().message();
  host.set_config(test::plain_host_config(need));
  auto exact = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
  EXPECT_TRUE(exact) << exact.error().message();
  int space_queries = 0;
  for (const auto& e : host.log())
    if (e.event == "request" && e.path == "/backup/space") ++space_queries;
  EXPECT_EQ(space_queries, 4);  // the query and the reservation step, in each run
}

// A host that refuses a write for want of room (507) says nothing of its figures: the run's
// failure says what happened rather than "need 0 bytes, 0 available".
TEST_F(BackupToHost, AHostOutOfRoomIsSaidSo) {
  fill();
  auto t = transport();
  host.set_config(
      R"({"secret": ")" + kHostSecretHex +
      R"(", "rules": [{"method": "POST", "prefix": "/backup/object/put/", "answer": {"status": 507, "body": ""}}]})");
  auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::string(backup_step_word(backup_dispatch::command_error_from(r.error()).step)) + ": " +
                r.error().message(),
            "destination_space: the backup disk is full: free space on it (delete older backups there, or "
            "other files on that disk) and try again");
}

}  // namespace
}  // namespace quillstow
