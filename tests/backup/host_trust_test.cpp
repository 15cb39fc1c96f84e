// The paired host's trust material: the secret and pin readers with their exact messages,
// request signatures recomputed by Python's hmac module, and the TLS configurations against
// `openssl s_server` on 127.0.0.1 with certificates made by `openssl req`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "backup/format/fingerprint.hpp"
#include "backup/transport/request_signing.hpp"
#include "backup/transport/tls_config.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "child_server.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using backup::host_pairing::format_fingerprint;
using backup::host_pairing::parse_fingerprint;
using backup::host_transport::authorization;
using backup::host_transport::canonical_string;
using backup::host_transport::Digest;
using backup::host_transport::parse_shared_secret;
using backup::host_transport::SigningInput;
using test::run;
using test::shell_quote;
using test::TempDir;
namespace fs = std::filesystem;

// SHA-256 of zero bytes, spelled out so that the expected body digest of a request without a body
// does not come from the hashing code itself.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Each row gives a text and either the byte count it must decode to or the exact error. White
// space at both ends is dropped, U+2003 (E2 80 83) included, but inside the digits it is an error.
TEST(SharedSecret, ReadingTable) {
  struct Case {
    std::string text;
    std::variant<std::size_t, std::string> answer;  // byte count, or the message
  };
  // Rows with a bad character have an even length, so the odd-digit complaint cannot come first:
  // "0011 2233..." is 34 characters long. A bad digit also wins over the minimum length, as "001g"
  // shows. Positions count from 0, and a byte outside ASCII is shown as the character of that
  // value, so C3 is printed as U+00C3, which is C3 83 in UTF-8.
  const std::vector<Case> cases = {
      {std::string(32, 'a'), std::size_t{16}},
      {" \n\t" + std::string(32, 'A') + "\r\n\xE2\x80\x83", std::size_t{16}},
      {std::string(128, '0'), std::size_t{64}},
      {std::string(30, 'a'), "a shared secret must be at least 16 bytes; this one is 15"},
      {"", "a shared secret must be at least 16 bytes; this one is 0"},
      {"   ", "a shared secret must be at least 16 bytes; this one is 0"},
      {std::string(31, 'a'), "the shared secret is not valid hex: Odd number of digits"},
      {"0011 2233445566778899aabbccddeeff0",
       "the shared secret is not valid hex: Invalid character ' ' at position 4"},
      {"001g", "the shared secret is not valid hex: Invalid character 'g' at position 3"},
      {"00\t1", "the shared secret is not valid hex: Invalid character '\\t' at position 2"},
      {"0x", "the shared secret is not valid hex: Invalid character 'x' at position 1"},
      {"\xC3\xA9", "the shared secret is not valid hex: Invalid character '\xC3\x83' at position 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_shared_secret(c.text);
    if (const auto* n = std::get_if<std::size_t>(&c.answer)) {
      // ASSERT, because reading the size of a failed result in the next line would not be valid.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), *n);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::get<std::string>(c.answer));
    }
  }
  // Upper-case digits decode like lower-case ones, and the first pair becomes the first byte: "0A"
  // at index 10 gives 10.
  EXPECT_EQ(parse_shared_secret("00CF3BA3E3CC6CC2887CA4115725F521").value(),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(Fingerprint, ReadingTableAndDisplay) {
  const std::string plain = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
  const std::string display =
      "0011-2233-4455-6677-8899-aabb-ccdd-eeff-0123-4567-89ab-cdef-fedc-ba98-7654-3210";
  const Fingerprint pin = parse_fingerprint(plain).value();
  EXPECT_EQ(format_fingerprint(pin), display);
  // 64 digits in 16 groups of four, with 15 dashes between them: 64 + 15 = 79.
  EXPECT_EQ(display.size(), 79u);
  EXPECT_EQ(pin.debug(), "Fingerprint(" + display + ")");

  struct Case {
    std::string text;
    const char* reason;  // null: reads as `pin`
  };
  std::string spaced;
  // Eight digits at a time, followed by a space and a tab at i = 0, 16, 32, 48 and by a newline at
  // i = 8, 24, 40, 56. Both kinds of gap, and the one at the very end, must be ignored.
  for (std::size_t i = 0; i < plain.size(); i += 8) spaced += plain.substr(i, 8) + (i % 16 ? "\n" : " \t");
  std::string upper = display;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Dashes and white space may stand anywhere, colons may not. An odd count of 63 digits is
  // reported as not hexadecimal, while 62 digits decode to 31 bytes and 66 to 33, so those fail on
  // length. The last row is 64 bytes long, which shows that the digits themselves are checked too.
  const std::vector<Case> cases = {
      {display, nullptr},
      {upper, nullptr},
      {spaced, nullptr},
      {"\xE2\x80\x83-" + plain + "--\xC2\xA0", nullptr},
      {"00:11:22:33", "the fingerprint is not hexadecimal"},
      {plain.substr(0, 63), "the fingerprint is not hexadecimal"},
      {plain.substr(0, 62), "a fingerprint must be 32 bytes"},
      {plain + "00", "a fingerprint must be 32 bytes"},
      {"", "a fingerprint must be 32 bytes"},
      {plain.substr(0, 62) + "\xC3\xA9", "the fingerprint is not hexadecimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_fingerprint(c.text);
    if (!c.reason) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, pin);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), std::string("backup destination is unavailable: ") + c.reason);
    }
  }
}

TEST(RequestSigning, CanonicalStringAndHeaderShape) {
  const std::vector<std::uint8_t> secret(16, 0x42);
  // An empty string_view is a body of no bytes, which is still hashed, so the canonical string
  // ends with kEmptyDigest rather than with an empty line.
  const SigningInput get{"GET", "/backup/object/get/a/b", std::string_view()};
  EXPECT_EQ(
      canonical_string(get, 1700000000, "0123456789abcdef0123456789abcdef"),
      "QuillStow1-HMAC-SHA256\nGET\n/backup/object/get/a/b\n1700000000\n0123456789abcdef0123456789abcdef\n" +
          kEmptyDigest);
  const std::string header = authorization(secret, get, 0, "n");
  EXPECT_TRUE(header.starts_with("QuillStow1-HMAC-SHA256 ts=0, nonce=n, body=" + kEmptyDigest + ", sig="))
      << header;
  // The template leaves out two values, the body digest and the signature, each 64 hex digits: 2 *
  // 64 = 128.
  EXPECT_EQ(header.size(), std::string("QuillStow1-HMAC-SHA256 ts=0, nonce=n, body=, sig=").size() + 128);

  Digest digest{};
  digest[0] = 0xAB;
  // A body given as a Digest is taken as already hashed: its 32 bytes are printed as hex, "ab" and
  // then 62 zeros, and are not hashed a second time.
  const SigningInput put{"POST", "/backup/object/put/k", digest};
  EXPECT_TRUE(canonical_string(put, 5, "x").ends_with("\nab" + std::string(62, '0')));

  // Two attempts of one request: fresh stamps, the same body digest.
  const SigningInput body{"POST", "/p", std::string_view("hello")};
  const std::string a = backup::host_transport::sign_request(secret, body);
  const std::string b = backup::host_transport::sign_request(secret, body);
  // Both calls may fall into the same second, so it is the fresh nonce that must make the two
  // headers differ.
  EXPECT_NE(a, b);
  EXPECT_NE(a.find(", body=" + sha256_hex("hello") + ", sig="), std::string::npos);
  EXPECT_NE(b.find(", body=" + sha256_hex("hello") + ", sig="), std::string::npos);
  // The 6 skips "nonce=" itself; the value then runs up to the next comma.
  const std::size_t n = a.find("nonce=") + 6;
  const std::string nonce = a.substr(n, a.find(',', n) - n);
  // ASSERT, since the checks below index positions 12 and 16.
  ASSERT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce[12], '4');  // version 4
  // In a UUID written without dashes, digit 16 carries the variant, which is 8, 9, a or b for the
  // standard layout.
  EXPECT_NE(std::string("89ab").find(nonce[16]), std::string::npos);
}

TEST(RequestSigning, PythonRecomputesRandomRequests) {
  // The fixed seed gives the same 60 requests on every run, so a mismatch can be reproduced.
  std::mt19937_64 rng(20261213);
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(rng());
    return s;
  };
  const char* kPaths[] = {"/backup/object/get/", "/backup/list?prefix=", "/backup/object/put/snapshots/x/"};
  std::string lines;
  std::vector<std::string> ours;
  for (int i = 0; i < 60; ++i) {
    // Secrets from 16 to 200 bytes: the longer ones are hashed first as keys.
    const std::string secret = bytes(16 + rng() % 185);
    // Every fifth request has an empty body; the others have up to 2999 random bytes, zero bytes
    // included.
    const std::string body = bytes(i % 5 == 0 ? 0 : rng() % 3000);
    const bool precomputed = i % 3 == 0;
    Digest digest{};
    // Drawn on every pass, even when the digest is not used, so the random sequence does not
    // depend on which kind of request this is.
    for (auto& d : digest) d = static_cast<std::uint8_t>(rng());
    const std::string path =
        std::string(kPaths[i % 3]) + to_hex(reinterpret_cast<const unsigned char*>(bytes(6).data()), 6);
    const std::uint64_t ts = rng() % 4000000000ull;
    const std::string nonce = to_hex(reinterpret_cast<const unsigned char*>(bytes(16).data()), 16);
    SigningInput in{i % 2 ? "POST" : "GET", path, std::string_view(body)};
    // For every third request the digest replaces the body. It is random and unrelated to `body`,
    // so hashing the body by mistake would show up as a different header.
    if (precomputed) in.body = digest;
    ours.push_back(authorization(std::vector<std::uint8_t>(secret.begin(), secret.end()), in, ts, nonce));
    // The script gets the same input as our code: the digest itself for kind D, the raw body for
    // kind B, which it must hash on its own.
    const std::string body_hex =
        precomputed ? to_hex(digest.data(), 32)
                    : to_hex(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // One request per line, seven fields separated by single spaces, as the script's split(' ')
    // expects. An empty body travels as "-", which the script turns back into no bytes.
    lines += to_hex(reinterpret_cast<const unsigned char*>(secret.data()), secret.size()) + " " +
             std::string(in.method) + " " + path + " " + std::to_string(ts) + " " + nonce + " " +
             (precomputed ? "D" : "B") + " " + (body_hex.empty() ? "-" : body_hex) + "\n";
  }
  const std::string judge = R"(
import hashlib, hmac, sys
for line in sys.stdin.read().splitlines():
    secret, method, path, ts, nonce, kind, body = line.split(' ')
    body = b'' if body == '-' else bytes.fromhex(body)
    digest = body.hex() if kind == 'D' else hashlib.sha256(body).hexdigest()
    canonical = '\n'.join(['QuillStow1-HMAC-SHA256', method, path, ts, nonce, digest])
    sig = hmac.new(bytes.fromhex(secret), canonical.encode(), hashlib.sha256).hexdigest()
    print('QuillStow1-HMAC-SHA256 ts=%s, nonce=%s, body=%s, sig=%s' % (ts, nonce, digest, sig))
)";
  auto r = run("python3 -c " + shell_quote(judge), lines);
  ASSERT_EQ(r.exit_code, 0);
  std::string expected;
  for (const auto& h : ours) expected += h + "\n";
  // Comparing the whole output also checks the order and that there is exactly one header for each
  // request.
  EXPECT_EQ(r.out, expected);
}

// --- TLS against openssl s_server -------------------------------------------------------

struct Cert {
  fs::path cert, key;
};

// Makes a self-signed certificate with an unencrypted key, so that s_server can load it without
// asking for a passphrase. The helper returns a value, so it can only use EXPECT: the ASSERT
// macros need a void function.
Cert make_cert(const fs::path& dir, const std::string& name, const std::string& keyspec) {
  Cert c{dir / (name + ".pem"), dir / (name + ".key")};
  auto r = run("openssl req -x509 -nodes -days 2 -subj /CN=" + name + " " + keyspec + " -keyout " +
               shell_quote(c.key.string()) + " -out " + shell_quote(c.cert.string()) + " 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return c;
}

std::string der_sha256(const Cert& c) {
  // The pin covers the DER bytes, not the PEM text, hence the conversion before hashing. sha256sum
  // prints 64 hex digits followed by a file name, which the next line cuts off.
  auto r = run("openssl x509 -in " + shell_quote(c.cert.string()) + " -outform der | sha256sum");
  return r.out.substr(0, 64);
}

// One `openssl s_server` that accepts a single connection on 127.0.0.1 at a port of its
// choosing; its standard input stays open until the object goes.
struct OpensslServer : test::ChildServer {
  explicit OpensslServer(const std::string& args)
      : ChildServer("timeout 30 openssl s_server -accept 127.0.0.1:0 -naccept 1 " + args + " 2>&1",
                    [](const std::string& line) -> std::optional<int> {
                      if (!line.starts_with("ACCEPT ")) return std::nullopt;
                      return std::stoi(line.substr(line.rfind(':') + 1));
                    }) {}
};

// A handshake with our configuration, the way the paired-host exchange makes one: by IP
// address, without a server name.
bool handshake(const TlsClientConfig& config, int port) {
  // Reported here and not just returned as false; otherwise a server that never started would
  // satisfy the tests that expect a refused handshake.
  EXPECT_NE(port, 0) << "the server did not start";
  if (port == 0) return false;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  SSL* ssl = SSL_new(config.ctx());
  // SSL_set_fd does not take over the descriptor: SSL_free leaves it open and `fd` closes it on
  // return.
  SSL_set_fd(ssl, fd.get());
  // SSL_connect returns 1 only for a completed handshake, so a refused certificate and a failed
  // negotiation both come out as false.
  const bool ok = SSL_connect(ssl) == 1;
  // OpenSSL forbids SSL_shutdown after a fatal handshake error, so it is sent only on success.
  if (ok) SSL_shutdown(ssl);
  SSL_free(ssl);
  return ok;
}

class TlsConfigTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share the three certificates and must not change
  // them. The directory holds their files and therefore lives until TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ec_ = make_cert(dir_->path(), "ec", "-newkey ec -pkeyopt ec_paramgen_curve:P-256");
    rsa_ = make_cert(dir_->path(), "rsa", "-newkey rsa:2048");
    other_ = make_cert(dir_->path(), "other", "-newkey ec -pkeyopt ec_paramgen_curve:P-384");
  }
  static void TearDownTestSuite() { delete dir_; }

  // Ends with a space so that callers can append further s_server options directly.
  static std::string serve(const Cert& c) {
    return "-cert " + shell_quote(c.cert.string()) + " -key " + shell_quote(c.key.string()) + " ";
  }
  // The hash comes from openssl and sha256sum, so only the reading of the hex text relies on our
  // own code.
  static Fingerprint pin_of(const Cert& c) { return parse_fingerprint(der_sha256(c)).value(); }

  static inline TempDir* dir_ = nullptr;
  static inline Cert ec_, rsa_, other_;
};

TEST_F(TlsConfigTest, PinnedConnectsOnlyToItsCertificateAlone) {
  auto pinned = backup::host_transport::tls_config_pinned(pin_of(ec_));
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->verifier().debug(),
            "PinnedCertificateVerifier { expected: " + pin_of(ec_).debug() + ", provider: OpenSSL }");
  {
    // Each attempt needs a new server, because one exits after a single connection.
    OpensslServer server(serve(ec_));
    EXPECT_TRUE(handshake(*pinned, server.port()));
  }
  {
    OpensslServer server(serve(other_));
    EXPECT_FALSE(handshake(*pinned, server.port()));
  }
  {  // the pinned certificate with a chain certificate after it
    // The leaf still matches the pin here, so the refusal can only be due to the extra
    // certificate.
    OpensslServer server(serve(ec_) + "-cert_chain " + shell_quote(other_.cert.string()));
    EXPECT_FALSE(handshake(*pinned, server.port()));
  }
  // The shared variant yields a pointer inside a result, hence the double dereference below.
  auto shared = backup::host_transport::shared_tls_config_pinned(pin_of(rsa_));
  ASSERT_TRUE(shared);
  OpensslServer server(serve(rsa_));
  EXPECT_TRUE(handshake(**shared, server.port()));
}

TEST_F(TlsConfigTest, CapturingRecordsTheFingerprintOfALoneCertificate) {
  auto capturing = backup::host_transport::tls_config_capturing();
  ASSERT_TRUE(capturing);
  EXPECT_FALSE(capturing->slot->get());
  {
    OpensslServer server(serve(ec_) + "-cert_chain " + shell_quote(other_.cert.string()));
    EXPECT_FALSE(handshake(capturing->config, server.port()));
  }
  // A refused handshake must leave the slot empty; a fingerprint from a chain must not be offered
  // as the host's.
  EXPECT_FALSE(capturing->slot->get());
  {
    OpensslServer server(serve(rsa_));
    EXPECT_TRUE(handshake(capturing->config, server.port()));
  }
  ASSERT_TRUE(capturing->slot->get());
  EXPECT_EQ(format_fingerprint(*capturing->slot->get()), format_fingerprint(pin_of(rsa_)));
  // Checked once more against sha256sum's digits, without going through our own parser and
  // formatter.
  EXPECT_EQ(to_hex(capturing->slot->get()->bytes.data(), 32), der_sha256(rsa_));
}

TEST_F(TlsConfigTest, VersionsAndSuites) {
  struct Case {
    const char* name;
    std::string server;
    bool connects;
  };
  // Each server is restricted to one version, suite or group, so the handshake succeeds only if
  // our configuration offers it too. SECLEVEL=0 loosens the server's own rules, so that they are
  // not what stops TLS 1.1.
  const std::vector<Case> cases = {
      {"TLS 1.1 only", serve(rsa_) + "-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
      {"TLS 1.2 with a suite outside the list", serve(rsa_) + "-tls1_2 -cipher AES128-GCM-SHA256", false},
      {"TLS 1.3 with a suite outside the list", serve(ec_) + "-tls1_3 -ciphersuites TLS_AES_128_CCM_SHA256",
       false},
      {"TLS 1.2 with ECDHE-RSA-AES128-GCM-SHA256",
       serve(rsa_) + "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"TLS 1.2 with ECDHE-ECDSA-CHACHA20-POLY1305",
       serve(ec_) + "-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"TLS 1.3 with TLS_CHACHA20_POLY1305_SHA256",
       serve(ec_) + "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", true},
      {"a group outside the list", serve(ec_) + "-groups ffdhe2048", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Finds out from the command line which certificate is served and pins that one; with the
    // wrong pin the refusals would prove nothing about versions or suites.
    const Cert& cert = c.server.find(rsa_.cert.string()) != std::string::npos ? rsa_ : ec_;
    auto config = backup::host_transport::tls_config_pinned(pin_of(cert));
    ASSERT_TRUE(config);
    OpensslServer server(c.server);
    // Ends the test here if the server did not start, for instance because it rejected its
    // options.
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(handshake(*config, server.port()), c.connects);
  }
}

}  // namespace
}  // namespace quillstow
