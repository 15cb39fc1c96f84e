// Pairing by short code end to end against the stand-in host, whose side of the exchange
// (SPAKE2 side A, confirmation, sealing and the long code it seals) is written independently in
// Python: the right code yields the host's long code, and every fault gives its one kind, with
// the host's log showing which requests were sent.
#include "backup/transport/host_pairing_exchange.hpp"

#include <gtest/gtest.h>

#include "backup/transport/host_pairing_code.hpp"
#include "base/sha256.hpp"
#include "paired_host.hpp"
#include "short_code_text.hpp"

namespace quillstow {
namespace {

using backup::host_pairing_short::pair;
using backup::host_pairing_short::pair_with_code;
using backup::host_pairing_short::PairingFailure;
using backup::host_pairing_short::PairingTransport;
using backup::host_pairing_short::ShortSecret;
using test::HostCert;
using test::StandInHost;

const ShortSecret kSecret{0x3C, 0x91, 0x07, 0xE4, 0x5A};
// Compared as text with what to_hex gives for the received secret, so its digits have to stay in
// the case that to_hex writes.
const std::string kSharedHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";

std::string short_code(const ShortSecret& secret) { return test::short_code_text(secret); }

std::string secret_hex(const ShortSecret& s) { return to_hex(s.data(), s.size()); }

// Drops the long code on success; a test that needs its fields has to keep the result itself.
std::string outcome(const std::expected<LongPairingCode, PairingFailure>& r) {
  return r ? "paired" : std::string(backup::host_pairing_short::failure_name(r.error()));
}

class PairingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    cert_ = test::make_host_cert(dir_->path(), "host");
    other_ = test::make_host_cert(dir_->path(), "other");
  }
  // Runs after the last test, when the hosts that were given these certificate files are gone,
  // since they live inside the test bodies.
  static void TearDownTestSuite() { delete dir_; }

  // The host's configuration: the short code it shows, what it seals, and extra members.
  static std::string config(const std::string& extra = "") {
    // The extra text is pasted unchanged before the closing brace, so it has to begin with a
    // comma: , "pairing": {"flip_sealed": true} becomes one more member after long_code. Empty
    // text leaves valid JSON.
    return R"({"short_secret": ")" + secret_hex(kSecret) +
           R"(", "long_code": {"address": "192.0.2.7:7443", "secret": ")" + kSharedHex + R"("})" + extra +
           "}";
  }

  // Holds requests that were read, not connections: one that ends during the TLS handshake leaves
  // no entry here, though accepted() counts it.
  static std::vector<std::string> paths(const StandInHost& host) {
    std::vector<std::string> out;
    for (const auto& r : host.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline HostCert cert_, other_;
};

TEST_F(PairingTest, TheRightCodeYieldsTheLongCodeTheHostSealed) {
  for (const std::string prefix : {"", "https://"}) {
    SCOPED_TRACE(prefix);
    StandInHost host(cert_, config());
    auto r = pair_with_code(prefix + host.address(), short_code(kSecret));
    ASSERT_TRUE(r) << outcome(r);
    EXPECT_EQ(r->address, "192.0.2.7:7443");
    // The configuration names no fingerprint, so the expected value comes from the certificate the
    // host was started with.
    EXPECT_EQ(to_hex(r->fingerprint.bytes.data(), 32), cert_.pin_hex);
    EXPECT_EQ(to_hex(r->shared_secret.data(), r->shared_secret.size()), kSharedHex);
    const auto sealed = host.only("sealed");
    ASSERT_EQ(sealed.size(), 1u);
    // The host's own writer and ours produce the same text for the same record.
    EXPECT_EQ(backup::host_pairing::render_long_code(*r), sealed[0].long_code);
    EXPECT_EQ(paths(host), (std::vector<std::string>{"POST /pair/hello", "POST /pair/confirm"}));
    for (const auto& req : host.requests()) EXPECT_EQ(req.content_type, std::nullopt);
  }
  // Lower case and without dashes reads the same.
  StandInHost host(cert_, config());
  std::string typed = short_code(kSecret);
  std::erase(typed, '-');
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(outcome(pair_with_code(host.address(), typed)), "paired");
}

TEST_F(PairingTest, AWrongCodeNeverPairs) {
  ShortSecret wrong = kSecret;
  // Turns the last byte from 0x5A into 0x5B. The code is built anew from the changed secret, so it
  // still reads well and the mismatch shows only in the exchange.
  wrong[4] ^= 0x01;
  {
    StandInHost host(cert_, config());
    EXPECT_EQ(outcome(pair_with_code(host.address(), short_code(wrong))), "AuthenticationFailed");
    // Both requests go out: this host answers the confirm all the same, and it is the client that
    // finds the mismatch.
    EXPECT_EQ(paths(host).size(), 2u);
  }
  // Here the host checks the client's confirmation first, so the refusal comes from its side and
  // nothing is sealed.
  StandInHost host(cert_, config(R"(, "pairing": {"refuse_wrong_confirmation": true})"));
  EXPECT_EQ(outcome(pair_with_code(host.address(), short_code(wrong))), "HostRefused");
  EXPECT_TRUE(host.only("sealed").empty());
}

TEST_F(PairingTest, RefusedBeforeAnyRequest) {
  StandInHost host(cert_, config());
  const std::string port = std::to_string(host.port());
  std::string mistyped = short_code(kSecret);
  // Works as a typing error only because these two characters differ for kSecret; a new secret
  // needs that checked again.
  std::swap(mistyped[6], mistyped[7]);
  EXPECT_EQ(outcome(pair_with_code(host.address(), mistyped)), "CodeUnreadable");
  EXPECT_EQ(outcome(pair_with_code(host.address(), "QSPR01-ABCDEFGH")), "CodeUnreadable");
  // These carry the port of a host that is really listening, so a request sent by mistake would
  // reach it and be counted below.
  for (const std::string& address : {"http://127.0.0.1:" + port, "ftp://127.0.0.1:" + port,
                                     "127.0.0.1:" + port + "/pair", std::string()}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(outcome(pair_with_code(address, short_code(kSecret))), "HostUnreachable");
  }
  // Accepted by the check, but not an IP literal with a port: the exchange refuses it unsent.
  EXPECT_EQ(outcome(pair_with_code("localhost:" + port, short_code(kSecret))), "HostUnreachable");
  EXPECT_EQ(host.accepted(), 0u);
}

TEST_F(PairingTest, EachFaultGivesItsKind) {
  struct Case {
    std::string name;
    std::string extra;  // configuration members
    std::string kind;
    std::vector<std::string> sent;
  };
  const std::vector<std::string> hello{"POST /pair/hello"};
  const std::vector<std::string> both{"POST /pair/hello", "POST /pair/confirm"};
  // Gives config() its leading comma. For "/pair/hello" and {"status": 404} the result is ,
  // "rules": [{"path": "/pair/hello", "answer": {"status": 404}}].
  auto rule = [](const std::string& path, const std::string& answer) {
    return R"(, "rules": [{"path": ")" + path + R"(", "answer": )" + answer + "}]";
  };
  // A fault in the hello's reply must stop the client before the confirm. A dropped connection
  // changes its kind with its place: before the host has answered it is unreachable, after that
  // the channel has failed.
  const std::vector<Case> cases = {
      {"hello answered 404", rule("/pair/hello", R"({"status": 404})"), "HostRefused", hello},
      {"hello answered 401", rule("/pair/hello", R"({"status": 401})"), "HostRefused", hello},
      {"hello answered 403", rule("/pair/hello", R"({"status": 403})"), "HostRefused", hello},
      {"hello answered 500", rule("/pair/hello", R"({"status": 500})"), "ReplyNotUnderstood", hello},
      {"hello answered 204", rule("/pair/hello", R"({"status": 204})"), "ReplyNotUnderstood", hello},
      {"confirm answered 404", rule("/pair/confirm", R"({"status": 404})"), "HostRefused", both},
      {"hello not JSON", rule("/pair/hello", R"({"status": 200, "body": "host_msg=1"})"),
       "ReplyNotUnderstood", hello},
      {"host_msg not hex",
       rule("/pair/hello", R"({"status": 200, "body": "{\"host_msg\": \"zz\", \"session_id\": \"s\"}"})"),
       "ReplyNotUnderstood", hello},
      {"session_id a number",
       rule("/pair/hello", R"({"status": 200, "body": "{\"host_msg\": \"00\", \"session_id\": 5}"})"),
       "ReplyNotUnderstood", hello},
      {"host_msg of 32 bytes", R"(, "pairing": {"host_msg": "short"})", "ReplyNotUnderstood", hello},
      {"host_msg starting with B", R"(, "pairing": {"host_msg": "B"})", "ReplyNotUnderstood", hello},
      {"session_id given twice", R"(, "pairing": {"repeat_session_id": true})", "ReplyNotUnderstood", hello},
      {"one flipped byte in the confirmation", R"(, "pairing": {"flip_confirmation": true})",
       "AuthenticationFailed", both},
      {"one flipped byte in the sealed bundle", R"(, "pairing": {"flip_sealed": true})",
       "AuthenticationFailed", both},
      {"confirm reply with a number",
       rule("/pair/confirm",
            R"({"status": 200, "body": "{\"host_confirmation\": 1, \"sealed_bundle\": \"00\"}"})"),
       "ReplyNotUnderstood", both},
      {"host dropping the first request", rule("/pair/hello", R"({"drop": true})"), "HostUnreachable", hello},
      {"host dropping the second request", rule("/pair/confirm", R"({"drop": true})"), "SecureChannelFailed",
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInHost host(cert_, config(c.extra));
    EXPECT_EQ(outcome(pair_with_code(host.address(), short_code(kSecret))), c.kind);
    EXPECT_EQ(paths(host), c.sent);
  }
}

TEST_F(PairingTest, ACertificateChangedBetweenTheRequests) {
  // From the second connection on, the host shows the other certificate, which is valid in itself
  // but not the one met at the hello.
  StandInHost host(cert_, config(R"(, "cert_after": {"count": 1, "cert": ")" + other_.cert.string() +
                                 R"(", "key": ")" + other_.key.string() + R"("})"));
  EXPECT_EQ(outcome(pair_with_code(host.address(), short_code(kSecret))), "SecureChannelFailed");
  // Two connections but one logged request: the client gave up in the second handshake, before the
  // confirm was sent.
  EXPECT_EQ(host.accepted(), 2u);
  EXPECT_EQ(paths(host), (std::vector<std::string>{"POST /pair/hello"}));
}

TEST_F(PairingTest, ASilentHostWithinTheAllowance) {
  EXPECT_EQ(backup::host_pairing_short::kPairingAllowance, std::chrono::seconds(20));
  StandInHost host(cert_, config(R"(, "rules": [{"path": "/pair/hello", "answer": {"silent": true}}])"));
  // The 20 s of a real pairing, shortened for the test.
  const PairingTransport transport(host.address(), std::chrono::milliseconds(1500));
  // pair() takes the raw secret and a ready transport, which is how the shorter allowance gets in;
  // pair_with_code offers no place for it.
  EXPECT_EQ(outcome(pair(transport, kSecret)), "HostUnreachable");
  EXPECT_EQ(paths(host), (std::vector<std::string>{"POST /pair/hello"}));
}

}  // namespace
}  // namespace quillstow
