// The run scope of an engine operation: which id it carries, when it takes the opener's, and
// that ending it never clears another operation's id from the transport's slot.
#include <gtest/gtest.h>

#include "audit/capture.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "folder_fixture.hpp"

namespace quillstow::backup::engine {
namespace {

// Built only, never connected: nothing listens on port 9 of the loopback address.
std::unique_ptr<transport::ObjectStoreTransport> offline_store() {
  auto t = transport::new_transport("dest-1", {"bucket", "r", "127.0.0.1:9", records::Addressing::Path},
                                    SigningCredential("AK", "secret"), transport::http_agent());
  EXPECT_TRUE(t);
  return std::move(*t);
}

std::optional<std::string> slot(BackupTransport& t) { return t.run_binding()->current_run(); }

TEST(RunScope, AdoptsTheOpenersIdOrBindsItsOwnAndClearsItAtTheEnd) {
  auto t = offline_store();
  {
    const RunScope run = RunScope::adopt_or_bind(*t, "own-run");
    EXPECT_EQ(run.run_id(), "own-run");
    EXPECT_FALSE(run.adopted());
    EXPECT_EQ(slot(*t), "own-run");
  }
  EXPECT_EQ(slot(*t), std::nullopt);

  t->run_binding()->bind_run("backup-7-100");  // as the opener's connector leaves it
  {
    const RunScope run = RunScope::adopt_or_bind(*t, "own-run");
    EXPECT_EQ(run.run_id(), "backup-7-100");
    EXPECT_TRUE(run.adopted());
    EXPECT_EQ(slot(*t), "backup-7-100");
  }
  EXPECT_EQ(slot(*t), std::nullopt);

  // An operation with an id of its own replaces the opener's for its duration.
  t->run_binding()->bind_run("backup-7-100");
  {
    const RunScope run = RunScope::bind(*t, "restore-7-200");
    EXPECT_EQ(run.run_id(), "restore-7-200");
    EXPECT_FALSE(run.adopted());
    EXPECT_EQ(slot(*t), "restore-7-200");
  }
  EXPECT_EQ(slot(*t), std::nullopt);
}

TEST(RunScope, AnOlderOperationEndingLateLeavesTheNewerId) {
  auto t = offline_store();
  auto older = std::make_unique<RunScope>(RunScope::bind(*t, "run-old"));
  auto newer = std::make_unique<RunScope>(RunScope::bind(*t, "run-new"));
  older.reset();
  EXPECT_EQ(slot(*t), "run-new");
  newer.reset();
  EXPECT_EQ(slot(*t), std::nullopt);

  // Same when the slot was rebound by hand in between, and a scope that was moved from clears
  // nothing: only the scope that now holds the run ends it.
  auto moved = std::make_unique<RunScope>(RunScope::bind(*t, "run-a"));
  {
    RunScope taken(std::move(*moved));
    moved.reset();
    EXPECT_EQ(slot(*t), "run-a");
    EXPECT_EQ(taken.run_id(), "run-a");
  }
  EXPECT_EQ(slot(*t), std::nullopt);
  {
    const RunScope run = RunScope::bind(*t, "run-b");
    t->run_binding()->bind_run("run-c");
  }
  EXPECT_EQ(slot(*t), "run-c");
}

TEST(RunScope, AfterTheScopeARequestIsRefusedBeforeAnythingIsSent) {
  auto t = offline_store();
  { const RunScope run = RunScope::adopt_or_bind(*t, "run-1"); }
  audit::CapturingSubscriber capture;
  auto got = t->get_object("k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "backup destination is unavailable: no backup run is bound to this destination");
  EXPECT_TRUE(capture.events().empty());
}

TEST(RunScope, AFolderHasNoSlotAndTheScopeOnlyCarriesTheId) {
  test::FolderFixture folder;
  auto t = folder.open();
  EXPECT_EQ(t.run_binding(), nullptr);
  const RunScope adopted = RunScope::adopt_or_bind(t, "run-f");
  EXPECT_EQ(adopted.run_id(), "run-f");
  EXPECT_FALSE(adopted.adopted());
  const RunScope own = RunScope::bind(t, "run-g");
  EXPECT_EQ(own.run_id(), "run-g");
}

}  // namespace
}  // namespace quillstow::backup::engine
