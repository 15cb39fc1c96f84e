// A backup run stopped past the lease's hour before its manifest (a laptop suspended: the run's
// clock, set by the test, jumps two hours while its files are already at the destination),
// while another computer's run takes the then-stale lease and reclaims what no generation
// references. The woken run records nothing when its lease is gone, and goes on when no one came;
// every generation that answered ok restores to the bytes it was made from (sha256sum and the
// sqlite3 shell judge). And a single upload longer than the renewal interval keeps the lease
// fresh from beside it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "backup/engine/generations.hpp"
#include "backup/format/lease.hpp"
#include "json/records.hpp"
#include "restore_fixture.hpp"
#include "steered_transport.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::shell_quote;

// What a restore must give back: every file's digest but the live database's, and the
// database's rows as the sqlite3 shell dumps them.
std::string picture_of(const fs::path& root) {
  return test::bundle_files(root) +
         test::run("sqlite3 " + shell_quote((root / "notebook.db").string()) + " .dump | LC_ALL=C sort").out;
}

// A one-shot signal between two threads.
class Signal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  // False when nothing came within the guard time (the test then fails; it never waits for time).
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// What happens at the destination while the first run is paused.
enum class Meanwhile {
  OtherRunFinished,  // another run took the stale lease, backed up, reclaimed and let go
  OtherRunHoldsIt,   // another run took the stale lease and is still at work when this one wakes
  NobodyCame,        // the lease stayed this run's, stale by then
};

struct Row {
  const char* name;
  Meanwhile meanwhile;
  bool paused_run_answers_ok;
};

// The lost lease's failure, as the user reads it: what the run found in its lease's place.
const std::string kLeaseTakenText = "backup failed during lease: " + std::string(backup::kLeaseTakenReason);
const std::string kLeaseGoneText = "backup failed during lease: " + std::string(backup::kLeaseGoneReason);

// A destination after runs of which some answered ok: `made_from` maps each ok generation to the
// picture it was made from.
struct LeaseFixture : test::RestoreFixture {
  // Every generation at the destination answered ok, and each restores to what it was made from.
  void expect_only_ok_generations_restore(const std::map<std::string, std::string>& made_from) {
    auto listed = backup::engine::list_generation_summaries(*transport);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), made_from.size());
    int restored = 0;
    for (const auto& summary : *listed) {
      ASSERT_TRUE(summary.generation_id);
      const std::string id = *summary.generation_id;
      ASSERT_TRUE(made_from.contains(id)) << "a generation no run answered ok for: " << id;
      const std::string name = "Restored-" + std::to_string(++restored);
      auto r = restore(request(id, name));
      ASSERT_TRUE(r) << id << ": " << test::outcome_of(r);
      EXPECT_EQ(picture_of(out / (name + ".quillstow")), made_from.at(id)) << id;
    }
  }
};

struct PausedRun : LeaseFixture, ::testing::WithParamInterface<Row> {};

TEST_P(PausedRun, RecordsNothingOnceAnotherRunTookItsLease) {
  const Row& row = GetParam();
  make_notebook();
  open_destination();
  std::map<std::string, std::string> made_from;  // generation id → the picture it was made from
  made_from[back_up()] = picture_of(nb->root());

  // What the paused run sends before its pause, and no other generation references.
  nb->blob("sent before the laptop slept " + std::string(50000, 's'));
  const std::string paused_picture = picture_of(nb->root());
  test::Notebook other(dir / "Other.quillstow");
  other.rows(3);
  other.blob("the other computer's own blob");
  auto other_folder = backup::filesystem::open_destination(dest);
  ASSERT_TRUE(other_folder) << other_folder.error().message();

  const auto real_now = Clock::system().now();
  ManualClock paused_clock(real_now - 2h);
  Signal other_holds, other_may_finish;
  std::optional<std::expected<backup_dispatch::BackupRunOutcome, FileServiceError>> other_outcome;
  std::thread other_thread;
  const auto other_run = [&](backup_dispatch::BackupRunOptions options) {
    other_outcome.emplace(
        backup_dispatch::run_backup(other.bundle.connection, other.root(), *other_folder, options));
  };

  backup_dispatch::BackupRunOptions options{.clock = &paused_clock, .lease_look_every = 1ms};
  options.after_uploads = [&](std::string_view) {
    // Two hours pass for everything at the destination: the paused run's files are as old as
    // its lease.
    test::run("find " + shell_quote(dest.string()) + " -type f -exec touch -d '2 hours ago' {} +");
    if (row.meanwhile == Meanwhile::OtherRunFinished) other_run({});
    if (row.meanwhile == Meanwhile::OtherRunHoldsIt) {
      backup_dispatch::BackupRunOptions held;
      held.after_uploads = [&](std::string_view) {
        other_holds.raise();
        ASSERT_TRUE(other_may_finish.wait());
      };
      other_thread = std::thread(other_run, held);
      ASSERT_TRUE(other_holds.wait());
    }
    paused_clock.set(real_now);  // the laptop wakes
  };
  auto paused = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport, options);
  other_may_finish.raise();
  if (other_thread.joinable()) other_thread.join();

  if (row.paused_run_answers_ok) {
    ASSERT_TRUE(paused) << paused.error().message();
    made_from[paused->generation_id] = paused_picture;
  } else {
    ASSERT_FALSE(paused);
    // The other run that finished gave the lease back; one still at work holds it.
    EXPECT_EQ(paused.error().message(),
              row.meanwhile == Meanwhile::OtherRunFinished ? kLeaseGoneText : kLeaseTakenText);
  }
  if (row.meanwhile != Meanwhile::NobodyCame) {
    ASSERT_TRUE(other_outcome && *other_outcome) << (other_outcome ? (*other_outcome).error().message() : "");
    // The other run's reclaim found the paused run's files unreferenced and old enough.
    EXPECT_GT((**other_outcome).reclaimed, 0u);
    made_from[(**other_outcome).generation_id] = picture_of(other.root());
  }

  // Backing up again is safe.
  auto again = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
  ASSERT_TRUE(again) << again.error().message();
  made_from[again->generation_id] = picture_of(nb->root());

  expect_only_ok_generations_restore(made_from);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PausedRun,
    ::testing::Values(Row{"AnotherRunFinishedMeanwhile", Meanwhile::OtherRunFinished, false},
                      Row{"AnotherRunHoldsTheLeaseOnWaking", Meanwhile::OtherRunHoldsIt, false},
                      Row{"NoOneCame", Meanwhile::NobodyCame, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A run held right after a look at its lease that its record rests on (a laptop suspended at
// that instant, its lease by then past the hour), while another computer takes the lease over,
// backs up, and reclaims: the taker lists the generations, then stops just before its first
// deletion until the held run has finished. Held before its manifest was written, the run must
// find the lease another's once its manifest is there and withdraw; held after that look, its
// manifest was listed by the taker and its generation stands. Every generation that answered ok
// restores to what it was made from.
struct HeldRow {
  const char* name;
  bool held_with_manifest_stored;
  bool held_run_answers_ok;
};

struct HeldAfterLook : LeaseFixture, ::testing::WithParamInterface<HeldRow> {};

TEST_P(HeldAfterLook, AnOkRunHeldItsLeaseWhileItsManifestWasThere) {
  const HeldRow& row = GetParam();
  make_notebook();
  open_destination();
  std::map<std::string, std::string> made_from;
  made_from[back_up()] = picture_of(nb->root());
  nb->blob("sent before the laptop slept " + std::string(50000, 'z'));
  const std::string held_picture = picture_of(nb->root());

  test::Notebook other(dir / "Other.quillstow");
  other.rows(3);
  other.blob("the other computer's own blob");
  auto other_folder = backup::filesystem::open_destination(dest);
  ASSERT_TRUE(other_folder) << other_folder.error().message();
  test::SteeredTransport taker(*other_folder);
  Signal taker_deleting_or_done, held_run_done;
  taker.before_delete = [&](std::string_view key) {
    if (key == ".lease") return;
    taker_deleting_or_done.raise();
    EXPECT_TRUE(held_run_done.wait());
  };
  std::optional<std::expected<backup_dispatch::BackupRunOutcome, FileServiceError>> taken;
  std::thread taker_thread;

  ManualClock held_clock(Clock::system().now() - 2h);
  backup_dispatch::BackupRunOptions options{.clock = &held_clock, .lease_look_every = 1ms};
  options.after_lease_look = [&](bool manifest_stored) {
    if (manifest_stored != row.held_with_manifest_stored) return;
    test::run("find " + shell_quote(dest.string()) + " -type f -exec touch -d '2 hours ago' {} +");
    taker_thread = std::thread([&] {
      taken.emplace(backup_dispatch::run_backup(other.bundle.connection, other.root(), taker));
      taker_deleting_or_done.raise();
    });
    ASSERT_TRUE(taker_deleting_or_done.wait());
  };
  auto held = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport, options);
  held_run_done.raise();
  ASSERT_TRUE(taker_thread.joinable());
  taker_thread.join();

  ASSERT_TRUE(taken && *taken) << (taken ? (*taken).error().message() : "");
  made_from[(**taken).generation_id] = picture_of(other.root());
  if (row.held_run_answers_ok) {
    ASSERT_TRUE(held) << held.error().message();
    made_from[held->generation_id] = held_picture;
  } else {
    ASSERT_FALSE(held) << "the held run answered ok for " << held->generation_id;
    EXPECT_EQ(held.error().message(), kLeaseTakenText);
  }

  auto again = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
  ASSERT_TRUE(again) << again.error().message();
  made_from[again->generation_id] = picture_of(nb->root());
  expect_only_ok_generations_restore(made_from);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldAfterLook,
                         ::testing::Values(HeldRow{"BeforeItsManifest", false, false},
                                           HeldRow{"WithItsManifestStored", true, true}),
                         [](const ::testing::TestParamInfo<HeldRow>& info) {
                           return std::string(info.param.name);
                         });

// One upload that takes over an hour (a large attachment to a slow destination): the keeper
// beside it writes the lease anew every renewal interval, so another computer never finds it
// stale, and the run answers ok.
struct LongUpload : test::RestoreFixture {};

TEST_F(LongUpload, RenewsTheLeaseFromBesideTheUpload) {
  make_notebook();
  nb->blob("the attachment that takes an hour " + std::string(80000, 'h'));
  open_destination();
  ManualClock clock(Clock::system().now());
  test::SteeredTransport steered(*transport);

  std::mutex mutex;
  std::condition_variable renewed;
  std::optional<std::uint64_t> stamp;  // acquired_at of the lease last written
  steered.after_lease_put = [&] {
    auto bytes = test::read_file(dest / ".lease");
    auto lease = records::read_lease(bytes);
    std::lock_guard lock(mutex);
    if (lease) stamp = lease->acquired_at;
    renewed.notify_all();
  };
  std::atomic<bool> held_up = false;
  std::string refusals;
  steered.during_upload = [&](std::string_view key) {
    if (!key.starts_with("blobs/") || held_up.exchange(true)) return;
    // Thirteen renewal intervals pass inside this one upload.
    for (int i = 1; i <= 13; ++i) {
      clock.advance(std::chrono::seconds(backup::kLeaseRenewSecs));
      const auto now = static_cast<std::uint64_t>(clock.unix_seconds());
      std::unique_lock lock(mutex);
      ASSERT_TRUE(renewed.wait_for(lock, 60s, [&] { return stamp == now; }))
          << "no renewal after " << i * backup::kLeaseRenewSecs << " s in one upload";
    }
    // Another computer looking now, more than an hour after the run took the lease.
    auto other = backup::filesystem::open_destination(dest);
    ASSERT_TRUE(other);
    auto r = backup::acquire_lease(*other, "other-computer", clock);
    ASSERT_FALSE(r);
    refusals = std::string(r.error().name());
  };
  backup_dispatch::BackupRunOptions options{.clock = &clock, .lease_look_every = 1ms};
  auto r = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), steered, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(held_up);
  EXPECT_EQ(refusals, "DestinationLeaseHeld");
  auto restored = restore(request(r->generation_id));
  ASSERT_TRUE(restored) << test::outcome_of(restored);
  EXPECT_EQ(picture_of(out / "Back.quillstow"), picture_of(nb->root()));
}

}  // namespace
}  // namespace quillstow
