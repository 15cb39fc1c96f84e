// A lease is deleted only after its bytes were read and judged, and only while they are still
// those bytes. A second computer whose reads of ".lease" fail (a store answering 503 past its
// retries) for a while, or for good, beside a live backup run: it fails saying the lease could
// not be read, writes nothing, and never runs beside the holder, whose lease stays byte for byte.
#include "backup/engine/generations.hpp"
#include "backup/engine/verify.hpp"
#include "file_errors/backup_errors.hpp"
#include "op_helpers.hpp"
#include "restore_fixture.hpp"
#include "steered_transport.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// Every file at the destination with its digest: what "nothing was written" compares.
std::string destination_files(const fs::path& root) {
  return test::run("cd " + shell_quote(root.string()) +
                   " && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum")
      .out;
}

// A paired host's answer to a 503 that outlasted the retries.
FileServiceError busy() { return fse::DestinationUnavailable{"host_not_a_destination"}; }

constexpr std::string_view kUnreadable =
    "backup destination is unavailable: the lease could not be read (host_not_a_destination); it is left as "
    "it is and nothing was written";

struct ReadFailures {
  const char* name;
  int failing_reads;  // how many reads of ".lease" fail before they work again; -1: for good
  std::string second_attempt;
};

struct BesideALiveRun : test::RestoreFixture, ::testing::WithParamInterface<ReadFailures> {};

TEST_P(BesideALiveRun, TheHoldersLeaseStaysAndTheSecondRunNeverRuns) {
  const ReadFailures& row = GetParam();
  make_notebook();
  open_destination();
  test::Notebook second(dir / "Second.quillstow");
  second.rows(2);
  second.blob("the second computer's blob");
  auto second_folder = backup::filesystem::open_destination(dest);
  ASSERT_TRUE(second_folder);
  test::SteeredTransport steered(*second_folder);
  int reads = 0;
  steered.fail_lease_read = [&]() -> std::optional<FileServiceError> {
    if (row.failing_reads < 0 || reads++ < row.failing_reads) return busy();
    return std::nullopt;
  };

  std::vector<std::string> attempts;
  backup_dispatch::BackupRunOptions holding;
  holding.after_uploads = [&](std::string_view) {
    // The holder is at work, its files sent, its manifest not yet written.
    const std::string lease = test::read_file(dest / ".lease");
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string before = destination_files(dest);
      auto r = backup_dispatch::run_backup(second.bundle.connection, second.root(), steered);
      ASSERT_FALSE(r) << "ran beside the holder";
      attempts.push_back(std::string(r.error().name()) + ": " + r.error().message());
      EXPECT_EQ(test::read_file(dest / ".lease"), lease);
      EXPECT_EQ(destination_files(dest), before);
    }
    EXPECT_EQ(steered.changes(), std::vector<std::string>{});
  };
  auto held = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport, holding);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0], "DestinationUnavailable: " + std::string(kUnreadable));
  EXPECT_TRUE(attempts[1].starts_with(row.second_attempt)) << attempts[1];
  auto id = destination::parse_generation_id(held->generation_id);
  ASSERT_TRUE(id);
  EXPECT_TRUE(backup::engine::verify_generation(*transport, *id, NamingContext::plain()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BesideALiveRun,
    ::testing::Values(
        ReadFailures{"ReadsFailForAWhile", 1,
                     "DestinationLeaseHeld: another backup is already running against this destination"},
        ReadFailures{"ReadsFailForGood", -1, "DestinationUnavailable: " + std::string(kUnreadable)}),
    [](const ::testing::TestParamInfo<ReadFailures>& info) { return std::string(info.param.name); });

// A lease that may go (stale, or bytes that are no lease) goes only while it is still what was
// judged: a second read that fails leaves it, a lease that arrived meanwhile is judged anew.
struct JudgedLease : test::RestoreFixture {};

TEST_F(JudgedLease, IsDeletedOnlyWhileItIsStillTheBytesJudged) {
  const std::int64_t now = Clock::system().unix_seconds();
  const std::string stale = test::lease_of("gone-run", now - 7200);
  const std::string quicker = test::lease_of("quicker-run", now);
  const struct {
    const char* name;
    std::string stored;
    int failing_read;              // the read of ".lease" (counted from 1) that fails; 0: none
    std::string after_first_read;  // written over ".lease" right after the first read, when set
    std::string outcome;           // "ok" or the error's name and message
    std::string lease_after;       // ".lease" after the run ("" for none)
  } cases[] = {
      {"stale, the read before the delete fails", stale, 2, "",
       "DestinationUnavailable: " + std::string(kUnreadable), stale},
      {"stale, replaced by a fresh lease before the delete", stale, 0, quicker,
       "DestinationLeaseHeld: another backup is already running against this destination (run quicker-run, ",
       quicker},
      {"bytes that are no lease", "{\"run_id\":", 0, "", "ok", ""},
      {"stale, nothing in the way", stale, 0, "", "ok", ""},
  };
  make_notebook();
  open_destination();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dest / ".lease", c.stored);
    test::SteeredTransport steered(*transport);
    int reads = 0;
    steered.fail_lease_read = [&]() -> std::optional<FileServiceError> {
      if (++reads == c.failing_read) return busy();
      return std::nullopt;
    };
    bool replaced = false;
    steered.after_lease_read = [&] {
      if (c.after_first_read.empty() || replaced) return;
      replaced = true;
      test::write_file(dest / ".lease", c.after_first_read);
    };
    auto r = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), steered);
    const std::string outcome =
        r ? std::string("ok") : std::string(r.error().name()) + ": " + r.error().message();
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    EXPECT_EQ(fs::exists(dest / ".lease") ? test::read_file(dest / ".lease") : std::string(), c.lease_after);
    fs::remove(dest / ".lease");
  }
}

}  // namespace
}  // namespace quillstow
