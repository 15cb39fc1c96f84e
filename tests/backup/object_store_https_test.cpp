// The object-store transport over real TLS against a scripted fault server on 127.0.0.1:
// retries and refusals of the request loop end to end, and every request's signature
// recomputed by an independent signer written from the standard.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

#include "audit/capture.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"
#include "object_store_fixture.hpp"

namespace quillstow::backup::transport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

using test::SkippingTimer;

// The server process and the transport are both given this one secret, so a signature recomputed
// on the server's side can match only what the transport signed with the same key.
constexpr std::string_view kSecret = "fault-secret";

// Each test calls serve() before it touches transport_ or requests(). The directory and
// certificate are made once for the suite, while every serve() brings a new server, log and
// transport, so one test can run many scripts in turn.
class FaultServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist first, because the certificate and key files are made inside it.
    dir_ = new test::TempDir;
    cert_ = new test::StandInCert(test::make_stand_in_cert(dir_->path()));
  }
  static void TearDownTestSuite() {
    // Released in the reverse order of creation: the certificate goes before the directory it was
    // made in.
    delete cert_;
    delete dir_;
  }

  // Starts a fault server with these answers and a transport (path-style, bucket "b") to it.
  void serve(const std::string& script_json, records::Addressing addressing = records::Addressing::Path,
             std::string bucket = "b") {
    // A new number per call gives each server its own script and log, so requests() counts only
    // what was sent since the latest serve(). The counter is static because all tests of the suite
    // share dir_.
    ++serial_;
    script_ = dir_->path() / ("script" + std::to_string(serial_) + ".json");
    log_ = dir_->path() / ("log" + std::to_string(serial_) + ".jsonl");
    test::write_file(script_, script_json);
    const auto server_py = test::source_dir() / "tests/support/object_store/fault_server.py";
    // The old server is torn down before the next one is built. Assigning straight away would
    // construct the new one first and have both running at once.
    server_.reset();
    server_ = std::make_unique<test::ChildServer>(
        "python3 " + shell_quote(server_py.string()) + " " + shell_quote(cert_->cert.string()) + " " +
        shell_quote(cert_->key.string()) + " " + shell_quote(script_.string()) + " " +
        shell_quote(log_.string()) + " " + shell_quote(std::string(kSecret)));
    ASSERT_NE(server_->port(), 0);
    // The waits between attempts go through timer_, whose sleeps the tests read back. serve() does
    // not clear that record, so waits add up when one test serves more than one script.
    transport_ = test::stand_in_transport(*cert_, server_->port(), bucket, addressing, "AKFAULT",
                                          std::string(kSecret), "eu-central-1", {&timer_, &Clock::system()});
    ASSERT_TRUE(transport_);
  }

  // The logged requests, one JSON line each.
  std::vector<std::string> requests() const { return test::log_lines(log_); }

  // Renders each event as "op:attempt", then the reason and the status where present. The 17
  // characters cut off are "backup_transport_", so a completed event of attempt 1 with status 503
  // becomes "completed:1:503". Matching the target by prefix also takes in the separate target
  // that failures are logged under.
  std::vector<std::string> ops(const audit::CapturingSubscriber& capture) const {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
      if (e.target.starts_with("quillstow.bundle_lifecycle"))
        out.push_back(e.field("op")->substr(17) + ":" + *e.field("attempt") +
                      (e.field("reason") ? ":" + *e.field("reason") : "") +
                      (e.field("status") ? ":" + *e.field("status") : ""));
    return out;
  }

  // Flattens an error to one string so that a table can hold it. A missing object keeps its key,
  // as in "missing k", and any other kind falls through to a text that no test here expects.
  static std::string reason(const FileServiceError& e) {
    if (const auto* u = e.get_if<fse::DestinationUnavailable>()) return u->reason;
    if (const auto* m = e.get_if<fse::DestinationObjectMissing>()) return "missing " + m->key;
    return "(another error)";
  }

  // The count is checked as well as the verdicts, because the loop alone would pass on an empty
  // log.
  void expect_all_signed(std::size_t count) {
    auto reqs = requests();
    EXPECT_EQ(reqs.size(), count);
    for (const auto& r : reqs) EXPECT_NE(r.find("\"signature_ok\": true"), std::string::npos) << r;
  }

  using path = std::filesystem::path;
  // These stay null until SetUpTestSuite runs; inline lets the statics be defined inside the
  // class.
  static inline test::TempDir* dir_ = nullptr;
  static inline test::StandInCert* cert_ = nullptr;
  static inline int serial_ = 0;
  path script_, log_;
  std::unique_ptr<test::ChildServer> server_;
  std::unique_ptr<ObjectStoreTransport> transport_;
  SkippingTimer timer_;
};

TEST_F(FaultServerTest, ThreeBusyAnswersEndInTheStoresError) {
  // One answer is scripted but three attempts are expected to see it, so the test leans on the
  // server giving its last answer again once the script has run out.
  serve(R"([{"status": 503, "body": "<Error><Code>ServiceUnavailable</Code></Error>"}])");
  audit::CapturingSubscriber capture;
  auto got = transport_->get_object("k");
  ASSERT_FALSE(got);
  // ServiceUnavailable is not a code the error reader has a word for, so the final 503 ends in the
  // catch-all word.
  EXPECT_EQ(reason(got.error()), "s3_unrecognised_error");
  // Three attempts have two gaps, and the wait doubles from 500 ms to 1 s. Nothing is waited after
  // the third answer.
  EXPECT_EQ(timer_.sleeps, (std::vector<Duration>{500ms, 1s}));
  // A 503 still counts as "completed", since an HTTP answer did arrive. The "failed" event is kept
  // for attempts that end without one.
  EXPECT_EQ(ops(capture), (std::vector<std::string>{"intent:1", "completed:1:503", "intent:2",
                                                    "completed:2:503", "intent:3", "completed:3:503"}));
  expect_all_signed(3);
  // Every attempt is signed anew (each carries its own x-amz-date and signature line).
  for (const auto& r : requests()) EXPECT_NE(r.find("\"target\": \"/b/k\""), std::string::npos) << r;
}

TEST_F(FaultServerTest, AnswersAndFailuresOfOneAttempt) {
  // Retried cases script a good second answer, so success proves the repeat. In the refused ones
  // the declared length 2147483649 is one byte over 2 GiB, and the stalled body shows that the
  // declaration alone is enough to refuse it.
  struct Case {
    std::string name;
    std::string script;
    std::string outcome;  // "ok" or the error
    // Tells a retry from a refusal: 429 followed by 200 leaves two logged requests, while a 403
    // leaves one.
    std::size_t requests;
  } cases[] = {
      {"429 is retried", R"([{"status": 429}, {"status": 200, "body": "hello"}])", "ok", 2},
      {"a dropped connection is retried", R"([{"drop": true}, {"status": 200, "body": "hello"}])", "ok", 2},
      {"a redirect is refused", R"([{"status": 301, "location": "https://elsewhere/"}])", "redirect_refused",
       1},
      {"a short body", R"([{"status": 200, "declared": 10, "body": "abc"}])", "short_read", 1},
      {"a body declared too large", R"([{"status": 200, "declared": 2147483649, "stall": true}])",
       "response_too_large", 1},
      {"a 404", R"([{"status": 404}])", "missing k", 1},
      {"NoSuchKey under 400", R"([{"status": 400, "body": "<Error><Code>NoSuchKey</Code></Error>"}])",
       "missing k", 1},
      {"AccessDenied", R"([{"status": 403, "body": "<Error><Code>AccessDenied</Code></Error>"}])",
       "s3_access_denied", 1},
  };
  for (const auto& c : cases) {
    // A new server per case also means an empty log, so the count below belongs to this case
    // alone.
    serve(c.script);
    auto got = transport_->get_object("k");
    // Success and failure are folded into one string. A wrong body is printed in full instead of
    // passing as "ok".
    EXPECT_EQ(got ? (*got == "hello" ? "ok" : "wrong body " + *got) : reason(got.error()), c.outcome)
        << c.name;
    EXPECT_EQ(requests().size(), c.requests) << c.name;
  }
}

// A record (a side file, a marker, a manifest) is refused as soon as the store declares a body
// past the record's limit: nothing of it is read, and the request is not repeated.
TEST_F(FaultServerTest, ARecordDeclaredPastItsLimitIsRefusedBeforeItArrives) {
  for (const std::uint64_t limit : {kMaxRecordBytes, kMaxManifestBytes}) {
    SCOPED_TRACE(limit);
    // The declared 1610612736 bytes are 1.5 GiB, past both limits, and the body never comes. A
    // reader that waited for it would hang or time out instead of refusing.
    serve(R"([{"status": 200, "declared": 1610612736, "stall": true}])");
    auto got = transport_->get_record("generations/x/manifest.json", limit);
    ASSERT_FALSE(got);
    const auto* big = got.error().get_if<fse::DestinationObjectTooLarge>();
    ASSERT_TRUE(big) << got.error().message();
    // The error has to carry the limit the caller passed, which shows that each call is held to
    // its own bound.
    EXPECT_EQ(big->limit, limit);
    EXPECT_EQ(requests().size(), 1u);
  }
  // Within the limit the record is read as it is.
  serve(R"([{"status": 200, "body": "hello"}])");
  // The limit is inclusive: "hello" is exactly five bytes and is accepted with a limit of 5.
  EXPECT_EQ(transport_->get_record("k", 5).value_or("(refused)"), "hello");
}

TEST_F(FaultServerTest, AStreamCutAfterOneByteIsNotRetried) {
  // The second answer is there to expose a repeat: a retry would leave "xnever" in the sink and
  // two requests in the log.
  serve(R"([{"status": 200, "declared": 100, "body": "x"}, {"status": 200, "body": "never"}])");
  StringSink sink;
  auto got = transport_->get_object_to("k", sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(reason(got.error()), "stream_interrupted");
  // A byte handed to the sink cannot be taken back, so starting again would append a second body
  // to the first part.
  EXPECT_EQ(sink.bytes(), "x");
  EXPECT_EQ(requests().size(), 1u);

  serve(R"([{"status": 200, "body": "streamed"}])");
  // A separate sink, because the first one still holds the "x" of the broken stream.
  StringSink whole;
  auto ok = transport_->get_object_to("k", whole);
  ASSERT_TRUE(ok) << reason(ok.error());
  // The call returns the number of bytes written, here the eight of "streamed".
  EXPECT_EQ(*ok, 8u);
  EXPECT_EQ(whole.bytes(), "streamed");
}

TEST_F(FaultServerTest, EveryAttemptOfAnUploadSendsTheWholeBody) {
  const std::string body = "0123456789abcdef-the-whole-body";
  // This fragment is searched for literally in the log line, so its key order and spacing must
  // follow the way the server writes its JSON.
  const std::string full =
      "\"body_length\": " + std::to_string(body.size()) + ", \"body_sha256\": \"" + sha256_hex(body) + "\"";
  // In memory and from a reader: the dropped first attempt and the second carry the same bytes.
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "from a reader" : "in memory");
    serve(R"([{"drop": true}, {"status": 200}])");
    // The source is made once per pass, not once per attempt. After the drop the transport must go
    // back to its start, or the second request would carry less than the whole body.
    SpanSource source{std::string_view(body)};
    auto put = streamed ? transport_->put_object_from_file("k", source, body.size())
                        : transport_->put_object("k", body);
    ASSERT_TRUE(put) << reason(put.error());
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) EXPECT_NE(r.find(full), std::string::npos) << r;
  }

  // A body that can be read only once is sent once: the dropped attempt is the last.
  serve(R"([{"drop": true}, {"status": 200}])");
  // send_with_retry is given the finished digest, so the body is hashed here before any of it is
  // sent.
  Sha256 hash;
  hash.update(body);
  // Counts how often the loop asks for a reader; a second attempt would have to open a second one.
  int opened = 0;
  RequestBody once{StreamedBody{body.size(),
                                [&]() -> std::expected<std::unique_ptr<ByteSource>, std::string> {
                                  ++opened;
                                  return std::make_unique<SpanSource>(std::string_view(body));
                                },
                                true}};
  audit::CapturingSubscriber capture;
  auto sent =
      transport_->send_with_retry(HttpMethod::Put, transport_->object_path("k"), {}, hash.digest(), once);
  ASSERT_FALSE(sent);
  // The cause of the single attempt is reported as it was, although a dropped connection is
  // otherwise retried.
  EXPECT_EQ(reason(sent.error()), "connection");
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(ops(capture), (std::vector<std::string>{"intent:1", "failed:1:connection"}));
}

TEST_F(FaultServerTest, NothingIsSentWithoutABoundRun) {
  serve(R"([{"status": 200}])");
  // The fixture's transport arrives with a run bound, as the other tests send without binding one;
  // undoing that is what this test needs.
  transport_->run_binding()->unbind_run();
  audit::CapturingSubscriber capture;
  auto got = transport_->put_object("k", "body");
  ASSERT_FALSE(got);
  EXPECT_EQ(reason(got.error()), "no backup run is bound to this destination");
  // The refusal comes before the first attempt is announced, so there is not even an intent event.
  EXPECT_TRUE(ops(capture).empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(FaultServerTest, TheIndependentSignerAgreesWithEveryRequest) {
  // The judge itself reproduces AWS's published example.
  auto vector = run("python3 " +
                    shell_quote((test::source_dir() / "tests/support/object_store/sigv4_judge.py").string()) +
                    " vector");
  EXPECT_EQ(vector.out,
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972\n"
            "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41\n");

  // The space in the key and the "/", "+" and "=" in the token all change under percent-encoding,
  // so a signer and a sender that encode differently would disagree on them.
  const std::string page1 =
      "<ListBucketResult><Contents><Key>generations/a b</Key><Size>3</Size></Contents>"
      "<IsTruncated>true</IsTruncated><NextContinuationToken>tok/1+=</NextContinuationToken></"
      "ListBucketResult>";
  const std::string page2 =
      "<ListBucketResult><Contents><Key>generations/c</Key><Size>4</Size></Contents>"
      "<IsTruncated>false</IsTruncated></ListBucketResult>";
  // The pages are pasted into JSON strings unescaped, which works only while they hold no quote,
  // backslash or line break.
  serve(R"([{"status": 200, "body": ")" + page1 + R"("}, {"status": 200, "body": ")" + page2 +
        R"("}, {"status": 200, "body": "abc"}])");
  auto listed = transport_->list_objects("generations/");
  ASSERT_TRUE(listed) << reason(listed.error());
  // Both pages are merged in the order they arrived, so the caller never sees the paging.
  EXPECT_EQ(*listed, (std::vector<ObjectMeta>{{"generations/a b", 3, std::nullopt},
                                              {"generations/c", 4, std::nullopt}}));
  ASSERT_TRUE(transport_->get_object("generations/a b"));
  ASSERT_TRUE(transport_->put_object("generations/a b", "abc"));
  SpanSource source(std::string_view("from a file"));
  ASSERT_TRUE(transport_->put_object_from_file("f", source, 11));
  ASSERT_TRUE(transport_->head_object("f"));
  ASSERT_TRUE(transport_->delete_object("f"));
  // Two listing pages, one get, two puts, one head and one delete make seven.
  expect_all_signed(7);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 7u);
  // The parameters stand in sorted order, as the signing standard requires of the canonical query,
  // and the slash in the prefix is encoded.
  EXPECT_NE(reqs[0].find("\"target\": \"/b?list-type=2&max-keys=1000&prefix=generations%2F\""),
            std::string::npos)
      << reqs[0];
  // The token sorts ahead of list-type and is encoded once: "tok/1+=" becomes "tok%2F1%2B%3D".
  EXPECT_NE(reqs[1].find("\"target\": \"/b?continuation-token=tok%2F1%2B%3D&list-type=2&max-keys=1000"
                         "&prefix=generations%2F\""),
            std::string::npos)
      << reqs[1];
  // In a path the slash separates segments and stays, whereas in a query value it becomes %2F.
  EXPECT_NE(reqs[2].find("\"target\": \"/b/generations/a%20b\""), std::string::npos) << reqs[2];
  // Uploads carry their bodies whole, hashed as signed.
  EXPECT_NE(reqs[3].find("\"body_sha256\": \"" + sha256_hex("abc") + "\""), std::string::npos) << reqs[3];
  EXPECT_NE(reqs[4].find("\"body_sha256\": \"" + sha256_hex("from a file") + "\""), std::string::npos)
      << reqs[4];
  // The hash announced in the header must equal the hash of the bytes that arrived, otherwise the
  // signature would cover a different body.
  EXPECT_NE(reqs[4].find("\"x-amz-content-sha256\": \"" + sha256_hex("from a file") + "\""),
            std::string::npos);
  EXPECT_NE(reqs[5].find("\"method\": \"HEAD\""), std::string::npos);
  EXPECT_NE(reqs[6].find("\"method\": \"DELETE\""), std::string::npos);

  // Virtual-hosted: the bucket moves into the host name and out of the path.
  serve(R"([{"status": 200, "body": "abc"}])", records::Addressing::VirtualHosted, "vbucket");
  ASSERT_TRUE(transport_->get_object("a b"));
  expect_all_signed(1);
  auto vreq = requests();
  ASSERT_EQ(vreq.size(), 1u);
  EXPECT_NE(vreq[0].find("\"target\": \"/a%20b\""), std::string::npos) << vreq[0];
  // The pattern stops at the colon because the port changes from run to run.
  EXPECT_NE(vreq[0].find("\"host\": \"vbucket.s3.store.test:"), std::string::npos) << vreq[0];
}

TEST_F(FaultServerTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  // A listener that would see any connection a proxy setting sent its way.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one; getsockname reads it back below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A listening socket queues connections even while nobody accepts them, so one made during the
  // request would still be found afterwards.
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // Set before serve(), so the variables are in place both when the transport is built and when it
  // sends.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::setenv(name, proxy.c_str(), 1);

  serve(R"([{"status": 200, "body": "hello"}])");
  auto got = transport_->get_object("k");
  // Cleared before the first assertion on the result, since a failed ASSERT leaves the test and
  // would let the settings reach later ones.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  ASSERT_TRUE(got) << reason(got.error());
  EXPECT_EQ(*got, "hello");
  EXPECT_EQ(requests().size(), 1u);
  // The socket is non-blocking, so with nothing queued accept fails at once instead of waiting.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the proxy listener saw a connection";
  ::close(listener);
}

}  // namespace
}  // namespace quillstow::backup::transport
