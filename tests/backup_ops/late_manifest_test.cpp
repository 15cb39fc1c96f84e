// A backup run to the object-store stand-in whose manifest uploads a fault proxy holds past the
// run's attempt limit and lets through only later, once the run has answered: every attempt of
// the draft held (the run fails before its gate), only the first (its retry lands and the run
// goes on), or every attempt of the final manifest, written after the gate passed (the run fails
// and withdraws its generation). Whatever lands late, the destination lists only generations
// that answered ok, each verifies, the generation listing names no odd object and the
// destination's verify finds nothing unreadable.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "backup/engine/generations.hpp"
#include "backup/engine/verify.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "object_store_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::Addressing;
using test::shell_quote;

// An attempt limit short enough for a held request to be given up on quickly, long enough for
// every other request through the proxy on a loaded machine; two attempts.
backup::RetryPolicy quick_policy() {
  backup::RetryPolicy policy = backup::object_store_policy();
  policy.per_attempt_timeout = 5s;
  policy.overall_deadline = 30s;
  policy.max_attempts = 2;
  return policy;
}

struct LateRow {
  const char* name;
  const char* bucket;
  const char* held_rule;  // which uploads the proxy holds, as its rule's members
  int held;               // such uploads held, from the first
  bool run_answers_ok;
};

class LateManifest : public test::S3rverSuite, public ::testing::WithParamInterface<LateRow> {
 protected:
  static void SetUpTestSuite() { start("late-every late-first late-final"); }
  test::TempDir work_;
  test::ScratchTmpdir tmp_;
};

// The number of log lines of requests the proxy held and has passed on, once it is `count`;
// false when that did not come within the guard time.
bool held_ones_landed(const fs::path& log, std::size_t count) {
  for (auto give_up = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < give_up;) {
    std::size_t landed = 0;
    for (const std::string& line : test::log_lines(log))
      if (line.find("\"action\": \"hold\"") != std::string::npos) ++landed;
    if (landed == count) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_P(LateManifest, ListsOnlyGenerationsThatAnsweredOk) {
  const LateRow& row = GetParam();
  auto direct = test::stand_in_transport(s3_->cert, s3_->server.port(), row.bucket, Addressing::Path);
  ASSERT_TRUE(direct);
  test::Notebook nb(work_.path() / "Late.quillstow");
  nb.rows(5);
  nb.blob("a blob " + std::string(20000, 'b'));
  std::set<std::string> answered_ok;
  auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *direct);
  ASSERT_TRUE(first) << first.error().message();
  answered_ok.insert(first->generation_id);

  const fs::path release = work_.path() / "release", log = work_.path() / "proxy.jsonl";
  const fs::path rules = work_.path() / "rules.json";
  test::write_file(rules, R"([{"method": "PUT", )" + std::string(row.held_rule) + R"(, "times": )" +
                              std::to_string(row.held) + R"(, "hold_until": )" + "\"" + release.string() +
                              "\"}]");
  test::ChildServer proxy("python3 " +
                          shell_quote((test::source_dir() / "tests/support/fault_proxy.py").string()) + " " +
                          shell_quote(s3_->cert.cert.string()) + " " + shell_quote(s3_->cert.key.string()) +
                          " " + std::to_string(s3_->server.port()) + " " + shell_quote(rules.string()) + " " +
                          shell_quote(log.string()));
  ASSERT_NE(proxy.port(), 0);
  test::SkippingTimer timer;
  auto held = test::stand_in_transport(s3_->cert, proxy.port(), row.bucket, Addressing::Path, "S3RVER",
                                       "S3RVER", "us-east-1", {.timer = &timer, .policy = quick_policy()});
  ASSERT_TRUE(held);
  held->run_binding()->bind_run("run-2");

  nb.blob("sent by the run whose manifest is held");
  nb.rows(2);
  auto second = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *held,
                                            backup_dispatch::BackupRunOptions{.lease_settle = 0ms});
  EXPECT_EQ(second.has_value(), row.run_answers_ok) << (second ? "" : second.error().message());
  if (second) answered_ok.insert(second->generation_id);

  // The held uploads land now, after the run answered.
  test::write_file(release, "");
  ASSERT_TRUE(held_ones_landed(log, static_cast<std::size_t>(row.held)));

  direct->run_binding()->bind_run("look");
  auto listing = backup::engine::list_generations(*direct);
  ASSERT_TRUE(listing) << listing.error().message();
  std::set<std::string> listed;
  for (const auto& [id, manifest] : listing->manifests) {
    ASSERT_TRUE(id);
    listed.insert(*id);
    auto verified = backup::engine::verify_generation(*direct, id, NamingContext::plain());
    EXPECT_TRUE(verified) << *id << ": " << verified.error().message();
  }
  EXPECT_EQ(listed, answered_ok);
  EXPECT_TRUE(listing->unreadable.empty());
  auto odd = backup_dispatch::odd_objects(*direct, *listing);
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_TRUE(odd->empty()) << (*odd)[0];
  auto report = backup::engine::verify_with_events(*direct, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->unreadable.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LateManifest,
    ::testing::Values(
        LateRow{"EveryAttemptHeld", "late-every", R"("target_suffix": "/manifest.draft.json")", 2, false},
        LateRow{"FirstAttemptHeld", "late-first", R"("target_suffix": "/manifest.draft.json")", 1, true},
        LateRow{"FinalEveryAttemptHeld", "late-final", R"("target_suffix": "/manifest.json")", 2, false}),
    [](const ::testing::TestParamInfo<LateRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillstow
