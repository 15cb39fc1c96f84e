// A lease taken exclusively and kept fresh, and a reclaim that never deletes what a run beside
// it relies on: a lease that appears between the read and the write, a run that works past an
// hour, a manifest written after the reclaim's listing, young objects, and a lease taken away
// while the reclaim deletes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "audit/capture.hpp"
#include "backup/engine/reclaim.hpp"
#include "backup/engine/verify.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_fixture.hpp"
#include "dispatch/notebook_handle.hpp"
#include "file_errors/backup_errors.hpp"
#include "hooked_transport.hpp"
#include "op_helpers.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// How many captured events carry `op`.
std::size_t count_of(const audit::CapturingSubscriber& capture, std::string_view op) {
  std::size_t n = 0;
  for (const auto& e : capture.events()) n += e.field("op") == std::optional<std::string>(std::string(op));
  return n;
}

struct Folder : ::testing::Test {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  fs::path root = dir / "dest";
  fs::path app = dir / "data";
  test::ComputerRecords records{app};
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
  backup::filesystem::FilesystemTransport t = [this] {
    fs::create_directories(root);
    return backup::filesystem::open_destination(root).value();
  }();
};

TEST_F(Folder, ALeaseWrittenBetweenTheReadAndTheCreateWins) {
  // Another process writes its lease right after this run found none.
  test::HookedTransport hooked(t);
  bool written = false;
  hooked.before_get = [&](std::string_view key) -> std::optional<FileServiceError> {
    if (key == ".lease" && !written) {
      written = true;
      write_file(root / ".lease", test::lease_of("quicker", Clock::system().unix_seconds()));
      return fse::DestinationObjectMissing{".lease"};
    }
    return std::nullopt;
  };
  auto r = backup::acquire_lease(hooked, "slower");
  ASSERT_FALSE(r);
  const auto* held = r.error().get_if<fse::DestinationLeaseHeld>();
  ASSERT_TRUE(held) << r.error().message();
  EXPECT_EQ(held->holder_run_id, "quicker");
  EXPECT_NE(read_file(root / ".lease").find("\"quicker\""), std::string::npos);
  EXPECT_EQ(test::run("ls -A " + test::shell_quote(root.string()) + " | grep -c '^\\.tmp'").out, "0\n");
}

TEST_F(Folder, ARunThatWorksPastAnHourKeepsItsLease) {
  ManualClock clock(test::at_seconds(1'700'000'000));
  ASSERT_TRUE(backup::acquire_lease(t, "long-run", clock));
  backup::LeaseKeeper keeper(t, "long-run", clock);
  // Steps of a long upload, each a minute apart, for three hours.
  for (int minute = 1; minute <= 180; ++minute) {
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(keeper.keep()) << minute;
    ManualClock other(clock.now());
    auto r = backup::acquire_lease(t, "other-run", other);
    ASSERT_FALSE(r) << "taken over at minute " << minute;
    EXPECT_LT(r.error().get_if<fse::DestinationLeaseHeld>()->age_secs, backup::kLeaseRenewSecs + 60);
  }
  // A keeper whose lease another run took leaves it alone and says so.
  write_file(root / ".lease", test::lease_of("usurper", 1'700'000'000 + 180 * 60));
  clock.advance(std::chrono::seconds(backup::kLeaseRenewSecs));
  audit::CapturingSubscriber capture;
  EXPECT_FALSE(keeper.keep());
  EXPECT_TRUE(keeper.lost());
  EXPECT_EQ(read_file(root / ".lease"), test::lease_of("usurper", 1'700'000'000 + 180 * 60));
  EXPECT_EQ(count_of(capture, "backup_lease_lost"), 1u);
}

// Names of the forms a reclaim may take, the digest made of `n`.
std::string digest_of(unsigned n) {
  char digest[65];
  std::snprintf(digest, sizeof digest, "%064x", n);
  return digest;
}
std::string blob_named(unsigned n) { return "blobs/sha256/00/00/" + digest_of(n) + ".bin"; }
std::string snapshot_named(unsigned n) { return "snapshots/" + digest_of(n) + ".db"; }

// A destination with a watermark and one generation, for the reclaim's own steps.
struct Reclaim : Folder {
  test::Notebook nb{dir / "Field.quillstow"};
  std::string generation;
  void SetUp() override {
    nb.rows(2);
    nb.blob("kept");
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    ASSERT_TRUE(r) << r.error().message();
    generation = r->generation_id;
  }
  void orphan(const std::string& key, std::int64_t age_secs) {
    fs::create_directories((root / key).parent_path());
    write_file(root / key, "orphan");
    const std::int64_t then = Clock::system().unix_seconds() - age_secs;
    struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / key).c_str(), times, 0), 0);
  }
  backup::engine::LiveKeySet live() {
    auto l = backup::engine::collect_live_keys(t, std::nullopt, NamingContext::plain());
    EXPECT_TRUE(l) << l.error().message();
    return *l;
  }
};

TEST_F(Reclaim, KeepsWhatIsYoungerThanTheLeaseFreshness) {
  const struct {
    std::string key;
    std::int64_t age;
    bool deleted;
  } cases[] = {
      {blob_named(1), 0, false},         // just now
      {blob_named(2), 3540, false},      // 59 minutes
      {blob_named(3), -600, false},      // ahead of the clock
      {blob_named(4), 3600, true},       // an hour
      {snapshot_named(5), 86400, true},  // a day
  };
  for (const auto& c : cases) orphan(c.key, c.age);
  auto report = backup::engine::reclaim_orphans(t, live(), {.young_by = &Clock::system()});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->reclaimed, 2u);
  EXPECT_EQ(report->kept_young, 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.key), !c.deleted) << c.key;
}

TEST_F(Reclaim, KeepsWhatTheGenerationsListedJustBeforeTheDeletionsName) {
  // A reclaim whose set of live names was made before a generation's manifest landed (here: an
  // empty set), with every object old enough to be judged: the generations listed again just
  // before the deletions keep their manifests, their folders and what they name.
  const std::string orphaned = blob_named(0xbb);
  orphan(orphaned, 7200);
  test::run("find " + test::shell_quote(root.string()) + " -type f -exec touch -d '2 hours ago' {} +");
  const std::string before = test::run("cd " + test::shell_quote(root.string()) +
                                       " && find generations blobs snapshots -type f | sort")
                                 .out;
  auto report = backup::engine::reclaim_orphans(t, backup::engine::LiveKeySet{});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->reclaimed, 1u);
  EXPECT_FALSE(fs::exists(root / orphaned));
  std::string expected = before;
  expected.erase(expected.find(orphaned + "\n"), orphaned.size() + 1);
  EXPECT_EQ(test::run("cd " + test::shell_quote(root.string()) +
                      " && find generations blobs snapshots -type f | sort")
                .out,
            expected);
  auto id = destination::parse_generation_id(generation);
  ASSERT_TRUE(id);
  EXPECT_TRUE(backup::engine::verify_generation(t, *id, NamingContext::plain()));
}

TEST_F(Reclaim, StopsOnceTheLeaseIsAnotherRuns) {
  for (unsigned i = 0; i < 300; ++i) orphan(blob_named(1000 + i), 7200);
  ASSERT_TRUE(backup::acquire_lease(t, "reclaimer"));
  auto live_now = live();
  // After the hundredth deletion another run holds the lease.
  test::HookedTransport hooked(t);
  backup::LeaseKeeper keeper(hooked, "reclaimer");
  const backup::engine::ReclaimGuard guard{.keeper = &keeper};
  auto calls = hooked.calls;
  hooked.before_get = [&, calls](std::string_view key) -> std::optional<FileServiceError> {
    std::size_t deleted = 0;
    for (const auto& c : *calls) deleted += c.starts_with("delete ");
    if (key == ".lease" && deleted >= 100)
      write_file(root / ".lease", test::lease_of("newcomer", Clock::system().unix_seconds()));
    return std::nullopt;
  };
  auto report = backup::engine::reclaim_orphans(hooked, live_now, guard);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->stopped_lease_lost);
  EXPECT_GE(report->reclaimed, 100u);
  EXPECT_LT(report->reclaimed, 300u);
  EXPECT_EQ(read_file(root / ".lease").find("newcomer") != std::string::npos, true);
}

TEST_F(Reclaim, AVerifiedGenerationStaysWhenTheReclaimCannotRun) {
  // A damaged generation beside the new one: the reclaim cannot know what it references.
  const std::string damaged = "0190a5a0-0000-7000-8000-00000000dead";
  fs::create_directories(root / "generations" / damaged);
  write_file(root / "generations" / damaged / "manifest.json", "{\"truncated");
  audit::CapturingSubscriber capture;
  nb.blob("another");
  auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->reclaim_refused_stale_listing);
  EXPECT_TRUE(fs::exists(root / "generations" / r->generation_id / "manifest.json"));
  EXPECT_EQ(count_of(capture, "backup_reclaim_refused"), 1u);
  EXPECT_EQ(count_of(capture, "backup_generation_left"), 0u);
}

}  // namespace
}  // namespace quillstow
