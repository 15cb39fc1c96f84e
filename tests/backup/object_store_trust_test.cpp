// What the object store's HTTPS client trusts: libcurl's own certificate authorities and the one
// extra file an agent may name, read once and shared by every connection of the agent.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <memory>
#include <string>

#include "backup/transport/object_store_http.hpp"
#include "object_store_fixture.hpp"

namespace quillstow::backup::transport {
namespace {

using namespace std::chrono_literals;
using test::shell_quote;

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate first_certificate(const std::string& file) {
  Certificate cert(nullptr, X509_free);
  if (std::FILE* f = std::fopen(file.c_str(), "r")) {
    cert.reset(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
  }
  return cert;
}

// Whether `cert` verifies against `store` as a connection's chain would (the time aside: a root of
// the system's list may have lapsed).
bool verifies(x509_store_st* store, X509* cert) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1) return false;
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()), X509_V_FLAG_NO_CHECK_TIME);
  return X509_verify_cert(ctx.get()) == 1;
}

std::string libcurl_ca_file() {
  const char* file = nullptr;
  CURL* curl = curl_easy_init();
  curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
  std::string copy = file ? file : "";
  curl_easy_cleanup(curl);
  return copy;
}

TEST(TrustStore, LibcurlsAuthoritiesAndTheExtraFile) {
  test::TempDir dir;
  const test::StandInCert stand_in = test::make_stand_in_cert(dir.path());
  const std::string ca_file = libcurl_ca_file();
  ASSERT_FALSE(ca_file.empty()) << "this libcurl names no CA file of its own";
  const Certificate root = first_certificate(ca_file);
  const Certificate own = first_certificate(stand_in.cert.string());
  ASSERT_TRUE(root && own);

  const TrustStore system = trust_store({});
  ASSERT_TRUE(system);
  EXPECT_TRUE(verifies(system.get(), root.get()));
  EXPECT_FALSE(verifies(system.get(), own.get()));

  const TrustStore with_extra = trust_store({stand_in.cert.string(), {}});
  ASSERT_TRUE(with_extra);
  EXPECT_TRUE(verifies(with_extra.get(), root.get()));
  EXPECT_TRUE(verifies(with_extra.get(), own.get()));

  EXPECT_FALSE(trust_store({(dir.path() / "missing.pem").string(), {}}));
}

// Every answer of the server closes its connection: each request below is a handshake of its own
// against the agent's one store.
TEST(TrustStore, EveryConnectionOfAnAgentVerifiesTheServer) {
  test::TempDir dir;
  const test::StandInCert stand_in = test::make_stand_in_cert(dir.path());
  test::write_file(dir.path() / "script.json", R"([{"status": 200, "body": "hello"}])");
  const auto server_py = test::source_dir() / "tests/support/object_store/fault_server.py";
  test::ChildServer server("python3 " + shell_quote(server_py.string()) + " " +
                           shell_quote(stand_in.cert.string()) + " " + shell_quote(stand_in.key.string()) +
                           " " + shell_quote((dir.path() / "script.json").string()) + " " +
                           shell_quote((dir.path() / "log.jsonl").string()) + " secret");
  ASSERT_NE(server.port(), 0);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const HttpRequest get{HttpMethod::Get, "https://" + host + "/b/k", host, {}};

  auto trusting = http_agent({stand_in.cert.string(), {}});
  for (int i = 0; i < 3; ++i) {
    auto answer = send(*trusting, get, 30s);
    ASSERT_TRUE(answer) << "request " << i << ": " << answer.error().detail;
    EXPECT_EQ(answer->response.status, 200);
    EXPECT_EQ(answer->response.body, "hello");
  }

  auto plain = http_agent();
  auto refused = send(*plain, get, 30s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TransportFailureKind::Connection);
  EXPECT_EQ(refused.error().detail, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
  EXPECT_EQ(test::log_lines(dir.path() / "log.jsonl").size(), 3u);
}

}  // namespace
}  // namespace quillstow::backup::transport
