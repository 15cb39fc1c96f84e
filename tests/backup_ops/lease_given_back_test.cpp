// A run that wrote its lease and then fails treats that lease as its own. Reads of ".lease" fail
// right after the create (the read-back), for a moment or past every try of the release: the
// run fails, and its lease is either gone or left with the run's record saying it is over, so
// that this program's next backup takes it over at once; then another computer (a second app
// data folder) backs up too. At the folder, whose failing reads end by the test's own clock that
// the release's pauses move, and at the stand-in paired host, whose reads answer 503 a counted
// number of times. And a run whose lease something else deleted or replaced says what it found.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "backup/engine/generations.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup/transport/run_journal.hpp"
#include "file_errors/backup_errors.hpp"
#include "host_stand_in.hpp"
#include "json/records.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"
#include "restore_fixture.hpp"
#include "steered_transport.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::shell_quote;

// Every file's digest and the database's rows as the sqlite3 shell dumps them.
std::string bundle_picture(const fs::path& root) {
  return test::bundle_files(root) +
         test::run("sqlite3 " + shell_quote((root / "notebook.db").string()) + " .dump | LC_ALL=C sort").out;
}

const std::string kUnreadBack =
    "backup destination is unavailable: the lease could not be read back after this run wrote it "
    "(host_not_a_destination); nothing else was written, and backing up again is safe";

// The run id the lease at the folder names, or "" when there is none.
std::string lease_run(const fs::path& dest) {
  if (!fs::exists(dest / ".lease")) return "";
  auto lease = records::read_lease(test::read_file(dest / ".lease"));
  return lease ? lease->run_id : "(no lease)";
}

struct Moment {
  const char* name;
  std::chrono::milliseconds reads_fail_for;  // from the read-back on, by the release's pauses
  bool lease_left;                           // the release could not take it away
};

struct GivenBack : test::RestoreFixture, ::testing::WithParamInterface<Moment> {
  fs::path app_b = dir / "data-b";
};

TEST_P(GivenBack, AtTheFolderNothingBlocksAfterAFailedReadBack) {
  const Moment& row = GetParam();
  make_notebook();
  open_destination();
  std::optional<test::ComputerRecords> computer;
  computer.emplace(app);

  test::SteeredTransport steered(*transport);
  std::chrono::milliseconds paused{0};
  int reads = 0;
  bool healed = false;
  steered.fail_lease_read = [&]() -> std::optional<FileServiceError> {
    // The first read finds no lease; every read from the one after the create fails until the
    // release has paused long enough.
    if (++reads == 1 || healed || paused >= row.reads_fail_for) return std::nullopt;
    return fse::DestinationUnavailable{"host_not_a_destination"};
  };
  std::vector<std::chrono::milliseconds> pauses;
  backup_dispatch::BackupRunOptions options;
  options.lease_pause = [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    paused += d;
  };
  auto failed = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), steered, options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), kUnreadBack);
  // The release tried again, a while apart, not back to back.
  ASSERT_FALSE(pauses.empty());
  for (auto d : pauses) EXPECT_GE(d, 500ms);
  healed = true;

  std::map<std::string, std::string> made_from;
  if (row.lease_left) {
    ASSERT_NE(lease_run(dest), "");
    // This program's next backup takes the lease over at once and lets it go.
    auto again = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
    ASSERT_TRUE(again) << again.error().message();
    made_from[again->generation_id] = bundle_picture(nb->root());
  }
  EXPECT_EQ(lease_run(dest), "");

  // Another computer backs up too.
  computer.reset();
  computer.emplace(app_b);
  nb->rows(2);
  auto other = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
  ASSERT_TRUE(other) << other.error().message();
  made_from[other->generation_id] = bundle_picture(nb->root());
  computer.reset();
  computer.emplace(app);
  nb->rows(1);
  auto mine = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
  ASSERT_TRUE(mine) << mine.error().message();
  made_from[mine->generation_id] = bundle_picture(nb->root());

  int n = 0;
  for (const auto& [id, picture] : made_from) {
    const std::string name = "Back-" + std::to_string(++n);
    auto r = restore(request(id, name));
    ASSERT_TRUE(r) << test::outcome_of(r);
    EXPECT_EQ(bundle_picture(out / (name + ".quillstow")), picture) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, GivenBack,
                         ::testing::Values(Moment{"ReadsFailForAMoment", 1000ms, false},
                                           Moment{"ReadsFailPastEveryTry", 60000ms, true}),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                           return std::string(info.param.name);
                         });

// The same at the stand-in paired host: its reads of ".lease" answer 503 for the read-back only,
// or for the read-back and every try of the release (each read is three attempts).
struct HostRow {
  const char* name;
  int busy_answers;
  bool lease_left;
};

struct GivenBackAtTheHost : ::testing::TestWithParam<HostRow> {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host{cert, test::plain_host_config()};
  test::SkippingTimer timer;

  std::unique_ptr<backup::host_transport::HostTransport> transport() {
    auto pinned = backup::host_transport::shared_tls_config_pinned(
                      backup::host_pairing::parse_fingerprint(cert.pin_hex).value())
                      .value();
    auto t = backup::host_transport::new_transport("dest-1", host.address(), test::host_secret_bytes(),
                                                   pinned, timer);
    EXPECT_TRUE(t) << t.error().message();
    return t ? std::move(*t) : nullptr;
  }
  std::string lease_run() {
    const fs::path file = host.object_file(".lease");
    if (!fs::exists(file)) return "";
    auto lease = records::read_lease(test::read_file(file));
    return lease ? lease->run_id : "(no lease)";
  }
};

TEST_P(GivenBackAtTheHost, NothingBlocksAfterAFailedReadBack) {
  const HostRow& row = GetParam();
  test::Notebook nb(dir / "Field.quillstow");
  nb.rows(4);
  nb.blob(std::string(30000, 'g'));
  std::optional<test::ComputerRecords> computer;
  computer.emplace(dir / "data");
  host.set_config(
      R"({"secret": ")" + test::kHostSecretHex +
      R"(", "rules": [{"method": "GET", "path": "/backup/object/get/.lease", "after": 1, "times": )" +
      std::to_string(row.busy_answers) + R"(, "answer": {"status": 503, "body": ""}}]})");
  auto t = transport();
  ASSERT_TRUE(t);
  backup_dispatch::BackupRunOptions options;
  options.lease_pause = [](std::chrono::milliseconds) {};
  auto failed = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t, options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), kUnreadBack);
  EXPECT_EQ(lease_run() != "", row.lease_left);

  // This program backs up at once (taking a lease left over), then another computer.
  auto again = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(lease_run(), "");
  computer.reset();
  computer.emplace(dir / "data-b");
  nb.rows(1);
  auto other = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
  ASSERT_TRUE(other) << other.error().message();
}

INSTANTIATE_TEST_SUITE_P(Rows, GivenBackAtTheHost,
                         ::testing::Values(HostRow{"TheReadBackOnly", 3, false},
                                           HostRow{"TheReadBackAndEveryTryOfTheRelease", 15, true}),
                         [](const ::testing::TestParamInfo<HostRow>& info) {
                           return std::string(info.param.name);
                         });

// A run that never paused whose lease something else deleted, or replaced with another run's,
// while its files were on their way: it says what it found, and records nothing.
struct Found {
  const char* name;
  bool another_lease;  // else: none at all
  std::string_view reason;
};

struct LeaseGoneUnderARun : test::RestoreFixture, ::testing::WithParamInterface<Found> {};

TEST_P(LeaseGoneUnderARun, SaysWhatWasFoundInItsPlace) {
  const Found& row = GetParam();
  make_notebook();
  open_destination();
  test::ComputerRecords computer(app);
  const std::string kept = back_up();
  backup_dispatch::BackupRunOptions options;
  options.after_uploads = [&](std::string_view) {
    fs::remove(dest / ".lease");
    if (row.another_lease)
      test::write_file(dest / ".lease", test::lease_of("someone-elses-run", Clock::system().unix_seconds()));
  };
  nb->rows(3);
  auto r = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "backup failed during lease: " + std::string(row.reason));
  EXPECT_EQ(r.error().message().find("paused"), std::string::npos);
  EXPECT_EQ(lease_run(dest), row.another_lease ? "someone-elses-run" : "");

  auto listed = backup::engine::list_generation_summaries(*transport);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().generation_id, GenerationId(kept));
}

INSTANTIATE_TEST_SUITE_P(Rows, LeaseGoneUnderARun,
                         ::testing::Values(Found{"Deleted", false, backup::kLeaseGoneReason},
                                           Found{"AnotherRunsInItsPlace", true, backup::kLeaseTakenReason}),
                         [](const ::testing::TestParamInfo<Found>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quillstow
