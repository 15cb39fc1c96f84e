// The paired host's HTTP/1.1 exchange against the stand-in host: what goes on the wire, the
// framing of answers the host sends as raw bytes, the requests refused before any connection,
// the time allowance, and a host presenting a certificate other than the pinned one.
#include "backup/transport/host_exchange.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "backup/format/fingerprint.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

using namespace std::chrono_literals;
using backup::HttpMethod;
using backup::RequestBody;
using backup::StreamedBody;
using backup::TransportFailure;
using backup::TransportResponse;
using backup::host_transport::exchange;
using backup::host_transport::exchange_streaming;
using backup::host_transport::HostRequest;
using test::HostCert;
using test::StandInHost;

// Hex lets an answer carry CRLF, quotes or a byte such as 0xFF through the host's JSON
// configuration unchanged.
std::string hex_of(std::string_view s) {
  return to_hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Builds a one-rule configuration whose prefix "/" covers the paths used here. close_notify
// decides whether the host sends the TLS closure alert before it closes, which is how a test tells
// an orderly end from a cut connection.
std::string raw_config(std::string_view bytes, bool close_notify) {
  return R"({"rules": [{"prefix": "/", "answer": {"raw_hex": ")" + hex_of(bytes) + R"(", "close_notify": )" +
         (close_notify ? "true" : "false") + "}}]}";
}

// Folds both outcomes into one string, so a table can hold "status 200" and "short_read" in the
// same column and a failed comparison prints the actual result.
std::string word(const std::expected<TransportResponse, TransportFailure>& r) {
  return r ? "status " + std::to_string(r->status) : std::string(r.error().word());
}

class ExchangeTest : public ::testing::Test {
 protected:
  // The directory comes first because both certificates are created in it. Only the pin of cert_
  // goes into pinned_, so a host started with other_ must fail the handshake. value() throws if
  // the fingerprint or the configuration is not usable.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    cert_ = test::make_host_cert(dir_->path(), "host");
    other_ = test::make_host_cert(dir_->path(), "other");
    pinned_ = backup::host_transport::shared_tls_config_pinned(
                  backup::host_pairing::parse_fingerprint(cert_.pin_hex).value())
                  .value();
  }
  static void TearDownTestSuite() { delete dir_; }

  // A valid GET that tests alter field by field. Callers keep the address text in a named local
  // for as long as the request is used, so a request that merely refers to it stays valid.
  static HostRequest get(const std::string& address, std::string_view path = "/answer") {
    return HostRequest{RequestBody{}, address, path, {}, {}, "QuillStow1-HMAC-SHA256 test", HttpMethod::Get};
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline HostCert cert_, other_;
  static inline std::shared_ptr<const TlsClientConfig> pinned_;
};

TEST_F(ExchangeTest, TheRequestAsWritten) {
  StandInHost host(cert_, R"({"rules": [{"prefix": "/", "answer": {"status": 200, "body": "fine"}}]})");
  const std::string addr = host.address();
  const std::string address = "https://" + host.address();
  HostRequest request = get(address, "/backup/object/get/a_b/c~d.e-f");
  // Content-Length, HOST, authorization and Connection are the exchange's own to write: the
  // caller's values must be dropped whatever their letter case. The content type and the run
  // header must pass through.
  request.headers = {
      {"content-type", "application/json"}, {"Content-Length", "99"},     {"HOST", "elsewhere"},
      {"authorization", "forged"},          {"Connection", "keep-alive"}, {"x-quillstow-run", "run-7"}};
  auto r = exchange(pinned_, request, 30s);
  ASSERT_TRUE(r) << word(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "fine");
  EXPECT_EQ(r->header("content-length"), "4");

  request.method = HttpMethod::Post;
  // An empty authorization is still written, as a header line with no value, and the second
  // expected head below includes it.
  request.authorization = "";
  request.headers.clear();
  request.body = std::string_view("hello");
  ASSERT_TRUE(exchange(pinned_, request, 30s));

  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The whole head is compared, so order and spelling count: the exchange's own three lines, then
  // the caller's remaining headers, then Authorization. A GET without a body still states a length
  // of 0, and Host carries no scheme although the address had one.
  EXPECT_EQ(seen[0].head,
            "GET /backup/object/get/a_b/c~d.e-f HTTP/1.1\r\nHost: " + host.address() +
                "\r\nConnection: close\r\nContent-Length: 0\r\ncontent-type: application/json\r\n"
                "x-quillstow-run: run-7\r\nAuthorization: QuillStow1-HMAC-SHA256 test\r\n\r\n");
  EXPECT_EQ(seen[1].head, "POST /backup/object/get/a_b/c~d.e-f HTTP/1.1\r\nHost: " + host.address() +
                              "\r\nConnection: close\r\nContent-Length: 5\r\nAuthorization: \r\n\r\n");
  EXPECT_EQ(seen[1].body_sha256, sha256_hex("hello"));
}

TEST_F(ExchangeTest, SourceBodiesMustMatchTheirDeclaredLength) {
  StandInHost host(cert_, R"({"rules": [{"prefix": "/", "answer": {"status": 200}}]})");
  const std::string addr = host.address();
  auto source_of = [](std::size_t n) {
    // The declared length is fixed at 100 while n is what the source really yields, so n of 99 or
    // 101 produces a mismatch in either direction.
    return StreamedBody{100, [n]() -> std::expected<std::unique_ptr<ByteSource>, std::string> {
                          // The storage must outlive this call because the returned source reads
                          // from it afterwards. Being static to the thread, it is refilled each
                          // time a source is opened.
                          static thread_local std::string bytes;
                          bytes.assign(n, 'x');
                          return std::make_unique<SpanSource>(std::string_view(bytes));
                        }};
  };
  HostRequest request = get(addr);
  request.method = HttpMethod::Post;
  request.body = source_of(100);
  EXPECT_EQ(word(exchange(pinned_, request, 30s)), "status 200");
  request.body = source_of(99);
  EXPECT_EQ(word(exchange(pinned_, request, 30s)), "connection");
  request.body = source_of(101);
  EXPECT_EQ(word(exchange(pinned_, request, 30s)), "connection");
  // Here the body cannot even be opened; that too is reported as a connection failure, the same
  // word as for a wrong length.
  request.body = StreamedBody{5, []() -> std::expected<std::unique_ptr<ByteSource>, std::string> {
                                return std::unexpected(std::string("gone"));
                              }};
  EXPECT_EQ(word(exchange(pinned_, request, 30s)), "connection");
  // The 101-byte source was cut off after the declared 100 had been sent.
  std::vector<std::uint64_t> lengths;
  for (const auto& e : host.requests()) lengths.push_back(e.body_length);
  // Only a lower bound is checked, so the test does not depend on whether the host logs the
  // requests that broke off. The first entry belongs to the source of exactly 100 bytes.
  ASSERT_GE(lengths.size(), 2u);
  EXPECT_EQ(lengths.front(), 100u);
}

TEST_F(ExchangeTest, FramingOfTheAnswer) {
  const std::string pad_line = "X-Pad: ";
  const std::string status = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  // A head of exactly 16,383 bytes with its blank line, and one of 16,384 bytes without one.
  std::string full = status + pad_line;
  // The 4 leaves room for the closing CRLF CRLF. The status and length lines take 36 bytes and the
  // pad name 7, so 16383 - 43 - 4 gives 16,336 filler bytes.
  full += std::string(16383 - full.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(full.size(), 16383u);
  std::string endless = "HTTP/1.1 200 OK\r\nX-Pad: ";
  // 24 bytes are already there, so 16,360 fillers bring it to 16,384. With no blank line by then,
  // the exchange must give up with response_too_large instead of reading on.
  endless += std::string(16384 - endless.size(), 'p');

  struct Case {
    std::string name;
    std::string bytes;
    bool close_notify;
    std::string expect;  // "status N" or the failure word
    // Looked at only when the exchange succeeds, so rows that expect a failure can leave it out.
    std::string body = {};
  };
  // Several rows come in pairs around a limit. 2147483648 is still accepted as a length and fails
  // as short_read because three bytes arrive, while one more is refused as too large. Four bytes
  // of a declared six give short_read after a closure alert but connection without one, since only
  // the alert shows that the host ended the stream on purpose.
  const std::vector<Case> cases = {
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, "status 200", "ok"},
      {"HTTP/2", "HTTP/2 200\r\nContent-Length: 0\r\n\r\n", false, "connection"},
      {"a word for the code", "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n", false, "connection"},
      {"no code at all", "HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, "connection"},
      {"+204", "HTTP/1.1 +204 No Content\r\nContent-Length: 0\r\n\r\n", false, "status 204", ""},
      {"two spaces", "HTTP/1.1  200 OK\r\nContent-Length: 0\r\n\r\n", false, "connection"},
      {"code above 65535", "HTTP/1.1 65536 X\r\nContent-Length: 0\r\n\r\n", false, "connection"},
      {"302", "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", false,
       "redirect_refused"},
      {"no content-length", "HTTP/1.1 200 OK\r\n\r\nok", true, "connection"},
      {"transfer-encoding beside a length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\nok", false, "connection"},
      {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nok", false, "status 200", "ok"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok", false, "connection"},
      {"head not UTF-8", "HTTP/1.1 200 OK\r\nX-Name: \xff\r\nContent-Length: 0\r\n\r\n", false, "connection"},
      {"head of 16,383 bytes", full + "ok", false, "status 200", "ok"},
      {"16,384 bytes without a blank line", endless, false, "response_too_large"},
      {"closed before the blank line", "HTTP/1.1 200 OK\r\nContent-Le", true, "connection"},
      {"length of 2 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc", true, "short_read"},
      {"length above 2 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 2147483649\r\n\r\nabc", true,
       "response_too_large"},
      {"two bytes short, closure alert", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcd", true,
       "short_read"},
      {"two bytes short, no alert", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcd", false, "connection"},
      {"bytes after the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokAND MORE", false, "status 200",
       "ok"},
  };
  // One host serves the whole table; set_config swaps its answer before each exchange, so the
  // empty configuration is never asked for one.
  StandInHost host(cert_, "{}");
  const std::string addr = host.address();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.set_config(raw_config(c.bytes, c.close_notify));
    auto r = exchange(pinned_, get(addr), 30s);
    EXPECT_EQ(word(r), c.expect);
    if (r) {
      EXPECT_EQ(r->body, c.body);
    }
  }

  // A host that reads the request and closes without a word.
  host.set_config(R"({"rules": [{"prefix": "/", "answer": {"drop": true}}]})");
  EXPECT_EQ(word(exchange(pinned_, get(addr), 30s)), "connection");

  // Pins down header parsing: names are lower-cased, blanks around name and value are trimmed,
  // only the first colon separates them, a line without a colon is skipped, and repeated names are
  // kept in order of arrival.
  host.set_config(
      raw_config("HTTP/1.1 200 OK\r\n  X-Mixed-Case  :  a value : with colon  \r\nno colon here\r\n"
                 "x-mixed-case: second\r\nContent-Length: 0\r\n\r\n",
                 false));
  auto r = exchange(pinned_, get(addr), 30s);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->headers,
      (std::vector<std::pair<std::string, std::string>>{
          {"x-mixed-case", "a value : with colon"}, {"x-mixed-case", "second"}, {"content-length", "0"}}));
}

TEST_F(ExchangeTest, StreamingDeliversOnlySuccessBodiesToTheSink) {
  StandInHost host(cert_, raw_config("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false));
  const std::string addr = host.address();
  StringSink sink;
  auto r = exchange_streaming(pinned_, get(addr), 30s, sink);
  ASSERT_TRUE(r) << word(r);
  // A success body is counted in streamed and goes to the sink alone, so body stays empty. For the
  // 404 below it is the other way round: streamed is unset and the caller finds the error document
  // in body.
  EXPECT_EQ(r->streamed, 5u);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(sink.bytes(), "hello");

  host.set_config(
      raw_config("HTTP/1.1 404 Not Found\r\nContent-Length: 25\r\n\r\n{\"code\":\"object_missing\"}", false));
  StringSink untouched;
  r = exchange_streaming(pinned_, get(addr), 30s, untouched);
  ASSERT_TRUE(r) << word(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "{\"code\":\"object_missing\"}");
  EXPECT_FALSE(r->streamed);
  EXPECT_EQ(untouched.bytes(), "");

  // A sink that refuses bytes ends the exchange.
  struct Refusing final : ByteSink {
    // Failing on the first write shows that a local sink error also surfaces as the connection
    // word, not as a status, although the host answered 200.
    std::expected<std::size_t, IoError> write(ByteSpan) override {
      return std::unexpected(IoError::from_errno(EIO));
    }
  } refusing;
  host.set_config(raw_config("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false));
  EXPECT_EQ(word(exchange_streaming(pinned_, get(addr), 30s, refusing)), "connection");
}

TEST_F(ExchangeTest, RequestsRefusedBeforeAnyConnection) {
  StandInHost host(cert_, R"({"rules": [{"prefix": "/", "answer": {"status": 200}}]})");
  const std::string addr = host.address();
  const std::string port = std::to_string(host.port());
  // These strings outlive the cases table, whose requests are built from them. Both point at the
  // real port, so a connection attempted by mistake would show in the host's accepted count.
  const std::string named = "localhost:" + port, plain = "http://127.0.0.1:" + port;
  struct Case {
    std::string name;
    HostRequest request;
    std::string expect;
  };
  // Starts from a request known to be good and changes one field, so a refusal can be put down to
  // that field alone.
  auto with = [&](auto change) {
    HostRequest r = get(addr);
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"space in the path", with([](HostRequest& r) { r.path = "/a b"; }), "endpoint_invalid"},
      {"percent in the path", with([](HostRequest& r) { r.path = "/a%20b"; }), "endpoint_invalid"},
      {"question mark in the path", with([](HostRequest& r) { r.path = "/a?b=c"; }), "endpoint_invalid"},
      {"non-ASCII path", with([](HostRequest& r) { r.path = "/caf\xC3\xA9"; }), "endpoint_invalid"},
      {"query parameters", with([](HostRequest& r) {
         r.query = {{"a", "b"}};
       }),
       "endpoint_invalid"},
      {"host name", with([&](HostRequest& r) { r.address = named; }), "endpoint_invalid"},
      {"IPv4 without port", with([](HostRequest& r) { r.address = "127.0.0.1"; }), "endpoint_invalid"},
      {"plain http", with([&](HostRequest& r) { r.address = plain; }), "endpoint_invalid"},
      {"PUT", with([](HostRequest& r) { r.method = HttpMethod::Put; }), "method_unsupported"},
      {"HEAD", with([](HostRequest& r) { r.method = HttpMethod::Head; }), "method_unsupported"},
      {"DELETE", with([](HostRequest& r) { r.method = HttpMethod::Delete; }), "method_unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(word(exchange(pinned_, c.request, 30s)), c.expect);
  }
  // With no time left the exchange must answer timeout without connecting, so this call is covered
  // by the zero count that follows.
  EXPECT_EQ(word(exchange(pinned_, get(addr), 0s)), "timeout");
  EXPECT_EQ(host.accepted(), 0u);
  // The same request with nothing wrong does reach it.
  EXPECT_EQ(word(exchange(pinned_, get(addr), 30s)), "status 200");
  // The count going from 0 to 1 proves that the counter works, which gives the zero above its
  // meaning.
  EXPECT_EQ(host.accepted(), 1u);
}

TEST_F(ExchangeTest, AnotherCertificateIsRefusedBeforeTheRequest) {
  StandInHost host(other_, R"({"rules": [{"prefix": "/", "answer": {"status": 200}}]})");
  const std::string addr = host.address();
  EXPECT_EQ(word(exchange(pinned_, get(addr), 30s)), "certificate_not_pinned");
  // The TCP connection is made, but the handshake fails on the pin, so no request, and with it no
  // authorization value, reaches a host holding another certificate.
  EXPECT_EQ(host.accepted(), 1u);
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(ExchangeTest, TimeAllowance) {
  using backup::host_transport::connect_timeout;
  using backup::host_transport::set_socket_timeouts;
  // The connect step gets the allowance or 10 s, whichever is smaller: 30 s becomes 10 s, while 4
  // s stays 4 s.
  EXPECT_EQ(connect_timeout(30s), 10s);
  EXPECT_EQ(connect_timeout(10s), 10s);
  EXPECT_EQ(connect_timeout(4s), 4s);

  // Reads the options back from the kernel. The socket needs no connection for that, and both
  // directions must hold the same value.
  auto timeouts_for = [](backup::Duration allowance) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto deadline = std::chrono::steady_clock::now() + allowance;
    auto ok = set_socket_timeouts(fd.get(), deadline);
    timeval rcv{}, snd{};
    socklen_t len = sizeof rcv;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &rcv, &len);
    // getsockopt overwrites the length with the size it returned, so it is set again before the
    // second call.
    len = sizeof snd;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &snd, &len);
    EXPECT_EQ(rcv.tv_sec, snd.tv_sec);
    EXPECT_EQ(rcv.tv_usec, snd.tv_usec);
    return std::make_pair(ok.has_value(),
                          std::chrono::seconds(rcv.tv_sec) + std::chrono::microseconds(rcv.tv_usec));
  };
  auto [ok30, t30] = timeouts_for(30s);
  EXPECT_TRUE(ok30);
  // Each wait on the socket is capped at 15 s, even with 30 s left until the deadline.
  EXPECT_EQ(t30, 15s);
  auto [ok4, t4] = timeouts_for(4s);
  EXPECT_TRUE(ok4);
  EXPECT_LE(t4, 4s);
  EXPECT_GT(t4, 3s);  // what was left of the 4 s, in seconds and their fraction
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A deadline already passed must be an error: a zero timeval in these options would mean waiting
  // without limit.
  auto gone = set_socket_timeouts(fd.get(), std::chrono::steady_clock::now() - 1s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().word(), "timeout");

  // A host that reads the request and never answers.
  StandInHost host(cert_, R"({"rules": [{"prefix": "/", "answer": {"silent": true}}]})");
  const std::string addr = host.address();
  EXPECT_EQ(word(exchange(pinned_, get(addr), 1500ms)), "timeout");
  // The logged request shows that time ran out while waiting for the answer, not during connecting
  // or sending.
  EXPECT_EQ(host.requests().size(), 1u);
}

}  // namespace
}  // namespace quillstow
