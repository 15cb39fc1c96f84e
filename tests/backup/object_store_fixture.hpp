// What the object-store tests share: a certificate for the local stand-ins, a child process
// that reports its port on its first line, and transports pointed at 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup/registry/registry_entry.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "child_server.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// The made-up domain of the stand-ins; every name under it resolves to 127.0.0.1.
inline constexpr std::string_view kStoreDomain = "s3.store.test";

struct StandInCert {
  fs::path cert, key;
};

// A self-signed certificate for 127.0.0.1, the store's domain and every bucket name under it.
inline StandInCert make_stand_in_cert(const fs::path& dir) {
  StandInCert c{dir / "store.pem", dir / "store.key"};
  const std::string domain(kStoreDomain);
  auto r = run("openssl req -x509 -nodes -days 2 -newkey rsa:2048 -subj /CN=" + domain + " -addext " +
               shell_quote("subjectAltName=DNS:" + domain + ",DNS:*." + domain + ",IP:127.0.0.1") +
               " -keyout " + shell_quote(c.key.string()) + " -out " + shell_quote(c.cert.string()) + " 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return c;
}

// Real time plus every sleep, which is skipped: the waits are recorded, not spent.
class SkippingTimer final : public backup::RequestTimer {
 public:
  backup::Duration now() const override { return backup::RequestTimer::real().now() + slept_; }
  void sleep_for(backup::Duration d) override {
    sleeps.push_back(d);
    slept_ += d;
  }
  std::vector<backup::Duration> sleeps;

 private:
  backup::Duration slept_{0};
};

// The lines of a stand-in's request log (one JSON object a request); none when there is no log.
inline std::vector<std::string> log_lines(const fs::path& log) {
  std::vector<std::string> out;
  if (!fs::exists(log)) return out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// s3rver over HTTPS on 127.0.0.1 under a stand-in certificate, serving the buckets named in
// `buckets` (separated by blanks) from a store folder of its own, for one test suite. With
// `request_log`, every request it receives is appended there as a line "METHOD /path?query".
struct S3rverStandIn {
  explicit S3rverStandIn(const std::string& buckets, const fs::path& request_log = {})
      : server((request_log.empty() ? std::string()
                                    : "env QS_S3_REQUEST_LOG=" + shell_quote(request_log.string()) + " ") +
               "node --openssl-legacy-provider " + shell_quote(serve_script().string()) + " " +
               shell_quote(cert.cert.string()) + " " + shell_quote(cert.key.string()) + " " +
               shell_quote((dir.path() / "store").string()) + " store.test " + buckets) {}

  static fs::path serve_script() { return source_dir() / "tests/support/s3rver/serve.js"; }
  // Whether `npm ci` has run in tests/support/s3rver.
  static bool installed() { return fs::exists(serve_script().parent_path() / "node_modules/s3rver"); }
  // A started stand-in, or null when it is not installed (the suite's tests then skip).
  static std::unique_ptr<S3rverStandIn> start(const std::string& buckets) {
    return installed() ? std::make_unique<S3rverStandIn>(buckets) : nullptr;
  }

  TempDir dir;
  StandInCert cert = make_stand_in_cert(dir.path());
  ChildServer server;
};

inline constexpr std::string_view kS3rverMissing =
    "tests/support/s3rver has no node_modules (run scripts/install-deps)";

// A suite whose tests share one s3rver: its SetUpTestSuite calls `start` with its buckets; its
// tests skip when the stand-in is not installed.
class S3rverSuite : public ::testing::Test {
 protected:
  static void start(const std::string& buckets) { s3_ = S3rverStandIn::start(buckets); }
  static void TearDownTestSuite() { s3_.reset(); }
  void SetUp() override {
    if (!s3_) GTEST_SKIP() << kS3rverMissing;
    ASSERT_NE(s3_->server.port(), 0);
  }
  static inline std::unique_ptr<S3rverStandIn> s3_;
};

// The address of `bucket` on the stand-in listening on `port`, path-style, as a saved row holds it.
inline StoredAddress stand_in_address(const std::string& bucket, int port) {
  return StoredAddress{StoredAddress::ObjectStore{bucket, "us-east-1",
                                                  std::string(kStoreDomain) + ":" + std::to_string(port),
                                                  records::Addressing::Path}};
}

// A transport whose HTTPS client trusts the stand-in's certificate and sends every name of
// the store's domain to 127.0.0.1, waiting and signing by `clocks`.
inline std::unique_ptr<backup::transport::ObjectStoreTransport> stand_in_transport(
    const StandInCert& cert, int port, std::string bucket, records::Addressing addressing,
    std::string access_key = "S3RVER", std::string secret = "S3RVER", std::string region = "us-east-1",
    backup::transport::StoreClocks clocks = {}) {
  const std::string domain(kStoreDomain);
  backup::transport::HttpAgentOptions seams{cert.cert.string(), {domain, bucket + "." + domain}};
  auto t = backup::transport::new_transport(
      "dest-1", {bucket, std::move(region), domain + ":" + std::to_string(port), addressing},
      SigningCredential(std::move(access_key), secret), backup::transport::http_agent(std::move(seams)),
      clocks);
  EXPECT_TRUE(t);
  if (!t) return nullptr;
  (*t)->run_binding()->bind_run("run-1");
  return std::move(*t);
}

}  // namespace quillstow::test
