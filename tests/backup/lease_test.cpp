/*
 * Checks how runs take, refresh, take over and release the lease of a folder destination, a small
 * JSON file that records the holder's run id and the time it was acquired. The tests plant a lease
 * file or acquire one, call the lease operations through the filesystem transport, and compare
 * both the returned error and the exact bytes left on disk. Time comes from a manual clock, so
 * ages are exact to the second. The last test covers the run binding, which is separate from the
 * lease file.
 */
#include "backup/format/lease.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup/transport/run_binding.hpp"
#include "file_errors/backup_errors.hpp"
#include "folder_fixture.hpp"
#include "lease_looks.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::acquire_lease;
using backup::release_lease;
using test::lease_held_by_other;
using test::read_file;
using test::write_file;

// The stored texts in ARefusalNamesWhatHoldsTheLease spell this number out, so the two must change
// together.
constexpr std::int64_t kNow = 1'700'000'000;

TimePoint at(std::int64_t secs) { return TimePoint(std::chrono::seconds(secs)); }

// Builds the exact bytes that a backup's acquire writes, so member order and the lack of spaces
// matter. The run id goes in unescaped and must not need JSON escaping.
std::string lease_of(std::string_view run, std::int64_t acquired_at) {
  return "{\"run_id\":\"" + std::string(run) + "\",\"acquired_at\":" + std::to_string(acquired_at) + "}";
}

// The base is constructed before these members, so open() and root are ready when the transport
// and the lease path are initialised.
struct LeaseFixture : test::FolderFixture {
  backup::filesystem::FilesystemTransport t = open();
  ManualClock clock{at(kNow)};
  fs::path lease = root / ".lease";
};

TEST(Lease, AnotherRunsLeaseIsFreshBelowAnHour) {
  struct Case {
    const char* name;
    std::int64_t acquired_at;
    std::optional<std::uint64_t> refused_age;  // none: taken over
  };
  // The limit is exclusive: 3,599 seconds still refuses and 3,600 is taken over. A lease stamped
  // ahead of the clock counts as age 0, and so as fresh, rather than giving a negative age.
  const Case cases[] = {
      {"3,599 s old", kNow - 3599, 3599},
      {"3,600 s old", kNow - 3600, std::nullopt},
      {"a day old", kNow - 86400, std::nullopt},
      {"an hour ahead of the clock", kNow + 3600, 0},
      {"just taken", kNow, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeaseFixture f;
    write_file(f.lease, lease_of("other-run", c.acquired_at));
    auto r = acquire_lease(f.t, "my-run", f.clock);
    // This runs after the attempt, yet holds for both outcomes: a refusal leaves the other run's
    // lease in place, and a takeover has already made it ours.
    EXPECT_EQ(lease_held_by_other(f.t, "my-run", f.clock), c.refused_age.has_value());
    if (c.refused_age) {
      ASSERT_FALSE(r);
      const auto* held = r.error().get_if<fse::DestinationLeaseHeld>();
      ASSERT_TRUE(held);
      EXPECT_EQ(held->holder_run_id, "other-run");
      EXPECT_EQ(held->age_secs, *c.refused_age);
      // A refused attempt must not touch the holder's file, not even its time.
      EXPECT_EQ(read_file(f.lease), lease_of("other-run", c.acquired_at));
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(read_file(f.lease), lease_of("my-run", kNow));
    }
  }
  LeaseFixture f;
  write_file(f.lease, lease_of("other-run", kNow - 3599));
  EXPECT_EQ(acquire_lease(f.t, "my-run", f.clock).error().message(),
            "another backup is already running against this destination (run other-run, 3599s ago)");
}

// A refusal says what holds the destination, as the holder's lease tells it; a restore and a
// delete write what they are, a backup writes the two members every reader knows.
TEST(Lease, ARefusalNamesWhatHoldsTheLease) {
  struct Case {
    const char* name;
    backup::LeaseUse use;
    std::string stored;
    std::string refusal;
  };
  const Case cases[] = {
      {"a backup", backup::LeaseUse::Backup, R"({"run_id":"holder","acquired_at":1700000000})",
       "another backup is already running against this destination (run holder, 30s ago)"},
      {"a restore", backup::LeaseUse::Restore,
       R"({"run_id":"holder","acquired_at":1700000000,"kind":"restore"})",
       "a restore from this destination is already running (run holder, 30s ago)"},
      {"a delete", backup::LeaseUse::Delete,
       R"({"run_id":"holder","acquired_at":1700000000,"kind":"delete"})",
       "a backup generation is being deleted from this destination (run holder, 30s ago)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeaseFixture f;
    ASSERT_TRUE(acquire_lease(f.t, "holder", c.use, f.clock));
    EXPECT_EQ(read_file(f.lease), c.stored);
    // A reader of the two members alone reads it as before.
    auto read = Lease::deserialize(c.stored);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->run_id, "holder");
    // The second run states no use of its own, so the wording of the refusal can only come from
    // the stored lease. Its clock is 30 seconds ahead, which gives the age in the message.
    ManualClock later{at(kNow + 30)};
    auto refused = acquire_lease(f.t, "other", later);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.refusal);
    release_lease(f.t, "holder");
  }
}

TEST(Lease, TheHolderRefreshesAndReleases) {
  LeaseFixture f;
  ASSERT_TRUE(acquire_lease(f.t, "run-1", f.clock));
  EXPECT_FALSE(lease_held_by_other(f.t, "run-1", f.clock));
  EXPECT_TRUE(lease_held_by_other(f.t, "run-2", f.clock));
  f.clock.advance(std::chrono::seconds(1800));
  // Acquiring again under the same run id is the refresh: it succeeds while the lease is fresh and
  // stamps it with the current time, so the hour starts over.
  ASSERT_TRUE(acquire_lease(f.t, "run-1", f.clock));
  EXPECT_EQ(read_file(f.lease), lease_of("run-1", kNow + 1800));
  // The bytes are compact JSON, exactly as jq prints them.
  EXPECT_EQ(test::run("jq -c . " + test::shell_quote(f.lease.string())).out, read_file(f.lease) + "\n");
  release_lease(f.t, "run-1");
  EXPECT_FALSE(fs::exists(f.lease));
  release_lease(f.t, "run-1");  // nothing there: silent
  EXPECT_FALSE(lease_held_by_other(f.t, "run-2", f.clock));
}

TEST(Lease, ReleaseLeavesAnotherRunsLeaseAndRemovesGarbage) {
  LeaseFixture f;
  // Different member order, spaces and an unknown member must still parse, or the lease would be
  // removed as garbage. Its age does not matter either: release takes no clock.
  const std::string theirs = "{\"acquired_at\":5, \"run_id\":\"theirs\", \"extra\":[1]}";
  write_file(f.lease, theirs);
  release_lease(f.t, "mine");
  EXPECT_EQ(read_file(f.lease), theirs);

  // Broken JSON, a missing time, a negative time and an empty file all count as no lease: nobody
  // holds it, acquire overwrites it and release deletes it.
  for (const char* garbage :
       {"not json", "{\"run_id\":\"x\"}", "{\"run_id\":\"x\",\"acquired_at\":-1}", ""}) {
    SCOPED_TRACE(garbage);
    write_file(f.lease, garbage);
    EXPECT_FALSE(lease_held_by_other(f.t, "mine", f.clock));
    ASSERT_TRUE(acquire_lease(f.t, "mine", f.clock));
    EXPECT_EQ(read_file(f.lease), lease_of("mine", kNow));
    // The acquire above left a valid lease, so the garbage has to be planted again for release to
    // meet it.
    write_file(f.lease, garbage);
    release_lease(f.t, "mine");
    EXPECT_FALSE(fs::exists(f.lease));
  }
}

TEST(Lease, AClockBeforeTheEpochCountsEveryLeaseAsFresh) {
  LeaseFixture f;
  ManualClock before_epoch(at(-10));
  // Against kNow this lease would be long expired. With the clock before the epoch its age comes
  // out as 0, so it still blocks the run.
  write_file(f.lease, lease_of("other", kNow - 100000));
  EXPECT_TRUE(lease_held_by_other(f.t, "mine", before_epoch));
  EXPECT_EQ(acquire_lease(f.t, "mine", before_epoch).error().message(),
            "another backup is already running against this destination (run other, 0s ago)");
  fs::remove(f.lease);
  ASSERT_TRUE(acquire_lease(f.t, "mine", before_epoch));
  // The time is written as 0 instead of -10, since a negative one would be read back as garbage.
  EXPECT_EQ(read_file(f.lease), lease_of("mine", 0));
}

TEST(Lease, ALeaseThatCannotBeReadIsLeftAndRefusesTheRun) {
  LeaseFixture f;
  // A folder makes the read itself fail, unlike garbage, which can be read and is replaced. The
  // child lets the test see that nothing was cleared away.
  fs::create_directories(f.lease / "inside");  // a folder where the lease goes
  auto r = acquire_lease(f.t, "mine", f.clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "backup destination is unavailable: the lease could not be read (is a directory (os error 21)); it "
      "is left as it is and nothing was written");
  EXPECT_TRUE(fs::exists(f.lease / "inside"));
}

TEST(RunBinding, EmptyBoundReboundAndUnbound) {
  backup::RunBinding binding;
  const std::string unbound = "backup destination is unavailable: no backup run is bound to this destination";
  EXPECT_EQ(binding.current_run(), std::nullopt);
  EXPECT_EQ(binding.bound_run("dest").error().message(), unbound);
  binding.bind_run("run-a");
  EXPECT_EQ(binding.current_run(), "run-a");
  EXPECT_EQ(binding.bound_run("dest").value(), (backup::BoundRun{"run-a", "dest"}));
  // Binding again replaces the run without an unbind in between.
  binding.bind_run("run-b");
  EXPECT_EQ(binding.current_run(), "run-b");
  EXPECT_EQ(binding.bound_run("dest").value().run_id, "run-b");
  binding.unbind_run();
  EXPECT_EQ(binding.current_run(), std::nullopt);
  EXPECT_EQ(binding.bound_run("dest").error().message(), unbound);
  // A folder has none.
  LeaseFixture f;
  // Code that asks a transport for its binding has to expect null.
  EXPECT_EQ(f.t.run_binding(), nullptr);
}

}  // namespace
}  // namespace quillstow
