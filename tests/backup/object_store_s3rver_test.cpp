// The object-store transport against s3rver over HTTPS on 127.0.0.1 (signatures checked in
// front of it), path-style and virtual-hosted, with curl's own SigV4 signer and sha256sum as
// independent judges of what was stored and read.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "audit/capture.hpp"
#include "backup/transport/lease_ops.hpp"
#include "base/unique_fd.hpp"
#include "object_store_fixture.hpp"

namespace quillstow::backup::transport {
namespace {

using records::Addressing;
namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

class S3rverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path serve = test::source_dir() / "tests/support/s3rver/serve.js";
    if (!fs::exists(serve.parent_path() / "node_modules/s3rver")) return;
    dir_ = new test::TempDir;
    cert_ = new test::StandInCert(test::make_stand_in_cert(dir_->path()));
    server_ = new test::ChildServer(
        "node --openssl-legacy-provider " + shell_quote(serve.string()) + " " +
        shell_quote(cert_->cert.string()) + " " + shell_quote(cert_->key.string()) + " " +
        shell_quote((dir_->path() / "store").string()) + " store.test path-bucket vbucket");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete cert_;
    delete dir_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "tests/support/s3rver has no node_modules (run scripts/install-deps)";
    ASSERT_NE(server_->port(), 0);
  }

  std::unique_ptr<ObjectStoreTransport> transport(Addressing addressing, std::string secret = "S3RVER") {
    return test::stand_in_transport(*cert_, server_->port(),
                                    addressing == Addressing::Path ? "path-bucket" : "vbucket", addressing,
                                    "S3RVER", std::move(secret));
  }

  // curl signing by itself: the URL of `key` in the bucket of that addressing style.
  std::string curl(Addressing addressing, const std::string& key, const std::string& args) const {
    const std::string port = std::to_string(server_->port());
    const std::string host = addressing == Addressing::Path ? "s3.store.test" : "vbucket.s3.store.test";
    const std::string path = addressing == Addressing::Path ? "/path-bucket/" + key : "/" + key;
    return "curl -sS --fail --cacert " + shell_quote(cert_->cert.string()) + " --resolve " + host + ":" +
           port +
           ":127.0.0.1 --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER -H "
           "x-amz-content-sha256:UNSIGNED-PAYLOAD " +
           args + " " + shell_quote("https://" + host + ":" + port + path);
  }

  static std::string reason(const FileServiceError& e) {
    if (const auto* u = e.get_if<fse::DestinationUnavailable>()) return u->reason;
    if (const auto* m = e.get_if<fse::DestinationObjectMissing>()) return "missing " + m->key;
    return "(another error)";
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::StandInCert* cert_ = nullptr;
  static inline test::ChildServer* server_ = nullptr;
};

TEST_F(S3rverTest, EveryOperationRoundTripsUnderBothAddressingStyles) {
  for (Addressing addressing : {Addressing::Path, Addressing::VirtualHosted}) {
    SCOPED_TRACE(addressing == Addressing::Path ? "path-style" : "virtual-hosted");
    auto t = transport(addressing);
    ASSERT_TRUE(t);
    const std::string key = "generations/a b&c.txt";
    ASSERT_TRUE(t->put_object(key, "hello store"));
    auto got = t->get_object(key);
    ASSERT_TRUE(got) << reason(got.error());
    EXPECT_EQ(*got, "hello store");
    auto head = t->head_object(key);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ(**head, (ObjectMeta{key, 11, std::nullopt}));
    SpanSource source(std::string_view("streamed body"));
    ASSERT_TRUE(t->put_object_from_file("generations/streamed", source, 13));
    StringSink sink;
    auto streamed = t->get_object_to("generations/streamed", sink);
    ASSERT_TRUE(streamed) << reason(streamed.error());
    EXPECT_EQ(*streamed, 13u);
    EXPECT_EQ(sink.bytes(), "streamed body");
    auto listed = t->list_objects("generations/");
    ASSERT_TRUE(listed) << reason(listed.error());
    EXPECT_EQ(*listed,
              (std::vector<ObjectMeta>{{key, 11, std::nullopt}, {"generations/streamed", 13, std::nullopt}}));

    // curl reads what the transport wrote, and writes what it reads.
    auto by_curl = run(curl(addressing, "generations/a%20b%26c.txt", ""));
    EXPECT_EQ(by_curl.exit_code, 0);
    EXPECT_EQ(by_curl.out, "hello store");
    auto put = run(curl(addressing, "from-curl", "-T -"), "written by curl");
    EXPECT_EQ(put.exit_code, 0) << put.out;
    EXPECT_EQ(t->get_object("from-curl").value_or("(failed)"), "written by curl");

    // Missing objects: get and streamed get fail, head is absent, delete succeeds.
    ASSERT_TRUE(t->delete_object(key));
    ASSERT_TRUE(t->delete_object(key));
    auto missing = t->get_object(key);
    ASSERT_FALSE(missing);
    EXPECT_EQ(reason(missing.error()), "missing " + key);
    StringSink none;
    auto missing_stream = t->get_object_to(key, none);
    ASSERT_FALSE(missing_stream);
    EXPECT_EQ(reason(missing_stream.error()), "missing " + key);
    auto absent = t->head_object(key);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    ASSERT_TRUE(t->delete_object("generations/streamed"));
    ASSERT_TRUE(t->delete_object("from-curl"));

    // The run lease works over the store like over any transport.
    ASSERT_TRUE(acquire_lease(*t, "run-1"));
    EXPECT_TRUE(lease_held_by_other(*t, "run-2"));
    EXPECT_FALSE(lease_held_by_other(*t, "run-1"));
    release_lease(*t, "run-1");
    EXPECT_FALSE(t->head_object(std::string(Lease::kKey)).value_or(std::nullopt));
  }
}

TEST_F(S3rverTest, AWrongSecretIsRefusedByTheStore) {
  auto t = transport(Addressing::Path, "not-the-secret");
  auto got = t->get_object("anything");
  ASSERT_FALSE(got);
  EXPECT_EQ(reason(got.error()), "s3_signature_does_not_match");
  auto listed = t->list_objects("");
  ASSERT_FALSE(listed);
  EXPECT_EQ(reason(listed.error()), "s3_signature_does_not_match");
}

TEST_F(S3rverTest, ListingsPageAtAThousandKeys) {
  auto t = transport(Addressing::Path);
  std::vector<ObjectMeta> expected;
  for (int i = 0; i < 1001; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "many/%04d", i);
    ASSERT_TRUE(t->put_object(key, "x"));
    expected.push_back({key, 1, std::nullopt});
  }
  // 1,000 keys fit one page, 1,001 take two; the events show how many requests went out.
  auto count_gets = [&](std::string_view prefix, std::size_t keys) {
    audit::CapturingSubscriber capture;
    auto listed = t->list_objects(prefix);
    EXPECT_TRUE(listed) << reason(listed.error());
    if (listed) {
      EXPECT_EQ(listed->size(), keys);
    }
    std::size_t requests = 0;
    for (const auto& e : capture.events())
      if (e.field("op") == "backup_transport_intent") ++requests;
    return requests;
  };
  ASSERT_TRUE(t->delete_object("many/1000"));
  EXPECT_EQ(count_gets("many/", 1000), 1u);
  ASSERT_TRUE(t->put_object("many/1000", "x"));
  EXPECT_EQ(count_gets("many/", 1001), 2u);
  EXPECT_EQ(*t->list_objects("many/"), expected);
  for (const auto& m : expected) ASSERT_TRUE(t->delete_object(m.key));
}

TEST_F(S3rverTest, SixtyFourMebibytesStreamBothWays) {
  auto t = transport(Addressing::VirtualHosted);
  const fs::path original = dir_->path() / "big.bin";
  const fs::path back = dir_->path() / "big.back";
  ASSERT_EQ(run("head -c 67108864 /dev/urandom > " + shell_quote(original.string())).exit_code, 0);
  auto sum = [](const fs::path& p) {
    return run("sha256sum < " + shell_quote(p.string())).out.substr(0, 64);
  };
  {
    UniqueFd in(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
    FdSource source(in.get());
    auto put = t->put_object_from_file("big", source, 67108864);
    ASSERT_TRUE(put) << reason(put.error());
  }
  {
    UniqueFd out(::open(back.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    FdSink sink(out.get());
    auto got = t->get_object_to("big", sink);
    ASSERT_TRUE(got) << reason(got.error());
    EXPECT_EQ(*got, 67108864u);
  }
  EXPECT_EQ(sum(back), sum(original));
  const fs::path by_curl = dir_->path() / "big.curl";
  ASSERT_EQ(run(curl(Addressing::VirtualHosted, "big", "-o " + shell_quote(by_curl.string()))).exit_code, 0);
  EXPECT_EQ(sum(by_curl), sum(original));
  ASSERT_TRUE(t->delete_object("big"));
  fs::remove(original);
  fs::remove(back);
  fs::remove(by_curl);
}

}  // namespace
}  // namespace quillstow::backup::transport
