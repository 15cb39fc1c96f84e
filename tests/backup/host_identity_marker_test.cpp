// Opening a paired host's identity against the stand-in host, whose own request log is the
// judge of what was asked and under which run: found, written, another writer's adopted, lost
// after writing, and the address refused before anything is sent. Also the one run id of an
// operation over the host.
#include "backup/engine/host_identity_marker.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>

#include "audit/capture.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/format/destination_marker.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/transport/lease_ops.hpp"
#include "paired_host.hpp"

namespace quillstow::backup::engine {
namespace {

namespace fs = std::filesystem;
using Kind = IdentityMarkerOutcome::Kind;

const std::string kSecretHex = "00112233445566778899aabbccddeeff0123";
const std::string kMarker(DestinationMarker::kKey);
const std::string kGetPath = "/backup/object/get/" + kMarker;

std::vector<std::uint8_t> secret() {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < kSecretHex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(kSecretHex.substr(i, 2), nullptr, 16)));
  return out;
}
std::string config(const std::string& rules = "[]") {
  return R"({"secret": ")" + kSecretHex + R"(", "rules": )" + rules + "}";
}
// A rule for the marker's read-back (the second GET of it) answering `status` with `body`.
std::string read_back_rule(int status, const std::string& body) {
  std::string escaped;
  for (char c : body) {
    if (c == '\n')
      escaped += "\\n";
    else
      escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  }
  return R"([{"method": "GET", "path": ")" + kGetPath +
         R"(", "after": 1, "times": 1, "answer": {"status": )" + std::to_string(status) + R"(, "body": ")" +
         escaped + R"("}}])";
}

class HostIdentityMarkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    cert_ = test::make_host_cert(dir_->path(), "host");
    pinned_ = host_transport::shared_tls_config_pinned(host_pairing::parse_fingerprint(cert_.pin_hex).value())
                  .value();
  }
  static void TearDownTestSuite() { delete dir_; }

  // "<method> <path>" of every request the host saw, after checking each was signed and ran
  // under `run`.
  static std::vector<std::string> seen(const test::StandInHost& host, const std::string& run) {
    std::vector<std::string> out;
    for (const auto& r : host.requests()) {
      EXPECT_TRUE(r.signature_ok) << r.path;
      EXPECT_EQ(r.run, run) << r.path;
      out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  static std::string on_host(const test::StandInHost& host) {
    auto marker = DestinationMarker::read_strict(test::read_file(host.object_file(kMarker)));
    EXPECT_TRUE(marker);
    return marker ? marker->destination_id : "";
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::HostCert cert_;
  static inline std::shared_ptr<const TlsClientConfig> pinned_;
};

TEST_F(HostIdentityMarkerTest, AHostWithAMarkerIsReadOnce) {
  test::StandInHost host(cert_, config());
  fs::create_directories(host.store() / "objects");
  const std::string held = "0190cccc-0000-7000-8000-000000000003";
  test::write_file(host.object_file(kMarker), DestinationMarker::write(held));
  auto opened = ensure_identity_marker(host.address(), secret(), pinned_, "backup-1-1");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->marker, (IdentityMarker{held, {Kind::Existing, {}}}));
  EXPECT_EQ(opened->transport->destination_id(), held);
  EXPECT_EQ(opened->transport->run_binding()->current_run(), std::nullopt);
  EXPECT_EQ(seen(host, "backup-1-1"), (std::vector<std::string>{"GET " + kGetPath}));
}

TEST_F(HostIdentityMarkerTest, AHostWithoutOneGetsOneWrittenAndReadBack) {
  test::StandInHost host(cert_, config());
  auto opened = ensure_identity_marker(host.address(), secret(), pinned_, "backup-1-2");
  ASSERT_TRUE(opened) << opened.error().message();
  const std::string id = on_host(host);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(opened->marker, (IdentityMarker{id, {Kind::Written, {}}}));
  EXPECT_EQ(opened->transport->destination_id(), id);
  EXPECT_EQ(opened->transport->run_binding()->current_run(), std::nullopt);
  EXPECT_EQ(
      seen(host, "backup-1-2"),
      (std::vector<std::string>{"GET " + kGetPath, "POST /backup/object/put/" + kMarker, "GET " + kGetPath}));
  EXPECT_EQ(host.requests()[1].content_type, "application/octet-stream");
}

TEST_F(HostIdentityMarkerTest, AnotherWritersMarkerReadBackIsAdopted) {
  const std::string theirs = "0190dddd-0000-7000-8000-000000000004";
  test::StandInHost host(cert_, config(read_back_rule(200, DestinationMarker::write(theirs))));
  auto opened = ensure_identity_marker(host.address(), secret(), pinned_, "backup-1-3");
  ASSERT_TRUE(opened) << opened.error().message();
  const std::string ours = on_host(host);  // what this call wrote; the rule answered the read-back
  EXPECT_NE(ours, theirs);
  EXPECT_EQ(opened->marker, (IdentityMarker{theirs, {Kind::Adopted, ours}}));
  EXPECT_EQ(opened->transport->destination_id(), theirs);
  EXPECT_EQ(opened->transport->run_binding()->current_run(), std::nullopt);
  EXPECT_EQ(seen(host, "backup-1-3").size(), 3u);
}

TEST_F(HostIdentityMarkerTest, Refusals) {
  // The write is accepted and the read-back finds nothing.
  {
    test::StandInHost host(cert_, config(read_back_rule(404, R"({"code": "object_missing"})")));
    auto opened = ensure_identity_marker(host.address(), secret(), pinned_, "backup-1-4");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "backup destination marker is unreadable: the identity marker was written and could not be "
              "read back");
    EXPECT_EQ(seen(host, "backup-1-4").size(), 3u);
  }
  // A marker without an id, found or read back, in the host reader's words.
  {
    test::StandInHost host(cert_, config(read_back_rule(200, DestinationMarker::write(""))));
    auto opened = ensure_identity_marker(host.address(), secret(), pinned_, "backup-1-5");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "backup destination marker is unreadable: the marker carries an empty destination id");
  }
  // An address refused before anything is built or sent; the secret does not stay behind.
  for (const auto& [address, reason] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:9", "endpoint_insecure"}, {"127.0.0.1:9/x", "endpoint_invalid"}}) {
    std::vector<std::uint8_t> s = secret();
    auto opened = ensure_identity_marker(address, std::move(s), pinned_, "backup-1-6");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "backup destination is unavailable: " + reason);
  }
}

// A host answering the few bytes of the identity marker with a body of 1 GiB is refused as soon
// as it declares that length: the body is not read, and no more memory is taken for it.
TEST_F(HostIdentityMarkerTest, AFloodInPlaceOfTheMarkerIsRefusedBeforeItArrives) {
  test::StandInHost host(cert_,
                         config(R"([{"method": "GET", "path": ")" + kGetPath +
                                R"(", "answer": {"status": 200, "body": "{", "body_bytes": 1073741824}}])"));
  const auto peak_rss = [] {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<std::uint64_t>(use.ru_maxrss) * 1024;
  };
  const std::uint64_t before = peak_rss();
  auto opened = ensure_identity_marker(host.address(), secret(), pinned_, "backup-1-7");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "backup destination marker is unreadable: the identity marker is larger than 1048576 bytes");
  EXPECT_LT(peak_rss() - before, 64ull << 20);
  EXPECT_EQ(seen(host, "backup-1-7"), (std::vector<std::string>{"GET " + kGetPath}));
}

TEST_F(HostIdentityMarkerTest, EveryRequestOfAnOperationCarriesItsOneRunId) {
  test::StandInHost host(cert_, config());
  auto opened = ensure_identity_marker(host.address(), secret(), pinned_, "list-9-1");
  ASSERT_TRUE(opened) << opened.error().message();
  auto& t = *opened->transport;
  host.clear_log();
  t.run_binding()->bind_run("backup-9-2");  // as the opener's connector hands it over
  audit::CapturingSubscriber capture;
  std::string lease_body;
  {
    const RunScope run = RunScope::adopt_or_bind(t, "backup-9-3");
    ASSERT_TRUE(t.list_objects(""));
    ASSERT_TRUE(acquire_lease(t, run.run_id()));
    lease_body = test::read_file(host.object_file(".lease"));
    release_lease(t, run.run_id());
  }
  auto lease = json::parse(lease_body);
  ASSERT_TRUE(lease && lease->find("run_id"));
  EXPECT_EQ(lease->find("run_id")->as_string(), "backup-9-2");
  std::set<std::string> headers, events;
  for (const auto& r : host.requests()) headers.insert(r.run.value_or("(none)"));
  for (const auto& e : capture.events())
    if (auto op = e.field("op"); op && op->starts_with("backup_transport_"))
      events.insert(*e.field("run_id"));
  EXPECT_EQ(headers, (std::set<std::string>{"backup-9-2"}));
  EXPECT_EQ(events, (std::set<std::string>{"backup-9-2"}));
  EXPECT_GE(host.requests().size(), 4u);
  EXPECT_EQ(t.run_binding()->current_run(), std::nullopt);

  // Unbound, nothing reaches the host and nothing is recorded.
  const std::size_t sent = host.requests().size();
  audit::CapturingSubscriber after;
  auto refused = t.list_objects("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "backup destination is unavailable: no backup run is bound to this destination");
  EXPECT_TRUE(after.events().empty());
  EXPECT_EQ(host.requests().size(), sent);
}

}  // namespace
}  // namespace quillstow::backup::engine
