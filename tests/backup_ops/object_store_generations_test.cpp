// The generation bodies over s3rver: the estimate of an object store knows no room ("unknown"),
// and a delete under the lease removes one of a notebook's two generations with its orphans,
// the auditor reading the bucket itself afterwards.
#include <gtest/gtest.h>

#include "backup/engine/run_scope.hpp"
#include "backup/engine/space_estimate.hpp"
#include "backup/format/snapshot.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "object_store_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using records::Addressing;
using test::shell_quote;

// Two backups of one notebook go into the same bucket, and the generation ids they return drive
// the rest: the first is deleted, then the second is tried. The order matters, since the second
// delete meets the last-generation rule only once the first generation is gone.
TEST(ObjectStoreGenerations, EstimateIsUnknownAndADeletePassesTheAuditor) {
  if (!test::S3rverStandIn::installed()) GTEST_SKIP() << test::kS3rverMissing;
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  test::S3rverStandIn s3("gens");
  const auto& cert = s3.cert;
  const auto& server = s3.server;
  ASSERT_NE(server.port(), 0);
  auto t = test::stand_in_transport(cert, server.port(), "gens", Addressing::Path);
  ASSERT_TRUE(t);

  test::Notebook nb(dir / "A.quillstow");
  nb.rows(4);
  nb.blob(std::string(3000, 'o'));
  auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
  ASSERT_TRUE(first) << first.error().message();
  nb.blob("only in the second");
  auto second = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
  ASSERT_TRUE(second) << second.error().message();

  {
    // The estimate is called on the engine directly, so the test binds a run id itself; the block
    // ends that scope before the delete starts.
    auto scope = backup::engine::RunScope::adopt_or_bind(*t, "run-estimate");
    auto e = backup::engine::estimate_generation(nb.root(), *t);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->sufficient, backup::engine::SpaceVerdict::Unknown);
    EXPECT_FALSE(e->available);
    EXPECT_EQ(e->reserved, 0u);
    // Nothing changed since the second backup, so the next run needs room for the database
    // snapshot alone: the blobs already stored add nothing.
    EXPECT_EQ(e->required_for_next_run, snapshot::database_size(nb.root()));
  }

  auto removed = backup_dispatch::delete_opened_generation(*t, first->generation_id);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_GE(removed->objects_removed, 2u);  // the manifest and the generation's format.json
  EXPECT_FALSE(removed->reclaim_refused_stale_listing);
  {
    auto scope = backup::engine::RunScope::adopt_or_bind(*t, "run-check");
    auto head = t->head_object("generations/" + first->generation_id + "/manifest.json");
    ASSERT_TRUE(head) << head.error().message();
    // Two separate checks: the request itself succeeded, and it found no object. A failed request
    // therefore cannot pass for a deleted manifest.
    EXPECT_FALSE(*head);
  }
  const std::string port = std::to_string(server.port());
  // The --resolve option points the host name at this machine without DNS, and 2>&1 puts the
  // auditor's error output into the failure message below.
  auto verdict = test::run(
      "/usr/bin/python3 " + shell_quote((test::source_dir() / "tests/support/backup_audit.py").string()) +
      " --reclaimed --endpoint https://s3.store.test:" + port + " --bucket gens --cacert " +
      shell_quote(cert.cert.string()) + " --resolve s3.store.test:" + port + ":127.0.0.1 2>&1");
  EXPECT_EQ(verdict.exit_code, 0) << verdict.out;
  // The last generation of the notebook stays.
  auto last = backup_dispatch::delete_opened_generation(*t, second->generation_id);
  // Must stop the test on success, because error() may only be read when no value is held.
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().step, BackupStep::LastGeneration);
}

}  // namespace
}  // namespace quillstow
