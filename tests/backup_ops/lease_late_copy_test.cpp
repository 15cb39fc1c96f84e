// A write of a run's lease that a gateway answered 503 and still delivered later, after the run
// ended (its rewrite of the lease, or its release's delete): at the object-store stand-in and at
// the stand-in paired host, both through a fault proxy that holds the request until the test lets
// it land. Where the destination keeps "If-Match" the late copy changes nothing; at an older host
// that ignores it, a late rewrite names the ended run, which this program takes over at once, and
// a late delete can only fail the run whose lease it took, which says so. Either way every later
// backup and restore, of this program (its own app data) and of another computer (a second app
// data folder), goes on; each restore is judged by the sqlite3 shell and every file's SHA-256.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "backup/transport/host_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"
#include "forwarding_transport.hpp"
#include "host_stand_in.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {
namespace late_copy {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::shell_quote;

// Every file's digest and the database's rows as the sqlite3 shell dumps them.
std::string bundle_picture(const fs::path& root) {
  return test::bundle_files(root) + test::sorted_dump(root / "notebook.db");
}

enum class Where { Store, Host, OlderHost };
enum class Late { Rewrite, Release };

struct Row {
  const char* name;
  Where where;
  Late late;
  const char* bucket;
  const char* landed;       // the status the late copy was answered when it landed
  bool later_run_survives;  // the run whose lease a late delete meets answers ok
};

class LateCopy : public test::S3rverSuite, public ::testing::WithParamInterface<Row> {
 protected:
  static void SetUpTestSuite() { start("late-rewrite late-release"); }
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
};

// Passes every call on; at the run's first upload, runs `at_upload` once (the test lets the held
// request land there, while the run holds its lease).
class UploadHook : public test::ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  std::function<void()> at_upload;
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    if (at_upload && !fired_.exchange(true)) at_upload();
    return ForwardingTransport::put_content_object(key, source, length, check);
  }

 private:
  std::atomic<bool> fired_ = false;
};

// The status of the late copy once the proxy logged it landed, or "" when it did not within the
// guard time.
std::string late_answer(const fs::path& log) {
  for (auto give_up = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < give_up;) {
    for (const std::string& line : test::log_lines(log)) {
      if (line.find("\"action\": \"late\"") == std::string::npos) continue;
      const auto at = line.find("\"answer\": \"HTTP/1.1 ");
      return at == std::string::npos ? "(no answer)" : line.substr(at + 20, 3);
    }
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

TEST_P(LateCopy, NeverBlocksThisProgramAndLetsTheOthersIn) {
  const Row& row = GetParam();
  const bool store = row.where == Where::Store;
  const fs::path release = dir / "release", log = dir / "proxy.jsonl", rules = dir / "rules.json";
  const std::string method = store ? (row.late == Late::Rewrite ? "PUT" : "DELETE") : "POST";
  const std::string route = store ? "" : (row.late == Late::Rewrite ? "/object/put/" : "/object/delete/");
  test::write_file(rules, R"([{"method": ")" + method +
                              R"(", "target_suffix": "/.lease", "target_contains": ")" + route + R"(", )" +
                              (row.late == Late::Rewrite ? R"("without_header": "if-none-match", )" : "") +
                              R"("times": 1, "late_until": ")" + release.string() + "\"}]");

  // The stand-in behind the proxy, which presents the stand-in's own certificate.
  std::optional<test::HostCert> host_cert;
  std::unique_ptr<test::StandInHost> host;
  if (!store) {
    host_cert = test::make_host_cert(dir.path(), "host");
    host = std::make_unique<test::StandInHost>(
        *host_cert, R"({"secret": ")" + test::kHostSecretHex + R"(", "rules": [], "ignores_if_match": )" +
                        (row.where == Where::OlderHost ? "true" : "false") + "}");
  }
  const fs::path cert = store ? s3_->cert.cert : host_cert->cert,
                 key = store ? s3_->cert.key : host_cert->key;
  test::ChildServer proxy("python3 " +
                          shell_quote((test::source_dir() / "tests/support/fault_proxy.py").string()) + " " +
                          shell_quote(cert.string()) + " " + shell_quote(key.string()) + " " +
                          std::to_string(store ? s3_->server.port() : host->port()) + " " +
                          shell_quote(rules.string()) + " " + shell_quote(log.string()));
  ASSERT_NE(proxy.port(), 0);
  test::SkippingTimer timer;
  // Only the run whose request lands late goes through the proxy; the rest reach the stand-in
  // directly.
  const auto open = [&](bool through_proxy = false) -> std::unique_ptr<backup::BackupTransport> {
    const int port = through_proxy ? proxy.port() : store ? s3_->server.port() : host->port();
    if (store)
      return test::stand_in_transport(s3_->cert, port, row.bucket, records::Addressing::Path, "S3RVER",
                                      "S3RVER", "us-east-1", {.timer = &timer});
    auto pinned = backup::host_transport::shared_tls_config_pinned(
                      backup::host_pairing::parse_fingerprint(host_cert->pin_hex).value())
                      .value();
    return backup::host_transport::new_transport("dest-1", "127.0.0.1:" + std::to_string(port),
                                                 test::host_secret_bytes(), pinned, timer)
        .value();
  };

  test::Notebook nb(dir / "Late.quillstow");
  nb.rows(4);
  nb.blob("late " + std::string(20000, 'l'));
  const fs::path app = dir / "data", app_b = dir / "data-b";
  std::optional<test::ComputerRecords> computer;
  const auto back_up = [&](const fs::path& data, backup::BackupTransport* through = nullptr,
                           bool through_proxy = false) -> std::string {
    computer.reset();
    computer.emplace(data);
    std::unique_ptr<backup::BackupTransport> t;
    if (!through) {
      t = open(through_proxy);
      through = t.get();
    }
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *through,
                                         backup_dispatch::BackupRunOptions{.lease_settle = 0ms});
    if (!r) return std::string(backup_dispatch::run_failure_step(r.error())) + " " + r.error().message();
    return "ok " + r->generation_id;
  };
  int restored = 0;
  const auto restore_latest = [&](const fs::path& data, const std::string& generation) -> std::string {
    computer.reset();
    computer.emplace(data);
    auto t = open();
    const fs::path out = dir / ("out-" + std::to_string(++restored));
    fs::create_directories(out);
    const command_dto::RestoreRequest request{
        command_dto::DestinationRef{command_dto::destination_ref::Path{out.string()}}, generation,
        out.string(), "Restored"};
    RestoreHooks hooks;
    hooks.lease_pause = [](std::chrono::milliseconds) {};
    auto r = backup_dispatch::restore_opened(*t, request, *destination::parse_generation_id(generation), out,
                                             "Restored", hooks, data);
    if (!r) return std::string(backup_step_word(r.error().step)) + " " + r.error().message;
    const std::string got = bundle_picture(out / "Restored.quillstow"), want = bundle_picture(nb.root());
    return got == want ? "ok" : "restored other than backed up:\n" + got + "\nwanted:\n" + want;
  };

  // The run whose request lands late.
  const std::string first = back_up(app, nullptr, true);
  ASSERT_TRUE(first.starts_with("ok")) << first;
  std::string latest = first.substr(3);

  if (row.late == Late::Rewrite) {
    // The rewrite lands now, after the run ended and gave its lease back.
    test::write_file(release, "");
    EXPECT_EQ(late_answer(log), row.landed);
  } else {
    // The release's delete lands while the next run holds its lease.
    std::string landed;
    auto t = open();
    UploadHook hooked(*t);
    hooked.at_upload = [&] {
      test::write_file(release, "");
      landed = late_answer(log);
    };
    nb.rows(2);
    nb.blob("while the delete is on its way");
    const std::string next = back_up(app, &hooked);
    EXPECT_EQ(landed, row.landed);
    if (row.later_run_survives) {
      EXPECT_TRUE(next.starts_with("ok")) << next;
      if (next.starts_with("ok")) latest = next.substr(3);
    } else {
      // Its lease gone under it: it recorded nothing and says so.
      EXPECT_NE(next.find(backup::kLeaseGoneReason), std::string::npos) << next;
    }
  }

  // This program, then another computer: both back up and restore at once.
  nb.rows(1);
  const std::string again = back_up(app);
  ASSERT_TRUE(again.starts_with("ok")) << again;
  const std::string other = back_up(app_b);
  ASSERT_TRUE(other.starts_with("ok")) << other;
  latest = other.substr(3);
  EXPECT_EQ(restore_latest(app, latest), "ok");
  EXPECT_EQ(restore_latest(app_b, latest), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LateCopy,
    ::testing::Values(Row{"StoreRewrite", Where::Store, Late::Rewrite, "late-rewrite", "412", true},
                      Row{"StoreRelease", Where::Store, Late::Release, "late-release", "412", true},
                      Row{"HostRewrite", Where::Host, Late::Rewrite, "", "412", true},
                      Row{"HostRelease", Where::Host, Late::Release, "", "412", true},
                      Row{"OlderHostRewrite", Where::OlderHost, Late::Rewrite, "", "200", true},
                      Row{"OlderHostRelease", Where::OlderHost, Late::Release, "", "200", false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace late_copy
}  // namespace
}  // namespace quillstow
