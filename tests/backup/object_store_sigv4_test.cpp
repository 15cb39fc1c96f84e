// The object store's request signer against AWS's published example, and the choices this
// system makes within the standard (payload hash, query order and encoding, header folding,
// refusals).
#include "backup/transport/object_store_sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/sha256.hpp"

namespace quillstow::backup::sigv4 {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TimePoint at(std::int64_t unix_seconds) { return TimePoint(std::chrono::seconds(unix_seconds)); }

// 2013-05-24T00:00:00Z.
constexpr std::int64_t kExampleTime = 1369353600;

TEST(Sigv4, PublishedGetObjectExample) {
  const Pairs query;
  const Pairs headers{{"host", "examplebucket.s3.amazonaws.com"}, {"range", "bytes=0-9"}};
  auto signed_request =
      sign_request({"GET", "/test.txt", query, headers, std::string_view{}, "us-east-1", at(kExampleTime),
                    "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"});
  ASSERT_TRUE(signed_request);
  EXPECT_EQ(sha256_hex(signed_request->canonical_request),
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(signed_request->authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(signed_request->content_sha256, kEmptySha);
  EXPECT_EQ(signed_request->amz_date, "20130524T000000Z");
}

TEST(Sigv4, UriEncodeKeepsUnreservedAndOptionallySlash) {
  struct Case {
    std::string_view in;
    bool keep_slash;
    std::string_view out;
  } cases[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"generations/", false, "generations%2F"},
      {"generations/a b", true, "generations/a%20b"},
      {"a+b=c&d", true, "a%2Bb%3Dc%26d"},
      {"\xC3\xA9", true, "%C3%A9"},
      {"%", true, "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_encode(c.in, c.keep_slash), c.out) << c.in;
}

struct Signed {
  SignedRequest result;
  std::vector<std::string> canonical_lines;
};

Signed sign(std::string_view path, const Pairs& query, const Pairs& headers,
            std::int64_t when = kExampleTime) {
  auto r =
      sign_request({"GET", path, query, headers, std::string_view{}, "eu-west-1", at(when), "AK", "secret"});
  EXPECT_TRUE(r);
  Signed out{*r, {}};
  std::string_view c = out.result.canonical_request;
  for (std::size_t start = 0;;) {
    auto nl = c.find('\n', start);
    out.canonical_lines.emplace_back(c.substr(start, nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(Sigv4, CanonicalRequestFollowsTheSystemsChoices) {
  const Pairs host{{"host", "b.example"}};
  // An empty body signs the hash of the empty string.
  auto plain = sign("/b/k", {}, host);
  EXPECT_EQ(plain.canonical_lines.back(), kEmptySha);
  EXPECT_EQ(plain.result.signed_headers, "host;x-amz-content-sha256;x-amz-date");

  // Listing queries: sorted by encoded name, the prefix's slash encoded.
  auto listing = sign("/b",
                      {{"list-type", "2"},
                       {"max-keys", "1000"},
                       {"prefix", "generations/"},
                       {"continuation-token", "1/a+b=="}},
                      host);
  EXPECT_EQ(listing.canonical_lines[2],
            "continuation-token=1%2Fa%2Bb%3D%3D&list-type=2&max-keys=1000&prefix=generations%2F");
  EXPECT_EQ(canonical_query({{"prefix", ""}, {"list-type", "2"}}), "list-type=2&prefix=");

  // The path is taken as sent: an encoded space stays %20 and is not encoded again.
  auto spaced = sign("/b/a%20b", {}, host);
  EXPECT_EQ(spaced.canonical_lines[1], "/b/a%20b");
  EXPECT_EQ(sign("", {}, host).canonical_lines[1], "/");

  // Header names trimmed and lower-cased, values trimmed with inner runs folded (Unicode
  // white space included), pairs sorted.
  auto folded = sign("/", {}, {{" Host ", "b.example"}, {"X-Note", "  a  b\xE2\x80\x83\tc  "}});
  EXPECT_EQ(folded.canonical_lines[3], "host:b.example");
  EXPECT_EQ(folded.canonical_lines[6], "x-note:a b c");
  EXPECT_EQ(folded.result.signed_headers, "host;x-amz-content-sha256;x-amz-date;x-note");

  // A digest given beforehand is the payload hash.
  Digest d{};
  d.fill(0xab);
  auto digest = sign_request({"PUT", "/b/k", {}, host, d, "r", at(0), "AK", "s"});
  ASSERT_TRUE(digest);
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "ab";
  EXPECT_EQ(digest->content_sha256, expected);
}

TEST(Sigv4, OneSecondLaterOnlyTheDateAndSignatureChange) {
  const Pairs host{{"host", "b.example"}};
  auto a = sign("/k", {}, host, kExampleTime);
  auto b = sign("/k", {}, host, kExampleTime + 1);
  EXPECT_EQ(a.result.amz_date, "20130524T000000Z");
  EXPECT_EQ(b.result.amz_date, "20130524T000001Z");
  EXPECT_NE(a.result.authorization, b.result.authorization);
  ASSERT_EQ(a.canonical_lines.size(), b.canonical_lines.size());
  for (std::size_t i = 0; i < a.canonical_lines.size(); ++i) {
    if (!a.canonical_lines[i].starts_with("x-amz-date:")) {
      EXPECT_EQ(a.canonical_lines[i], b.canonical_lines[i]);
    }
  }
  auto scope = [](const std::string& auth) { return auth.substr(0, auth.find(", Signature=")); };
  EXPECT_EQ(scope(a.result.authorization), scope(b.result.authorization));
}

TEST(Sigv4, RefusesWhatCannotBeSigned) {
  const Pairs none;
  const Pairs no_host{{"range", "bytes=0-1"}};
  const Pairs blank_name{{"host", "h"}, {"  ", "v"}};
  const Pairs host{{"host", "h"}};
  struct Case {
    std::string_view method;
    const Pairs& headers;
    SigningError expected;
  } cases[] = {
      {"", host, {SigningError::Kind::EmptyMethod}},
      {"GET", none, {SigningError::Kind::NoHostHeader}},
      {"GET", no_host, {SigningError::Kind::NoHostHeader}},
      {"GET", blank_name, {SigningError::Kind::EmptyHeaderName, 1}},
  };
  for (const auto& c : cases) {
    auto r = sign_request({c.method, "/", {}, c.headers, std::string_view{}, "r", at(0), "AK", "s"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

}  // namespace
}  // namespace quillstow::backup::sigv4
