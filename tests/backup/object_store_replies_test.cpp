// The object store's XML readers and the transport's construction checks, by tables.
#include <gtest/gtest.h>

#include "backup/transport/object_store_transport.hpp"
#include "file_errors/backup_errors.hpp"
#include "unavailable_reason.hpp"

namespace quillstow::backup::transport {
namespace {

// Wraps fragments in a complete listing document with a default namespace. The default tail marks
// the last page; tests about paging pass their own.
std::string page(std::string_view contents, std::string_view tail = "<IsTruncated>false</IsTruncated>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>" +
         std::string(contents) + std::string(tail) + "</ListBucketResult>";
}

using test::unavailable_reason;

TEST(ListPage, ReadsEntriesAndPagingState) {
  // One document holds the tolerated oddities together: a prefixed element name, spaces and a plus
  // sign around sizes, a nested owner, a Key outside any entry, an empty element, CDATA and a
  // comment. Only the two real entries may come out of it.
  auto p = parse_list_page(
      page("<Contents><Key>a&amp;b</Key><LastModified>x</LastModified><Size>+12</Size></Contents>"
           "<Key>stray</Key>"
           "<s3:Contents><s3:Key>c/d</s3:Key><s3:Size> 0 </s3:Size><Owner><ID>o</ID></Owner></s3:Contents>"
           "<NextContinuationToken>first</NextContinuationToken>"
           "<NextContinuationToken>t&lt;1&gt;</NextContinuationToken><Empty/><![CDATA[<ignored>]]>",
           "<IsTruncated> true </IsTruncated><!-- note -->"));
  ASSERT_TRUE(p) << unavailable_reason(p.error());
  ASSERT_EQ(p->objects.size(), 2u);
  EXPECT_EQ(p->objects[0], (ObjectMeta{"a&b", 12, std::nullopt}));
  EXPECT_EQ(p->objects[1], (ObjectMeta{"c/d", 0, std::nullopt}));
  // When the token appears twice the later one wins, and its entities are decoded: "t&lt;1&gt;" is
  // read as "t<1>".
  EXPECT_EQ(p->next_continuation_token, "t<1>");
  EXPECT_TRUE(p->is_truncated);

  struct Case {
    std::string_view truncated;
    bool expected;
  } flags[] = {{"true", true}, {" true ", true}, {"True", false}, {"1", false}, {"", false}};
  // Surrounding spaces are dropped, then only the exact lower-case word counts as true. Other
  // values mean "not truncated" and are not an error.
  for (const auto& c : flags) {
    auto q = parse_list_page(page("", "<IsTruncated>" + std::string(c.truncated) + "</IsTruncated>"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->is_truncated, c.expected) << c.truncated;
    // With no token element the field stays unset, which is different from holding an empty
    // string.
    EXPECT_FALSE(q->next_continuation_token);
  }
}

TEST(ListPage, RefusesWhatItCannotTrust) {
  const std::string entity = "destination listing used an unknown XML entity";
  const std::string size = "destination listing reported an unreadable object size";
  // Numeric references such as &#65; are refused along with &nbsp;, although both are legal XML
  // elsewhere, while a bare "&" is a well-formedness error. The size 18446744073709551616 is 2^64,
  // one more than 64 bits can hold, and must not wrap to 0.
  struct Case {
    std::string body;
    std::string reason;
  } cases[] = {
      {page("<Contents><Key>a&nbsp;</Key><Size>1</Size></Contents>"), entity},
      {page("<Contents><Key>a&#65;</Key><Size>1</Size></Contents>"), entity},
      {page("<Contents><Key>a&#x41;</Key><Size>1</Size></Contents>"), entity},
      {"<!DOCTYPE x>" + page(""), "destination listing declared a DTD"},
      {"<!DOCTYPE ListBucketResult [ <!ENTITY e \"v\"> ]>" + page(""), "destination listing declared a DTD"},
      {page("<Contents><Key>k</Key><Size>-1</Size></Contents>"), size},
      {page("<Contents><Key>k</Key><Size></Size></Contents>"), size},
      {page("<Contents><Key>k</Key><Size>+</Size></Contents>"), size},
      {page("<Contents><Key>k</Key><Size>1e3</Size></Contents>"), size},
      {page("<Contents><Key>k</Key><Size>18446744073709551616</Size></Contents>"), size},
      {page("<Contents><Key>k</Key></Contents>"), "destination listing entry carried no object size"},
      {page("<Contents><Size>1</Size></Contents>"), "destination listing entry carried no object key"},
      {page("<Contents><Key>\xFF</Key><Size>1</Size></Contents>"), "destination listing is not valid UTF-8"},
      {page("<Contents><Key>k</Size></Contents>"), "destination listing is not well-formed XML"},
      {"<ListBucketResult><Contents>", "destination listing is not well-formed XML"},
      {page("<Contents><Key>a & b</Key><Size>1</Size></Contents>"),
       "destination listing is not well-formed XML"},
      {page("<Contents a=\"1></Contents>"), "destination listing is not well-formed XML"},
  };
  for (const auto& c : cases) {
    auto p = parse_list_page(c.body);
    // One bad entry refuses the whole page, so a caller cannot mistake a partly read listing for a
    // complete one.
    ASSERT_FALSE(p) << c.body;
    EXPECT_EQ(unavailable_reason(p.error()), c.reason) << c.body;
  }
  // A key the key rules refuse is never an object of the backup's: the page names it apart,
  // with the rule it breaks, and lists the rest.
  auto bad_key = parse_list_page(page(
      "<Contents><Key>a//b</Key><Size>1</Size></Contents><Contents><Key>c</Key><Size>2</Size></Contents>"));
  ASSERT_TRUE(bad_key) << bad_key.error().message();
  // A forbidden key is the exception to that strictness: it drops out of the list, but the page
  // stands.
  ASSERT_EQ(bad_key->objects.size(), 1u);
  EXPECT_EQ(bad_key->objects[0].key, "c");
  // The text quotes the key and gives the broken rule, so the entry is reported and does not
  // vanish silently.
  EXPECT_EQ(bad_key->passed_over,
            std::vector<std::string>{"'a//b' at the destination: key has an empty segment"});
}

TEST(ErrorCode, ReadsTheFirstCode) {
  // Puts the code into an ordinary error document, so most rows need to show only the code itself.
  auto body = [](std::string_view code) {
    return "<?xml version=\"1.0\"?><Error><Code>" + std::string(code) + "</Code><Message>m</Message></Error>";
  };
  // Spaces around a code are trimmed, but case counts and entities are not decoded:
  // "No&#83;uchKey" would spell NoSuchKey if they were. A document cut off after the code is not
  // believed either. With two codes the first wins, unlike the listing token, where the last does.
  struct Case {
    std::string body;
    std::string_view word;
  } cases[] = {
      {body("AccessDenied"), "s3_access_denied"},
      {body("InvalidAccessKeyId"), "s3_invalid_access_key_id"},
      {body("SignatureDoesNotMatch"), "s3_signature_does_not_match"},
      {body("NoSuchBucket"), "s3_no_such_bucket"},
      {body(" \n NoSuchKey\t"), "s3_no_such_key"},
      {body("RequestTimeTooSkewed"), "s3_request_time_too_skewed"},
      {body("SlowDown"), "s3_slow_down"},
      {body("EntityTooLarge"), "s3_entity_too_large"},
      {body("nosuchkey"), "s3_unrecognised_error"},
      {body("No&#83;uchKey"), "s3_unrecognised_error"},
      {body("NoSuch&amp;Key"), "s3_unrecognised_error"},
      {"<Error><Message>no code</Message></Error>", "s3_unrecognised_error"},
      {"<!DOCTYPE Error><Error><Code>NoSuchKey</Code></Error>", "s3_unrecognised_error"},
      {"<Error><Code>NoSuchKey", "s3_unrecognised_error"},
      {"<Error><Code>SlowDown</Code><Code>NoSuchKey</Code></Error>", "s3_slow_down"},
      {"<a:Error><a:Code>NoSuchBucket</a:Code></a:Error>", "s3_no_such_bucket"},
      {"", "s3_unrecognised_error"},
  };
  // Unreadable input has no error path of its own: an empty body and a broken one both end in the
  // catch-all word.
  for (const auto& c : cases) EXPECT_EQ(error_word(parse_error_code(c.body)), c.word) << c.body;

  // The size bound: 16,384 bytes are read, one more is not.
  const std::string head = "<Error><Code>NoSuchKey</Code><Message>";
  const std::string tail = "</Message></Error>";
  // The filler makes up whatever the fixed parts leave, so the document stays well-formed and is
  // exactly as long as the bound.
  std::string at_bound = head + std::string(16384 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_bound.size(), 16384u);
  EXPECT_EQ(parse_error_code(at_bound), S3ErrorCode::NoSuchKey);
  std::string over = head + std::string(16385 - head.size() - tail.size(), 'x') + tail;
  // The code sits near the start, yet it is not used: an oversized body is turned down whole, not
  // read up to the bound.
  EXPECT_EQ(parse_error_code(over), S3ErrorCode::Unrecognised);
}

TEST(Endpoint, CheckEndpointAndStripHttps) {
  struct Case {
    std::string_view in;
    std::expected<std::string, EndpointRefusal> out;
  } cases[] = {
      {"s3.example.com", "https://s3.example.com"},
      {"https://s3.example.com:9000", "https://s3.example.com:9000"},
      {"", std::unexpected(EndpointRefusal{false, "endpoint host is empty"})},
      {"http://s3.example.com", std::unexpected(EndpointRefusal{true, {}})},
      {"HTTPS://s3.example.com",
       std::unexpected(EndpointRefusal{false, "endpoint carries an unsupported scheme"})},
      {"ftp://h", std::unexpected(EndpointRefusal{false, "endpoint carries an unsupported scheme"})},
      {"https://", std::unexpected(EndpointRefusal{false, "endpoint must be a bare host"})},
      {"s3.example.com/path", std::unexpected(EndpointRefusal{false, "endpoint must be a bare host"})},
  };
  for (const auto& c : cases) EXPECT_EQ(check_endpoint(c.in), c.out) << c.in;
  EXPECT_EQ(strip_https("https://h:1"), "h:1");
  EXPECT_EQ(strip_https("HTTPS://h"), "HTTPS://h");
  EXPECT_EQ(strip_https("h"), "h");
}

// A bucket used as a host label needs 3 to 63 characters from lower-case letters, digits and
// hyphens, with no hyphen at either end. Dots are refused as well: they would split the name into
// several labels, and a wildcard certificate covers only one.
TEST(Endpoint, BucketNamesForHostNames) {
  struct Case {
    std::string bucket;
    bool safe;
  } cases[] = {
      {"ab", false},
      {"abc", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"a.b.c", false},
      {"-abc", false},
      {"abc-", false},
      {"a-b-c", true},
      {"Abc", false},
      {"a0-9z", true},
      {"a_b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bucket_is_dns_safe(c.bucket), c.safe) << c.bucket;
}

TEST(Endpoint, ConstructionByAddressingStyle) {
  using records::Addressing;
  constexpr auto P = Addressing::Path;
  constexpr auto V = Addressing::VirtualHosted;
  // The same names are accepted path-style, where the bucket is only a path segment and gets
  // percent-encoded if need be.
  const std::string not_dns_safe = "bucket name is not DNS-safe; use path-style addressing";
  const std::string not_bare = "destination endpoint is not a bare host";
  // The longest DNS label is 63 characters, so these two lie on either side of the bound.
  const std::string b63(63, 'b'), b64(64, 'b');
  struct Case {
    std::string bucket, region, host;
    Addressing addressing;
    std::string base_url_or_error;
    std::string path_prefix;
  } cases[] = {
      // Bucket names: DNS safety matters only for virtual-hosted addressing.
      {"ab", "r", "h", V, not_dns_safe, ""},
      {"ab", "r", "h", P, "https://h", "/ab"},
      {"abc", "r", "h", V, "https://abc.h", ""},
      {b63, "r", "h", V, "https://" + b63 + ".h", ""},
      {b64, "r", "h", V, not_dns_safe, ""},
      {b64, "r", "h", P, "https://h", "/" + b64},
      {"-abc", "r", "h", V, not_dns_safe, ""},
      {"abc-", "r", "h", V, not_dns_safe, ""},
      {"-abc-", "r", "h", P, "https://h", "/-abc-"},
      {"b.dots", "r", "h", V, not_dns_safe, ""},
      {"b.dots", "r", "h:9000", P, "https://h:9000", "/b.dots"},
      {"Upper", "r", "h", V, not_dns_safe, ""},
      {"Upper", "r", "h", P, "https://h", "/Upper"},
      {"a b", "r", "h", P, "https://h", "/a%20b"},
      {"", "r", "h", P, "bucket name is empty", ""},
      {"", "", "h", V, "bucket name is empty", ""},
      {"buck", "", "h", P, "region is empty", ""},
      {"buck", "", "http://h", V, "region is empty", ""},
      // Endpoints.
      {"buck", "r", "", P, not_bare, ""},
      {"buck", "r", "", V, not_bare, ""},
      {"buck", "r", "https://", P, not_bare, ""},
      {"buck", "r", "https://", V, not_bare, ""},
      {"buck", "r", "h/p", P, not_bare, ""},
      {"buck", "r", "https://h/", V, not_bare, ""},
      {"buck", "r", "ftp://h", P, not_bare, ""},
      {"buck", "r", "HTTPS://h", V, not_bare, ""},
      {"buck", "r", "http://h", P, "destination endpoint is not https", ""},
      {"buck", "r", "http://h", V, not_bare, ""},
      {"buck", "r", "https://h", V, "https://buck.h", ""},
      {"buck", "r", "https://h:8443", P, "https://h:8443", "/buck"},
      {"buck", "r", "h:8443", V, "https://buck.h:8443", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket + " " + c.host + (c.addressing == P ? " path-style" : " virtual-hosted"));
    // Made anew for each row, because new_transport takes the credential by move.
    SigningCredential credential("AK", "secret-key");
    auto t = new_transport("dest", {c.bucket, c.region, c.host, c.addressing}, std::move(credential),
                           http_agent());
    // Whether the transport took the secret or refused, nothing of it is left behind here.
    EXPECT_EQ(credential.secret(), "");
    EXPECT_EQ(credential.buffer(), (std::array<std::uint8_t, SigningCredential::kCapacity>{}));
    if (c.base_url_or_error.starts_with("https://")) {
      ASSERT_TRUE(t) << unavailable_reason(t.error());
      EXPECT_EQ((*t)->base_url(), c.base_url_or_error);
      EXPECT_EQ((*t)->path_prefix(), c.path_prefix);
      EXPECT_EQ((*t)->destination_id(), "dest");
      EXPECT_EQ((*t)->policy().per_attempt_timeout, std::chrono::seconds(30));
      // A new transport has no run bound, and nothing can be sent until a caller binds one.
      EXPECT_EQ((*t)->run_binding()->current_run(), std::nullopt);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(unavailable_reason(t.error()), c.base_url_or_error);
      // The full message is a fixed opening followed by the same reason, so both forms are pinned.
      EXPECT_EQ(t.error().message(), "backup destination is unavailable: " + c.base_url_or_error);
    }
  }
  // Paths by addressing: the bucket leads the path, or the host.
  auto path_style =
      new_transport("d", {"b", "r", "h", Addressing::Path}, SigningCredential("AK", "s"), http_agent());
  auto virtual_hosted = new_transport("d", {"bkt", "r", "h", Addressing::VirtualHosted},
                                      SigningCredential("AK", "s"), http_agent());
  // Both must exist before they are dereferenced below.
  ASSERT_TRUE(path_style && virtual_hosted);
  // The bucket comes first, the slash inside the key stays a separator, and only the space is
  // encoded.
  EXPECT_EQ((*path_style)->object_path("dir/a b"), "/b/dir/a%20b");
  EXPECT_EQ((*path_style)->listing_path(), "/b");
  EXPECT_EQ((*path_style)->host(), "h");
  EXPECT_EQ((*virtual_hosted)->object_path("k"), "/k");
  // Without a bucket in the path the listing goes to the root, since a request path cannot be
  // empty.
  EXPECT_EQ((*virtual_hosted)->listing_path(), "/");
  EXPECT_EQ((*virtual_hosted)->host(), "bkt.h");
}

TEST(Endpoint, TheObjectStorePolicyIsFixed) {
  using namespace std::chrono_literals;
  // These values work together. Three attempts of 30 s and waits of 0.5 s and 1 s would come to
  // 91.5 s, so the 90 s deadline can bite: a third attempt that starts at 61.5 s gets 28.5 s.
  const RetryPolicy p = object_store_policy();
  EXPECT_EQ(p.per_attempt_timeout, 30s);
  EXPECT_EQ(p.overall_deadline, 90s);
  EXPECT_EQ(p.backoff_base, 500ms);
  // Besides 429 only server-side failures are listed. Other answers, such as 403 or 404, would not
  // change on a repeat and are final.
  EXPECT_EQ(p.retryable_statuses, (std::vector<std::uint16_t>{429, 500, 502, 503, 504}));
  // One mebibyte earns one second, so a large upload needs to keep up only that rate to stay
  // within its limits.
  EXPECT_EQ(p.bytes_per_extra_second, 1048576u);
  EXPECT_EQ(p.max_attempts, 3u);
}

}  // namespace
}  // namespace quillstow::backup::transport
