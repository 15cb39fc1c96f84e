// The paired-host object transport against the stand-in host, which checks every request's
// signature itself and keeps the objects in a scratch folder: the construction checks, every
// operation plain and encrypted, a 64 MiB streamed object, the status and reply tables, the
// retries with a fake clock, and the space query.
#include "backup/transport/host_transport.hpp"

#include <gtest/gtest.h>

#include "audit/capture.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/format/check_object_key.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "base/parallel_each.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

using namespace std::chrono_literals;
using backup::BackupTransport;
using backup::Duration;
using backup::HttpMethod;
using backup::RequestTimer;
using backup::host_transport::HostTransport;
using backup::host_transport::new_transport;
namespace fs = std::filesystem;
using test::HostCert;
using test::StandInHost;

// Drives the host transport through its calls and judges them from two sides: the text of the
// result, and the host's own log or object folder. host_config() and answer_rule() write the JSON
// that makes the host answer a route with a set reply instead of handling it, and set_config()
// swaps that while the host runs. A transport needs the suite's pinned certificate and a bound run
// before it can send, and transport() supplies both. FakeTimer replaces the waits between
// attempts, while timeouts still pass in real time.
const std::string kSecretHex = "00112233445566778899aabbccddeeff0123";
std::vector<std::uint8_t> secret_bytes(const std::string& hex) {
  // Takes two digits at a time, so "0011" gives 0x00 and 0x11. The text needs an even length, or
  // the last digit would become a byte of its own; stoi throws where it finds no hex digit.
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
std::string host_config(const std::string& rules = "[]", const std::string& extra = "") {
  // With the rules left at [] the host handles requests itself. The extra text is pasted in as it
  // is and so has to start with a comma, as in , "reserved": 42.
  return R"({"secret": ")" + kSecretHex + R"(", "rules": )" + rules + extra + "}";
}
// The default match covers the transport's routes, which begin with /backup/, so one rule answers
// whatever operation is called next.
std::string answer_rule(int status, const std::string& body,
                        const std::string& match = R"("prefix": "/backup/")") {
  std::string escaped;
  // The body becomes a JSON string inside the configuration, so quotes and backslashes get a
  // backslash: {"size": 5} is written as {\"size\": 5}, and the host sends the original text.
  // Other characters pass unchanged, so a body here must not hold a raw line break or control
  // character.
  for (char c : body) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return "[{" + match + R"(, "answer": {"status": )" + std::to_string(status) + R"(, "body": ")" + escaped +
         R"("}}])";
}

// Time moves only when the loop sleeps.
class FakeTimer final : public RequestTimer {
 public:
  Duration now() const override { return now_; }
  void sleep_for(Duration d) override {
    sleeps.push_back(d);
    // The clock has to move along with the sleep, or the request loop would never see its waits
    // count against the overall deadline.
    now_ += d;
  }
  // One entry for each wait between attempts, in order, so three attempts leave two.
  std::vector<Duration> sleeps;

 private:
  // Starts at 1000 s, beyond the 900 s overall deadline, so a loop that measured from zero instead
  // of from its own start would be out of time at once.
  Duration now_{1000s};
};

template <class T>
std::string outcome(const std::expected<T, FileServiceError>& r) {
  // Looks only at whether the call succeeded, so it also serves results without a value. A
  // head_object that finds nothing is "ok" here too, because absence is a value and not an error.
  return r ? "ok" : r.error().message();
}
// Spells the error's wording out by hand, so a change to the message shows up in these tests.
std::string unavailable(const std::string& reason) { return "backup destination is unavailable: " + reason; }

class HostTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    cert_ = test::make_host_cert(dir_->path(), "host");
    // Both value() calls throw on failure, so a bad pin or TLS setup stops the suite here instead
    // of failing in each test.
    pinned_ = backup::host_transport::shared_tls_config_pinned(
                  backup::host_pairing::parse_fingerprint(cert_.pin_hex).value())
                  .value();
  }
  static void TearDownTestSuite() { delete dir_; }

  // The timer is taken by reference and used in later calls, so a test has to declare its
  // FakeTimer before the transport that sleeps on it. A run is bound here because a new transport
  // has none and would refuse to send.
  std::unique_ptr<HostTransport> transport(const std::string& address,
                                           const std::string& secret_hex = kSecretHex,
                                           RequestTimer& timer = RequestTimer::real()) {
    auto t = new_transport("dest-1", address, secret_bytes(secret_hex), pinned_, timer);
    EXPECT_TRUE(t);
    (*t)->run_binding()->bind_run("run-1");
    return std::move(*t);
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline HostCert cert_;
  static inline std::shared_ptr<const TlsClientConfig> pinned_;
};

TEST_F(HostTransportTest, Construction) {
  struct Case {
    std::string address;
    std::string reason;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"192.0.2.7:7443", ""},
      {"https://192.0.2.7:7443", ""},
      {"http://192.0.2.7:7443", "endpoint_insecure"},
      {"http://", "endpoint_insecure"},
      {"", "endpoint_invalid"},
      {"https://", "endpoint_invalid"},
      {"ftp://192.0.2.7:7443", "endpoint_invalid"},
      {"://192.0.2.7:7443", "endpoint_invalid"},
      {"192.0.2.7:7443/x", "endpoint_invalid"},
      {"HTTP://192.0.2.7:7443", "endpoint_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Filled with a nonzero byte, so that the wiping checked below can be seen.
    std::vector<std::uint8_t> secret(20, 0xA5);
    auto t = new_transport("dest-1", c.address, std::move(secret), pinned_);
    if (c.reason.empty()) {
      ASSERT_TRUE(t) << t.error().message();
      EXPECT_EQ((*t)->base(), "https://192.0.2.7:7443");
      EXPECT_EQ((*t)->destination_id(), "dest-1");
      EXPECT_FALSE((*t)->run_binding()->current_run());
      const auto& p = (*t)->policy();
      EXPECT_EQ(p.per_attempt_timeout, 300s);
      // This is the tighter limit when attempts run long: three of 300 s with waits of 200 ms and
      // 400 ms would come to 900.6 s.
      EXPECT_EQ(p.overall_deadline, 900s);
      EXPECT_EQ(p.backoff_base, 200ms);
      EXPECT_EQ(p.retryable_statuses, (std::vector<std::uint16_t>{503, 504}));
      EXPECT_EQ(p.bytes_per_extra_second, 1048576u);
      EXPECT_EQ(p.max_attempts, 3u);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(), unavailable(c.reason));
      // The secret was wiped where it lay, not handed on.
      EXPECT_EQ(secret, std::vector<std::uint8_t>(20, 0));  // NOLINT(bugprone-use-after-move)
    }
  }
  // A 5 MiB upload earns five extra seconds for each attempt and for the request.
  const auto limits = backup::stretch_limits(backup::host_transport::host_policy(), 5 * 1048576);
  EXPECT_EQ(limits.attempt, 305s);
  EXPECT_EQ(limits.request, 905s);
}

// Every operation through `t`, with the host's folder as the judge of what was stored.
void every_operation(BackupTransport& t, StandInHost& host, bool sealed) {
  // The steps build on one another and need a host with an empty store: the listing counts on
  // exactly the objects written before it, and the deletion on the first of them. A failed ASSERT
  // leaves this function only, not the test that called it.
  ASSERT_EQ(outcome(t.put_object("gen/a.txt", "hello")), "ok");
  EXPECT_EQ(t.get_object("gen/a.txt").value_or("?"), "hello");
  // Reads the host's file directly, since a round trip through the same transport would also pass
  // if sealing did nothing.
  if (!sealed)
    EXPECT_EQ(test::read_file(host.object_file("gen/a.txt")), "hello");
  else
    EXPECT_NE(test::read_file(host.object_file("gen/a.txt")), "hello");
  auto head = t.head_object("gen/a.txt");
  ASSERT_TRUE(head && *head);
  // Five in both modes, so the envelope has to report the length of the plain text and not that of
  // the sealed file.
  EXPECT_EQ((*head)->size, 5u);
  EXPECT_EQ((*head)->key, "gen/a.txt");
  if (!sealed) {
    EXPECT_EQ((*head)->sha256, sha256_hex("hello"));
  }

  const std::string bytes(300000, 'z');
  SpanSource source(bytes);
  ASSERT_EQ(outcome(t.put_object_from_file("gen/b.bin", source, bytes.size())), "ok");
  StringSink sink;
  auto got = t.get_object_to("gen/b.bin", sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, bytes.size());
  EXPECT_EQ(sink.bytes(), bytes);
  // Lies outside "gen/", so a listing that ignored its prefix would return three entries and fail
  // the count.
  ASSERT_EQ(outcome(t.put_object("other", "x")), "ok");

  auto listed = t.list_objects("gen/");
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  // Positions can be checked because the host lists these in key order; the host transport itself
  // does not sort, as the reply table shows.
  EXPECT_EQ((*listed)[0].key, "gen/a.txt");
  EXPECT_EQ((*listed)[0].size, 5u);
  EXPECT_EQ((*listed)[1].key, "gen/b.bin");
  EXPECT_EQ((*listed)[1].size, bytes.size());

  ASSERT_EQ(outcome(t.delete_object("gen/a.txt")), "ok");
  EXPECT_EQ(outcome(t.delete_object("gen/a.txt")), "ok");  // already gone counts as removed
  EXPECT_EQ(outcome(t.get_object("gen/a.txt")),
            FileServiceError(fse::DestinationObjectMissing{"gen/a.txt"}).message());
  auto gone = t.head_object("gen/a.txt");
  // A missing object is a successful answer with nothing in it, unlike get_object above, which
  // reports the missing key as an error.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(fs::exists(host.object_file("gen/a.txt")));
  EXPECT_EQ(t.destination_id(), "dest-1");
}

TEST_F(HostTransportTest, EveryOperationPlainAndEncrypted) {
  StandInHost host(cert_, host_config());
  auto plain = transport(host.address());
  // Has to exist before the operations run, or their events would be gone by the time they are
  // checked.
  audit::CapturingSubscriber capture;
  every_operation(*plain, host, false);

  // Every request signed (checked by the host itself), under the bound run, with its type.
  const auto requests = host.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.path);
    EXPECT_TRUE(r.signature_ok);
    EXPECT_EQ(r.run, "run-1");
    // Uploads alone carry raw bytes. The other requests are marked as JSON, even the GETs that
    // have no body.
    const bool upload = r.path.starts_with("/backup/object/put/");
    EXPECT_EQ(r.content_type, upload ? "application/octet-stream" : "application/json");
    EXPECT_EQ(r.method,
              upload || r.path.starts_with("/backup/object/delete/") || r.path == "/backup/object/list"
                  ? "POST"
                  : "GET");
  }
  const auto list =
      std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/backup/object/list"; });
  ASSERT_NE(list, requests.end());
  // The log holds a hash of the body, so the transport's JSON has to match to the byte, with no
  // space after the colon.
  EXPECT_EQ(list->body_sha256, sha256_hex(R"({"prefix":"gen/"})"));
  for (const auto& e : capture.events()) {
    if (!e.target.starts_with("quillstow.bundle_lifecycle")) continue;
    EXPECT_EQ(e.field("host"), host.address());
    EXPECT_EQ(e.field("run_id"), "run-1");
  }

  // A second host gives the sealed pass its own empty store; in the first one "gen/b.bin" and
  // "other" are still present.
  StandInHost sealed_host(cert_, host_config());
  // The key is random, so the sealed bytes cannot be predicted, and every_operation can only check
  // that they differ from the plain text.
  backup::EnvelopeTransport sealed(transport(sealed_host.address()), envelope::SecretKey::random(), 65536);
  every_operation(sealed, sealed_host, true);
}

TEST_F(HostTransportTest, A64MiBObjectStreamsBothWays) {
  StandInHost host(cert_, host_config());
  auto t = transport(host.address());
  std::string bytes(64u << 20, '\0');
  // The bytes vary with their position, so a chunk that is lost, repeated or swapped changes the
  // digest. With one constant byte a swap would go unseen.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string digest = sha256_hex(bytes);
  SpanSource source(bytes);
  ASSERT_EQ(outcome(t->put_object_from_file("big/object", source, bytes.size())), "ok");
  // Frees the 64 MiB before the download, and the digest taken earlier stands in for them. The
  // source was built over this buffer, so it must not be read after this point.
  bytes.clear();
  bytes.shrink_to_fit();
  auto stored = test::run("sha256sum " + test::shell_quote(host.object_file("big/object").string()));
  // sha256sum prints 64 hex digits and then the file name, so only the digits are compared.
  EXPECT_EQ(stored.out.substr(0, 64), digest);

  // Hashes each piece as it arrives and keeps none. Returning the full size tells the transport
  // that the whole piece was taken.
  struct HashSink final : ByteSink {
    Sha256 hash;
    std::expected<std::size_t, IoError> write(ByteSpan b) override {
      hash.update(b.data(), b.size());
      return b.size();
    }
  } sink;
  auto got = t->get_object_to("big/object", sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 64u << 20);
  EXPECT_EQ(sink.hash.hex_digest(), digest);
}

TEST_F(HostTransportTest, RefusedSignaturesAndMissingRuns) {
  StandInHost host(cert_, host_config());
  // Well-formed hex but another key, so the request really goes out and the host is the one to
  // refuse it. The single log entry shows that such a refusal is not tried again.
  auto wrong = transport(host.address(), "ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(outcome(wrong->get_object("k")), unavailable("host_refused_signature"));
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_FALSE(host.requests()[0].signature_ok);

  auto unbound = transport(host.address());
  unbound->run_binding()->unbind_run();
  audit::CapturingSubscriber capture;
  EXPECT_EQ(outcome(unbound->put_object("k", "v")),
            unavailable("no backup run is bound to this destination"));
  EXPECT_EQ(outcome(backup::host_transport::query_space(*unbound)),
            unavailable("no backup run is bound to this destination"));
  EXPECT_EQ(host.requests().size(), 1u);
  // The refusal comes ahead of the request loop, so not even an "intent" event is written.
  EXPECT_TRUE(capture.events().empty());

  // Bodies above 2 GiB never leave: refused before anything is read or sent.
  const std::string small = "x";
  // This transport still has no run bound, and yet the error names the size: the length is checked
  // before the run is looked up.
  EXPECT_EQ(
      outcome(unbound->put_object("k", std::string_view(small.data(), backup::kMaxObjectBytes + 1))),
      FileServiceError(fse::DestinationObjectTooLarge{backup::kMaxObjectBytes + 1, backup::kMaxObjectBytes})
          .message());
  SpanSource source(small);
  EXPECT_EQ(
      outcome(unbound->put_object_from_file("k", source, backup::kMaxObjectBytes + 1)),
      FileServiceError(fse::DestinationObjectTooLarge{backup::kMaxObjectBytes + 1, backup::kMaxObjectBytes})
          .message());
  // A key outside the path's safe set fails before sending.
  EXPECT_EQ(outcome(transport(host.address())->get_object("a b")), unavailable("endpoint_invalid"));
  // Still the one request from the wrong secret; the unbound, oversized and bad-key calls added
  // none. The bad key went through a transport with a run bound, so its error cannot come from a
  // missing run.
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(HostTransportTest, StatusTable) {
  StandInHost host(cert_, host_config());
  // The 503 rows make the transport back off and try again, and with this timer those waits take
  // no real time.
  FakeTimer timer;
  auto t = transport(host.address(), kSecretHex, timer);
  struct Op {
    const char* name;
    // Says whether a 404 with the code object_missing is reported as that key missing. It is false
    // for head_object although that call takes a key, because there the answer counts as a missing
    // route.
    bool keyed;
    std::function<std::string()> call;
  };
  const std::vector<Op> ops = {
      {"get_object", true, [&] { return outcome(t->get_object("k/1")); }},
      {"put_object", true, [&] { return outcome(t->put_object("k/1", "v")); }},
      {"put_object_from_file", true,
       [&] {
         SpanSource s(std::string_view("vv"));
         return outcome(t->put_object_from_file("k/1", s, 2));
       }},
      {"head_object", false, [&] { return outcome(t->head_object("k/1")); }},
      {"list_objects", false, [&] { return outcome(t->list_objects("k/")); }},
      {"delete_object", true, [&] { return outcome(t->delete_object("k/1")); }},
      {"get_object_to", true,
       [&] {
         StringSink s;
         auto r = t->get_object_to("k/1", s);
         // The text of an error reply must never reach the caller's sink, where it would pass for
         // object bytes.
         EXPECT_EQ(s.bytes(), "");
         return outcome(r);
       }},
      {"query_space", false, [&] { return outcome(backup::host_transport::query_space(*t)); }},
  };
  const std::string missing = FileServiceError(fse::DestinationObjectMissing{"k/1"}).message();
  struct Status {
    int status;
    std::string body;
    std::string keyed, unkeyed;
  };
  // The two columns differ in one row, the 404 whose JSON code is object_missing; its spaces and
  // extra member do no harm. A 404 with another code or no body means the route is absent. The 413
  // and 507 replies carry no figures, so zeros stand in their errors, next to the 2 GiB limit the
  // transport knows itself. 418 stands for a status without a meaning of its own.
  const std::vector<Status> statuses = {
      {400, "", unavailable("host_rejected_request"), unavailable("host_rejected_request")},
      {401, "", unavailable("host_refused_signature"), unavailable("host_refused_signature")},
      {404, R"( {"code": "object_missing", "detail": 1} )", missing, unavailable("host_no_such_route")},
      {404, "", unavailable("host_no_such_route"), unavailable("host_no_such_route")},
      {404, R"({"code": "no_such_bucket"})", unavailable("host_no_such_route"),
       unavailable("host_no_such_route")},
      {405, "", unavailable("host_no_such_route"), unavailable("host_no_such_route")},
      {413, "", FileServiceError(fse::DestinationObjectTooLarge{0, 2147483648}).message(),
       FileServiceError(fse::DestinationObjectTooLarge{0, 2147483648}).message()},
      {422, "", unavailable("host_refused_operation"), unavailable("host_refused_operation")},
      {503, "", unavailable("host_not_a_destination"), unavailable("host_not_a_destination")},
      {507, "", FileServiceError(fse::DestinationInsufficientSpace{0, 0}).message(),
       FileServiceError(fse::DestinationInsufficientSpace{0, 0}).message()},
      {418, "", unavailable("host_failed"), unavailable("host_failed")},
  };
  for (const Status& s : statuses) {
    host.set_config(host_config(answer_rule(s.status, s.body)));
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " answered " + std::to_string(s.status) + " " + s.body);
      // delete_object reports the key missing on that 404 as well, although deleting an absent
      // object succeeds when the host handles it itself.
      EXPECT_EQ(op.call(), op.keyed ? s.keyed : s.unkeyed);
    }
  }
}

TEST_F(HostTransportTest, ReplyTable) {
  StandInHost host(cert_, host_config());
  auto t = transport(host.address());
  // Flattens a reply to "key size hash", with "-" for no hash. The key is the one asked for, since
  // the replies below do not contain it.
  auto head_with = [&](const std::string& body) {
    host.set_config(host_config(answer_rule(200, body)));
    auto r = t->head_object("k");
    if (!r) return r.error().message();
    if (!*r) return std::string("absent");
    return (*r)->key + " " + std::to_string((*r)->size) + " " + (*r)->sha256.value_or("-");
  };
  // A false "present" settles the matter, and the size beside it is ignored.
  EXPECT_EQ(head_with(R"({"present": false, "size": 5})"), "absent");
  // A record that reads well but lacks its size has a reason of its own, apart from the replies
  // below that cannot be read at all.
  EXPECT_EQ(head_with(R"({"present": true})"), unavailable("host_head_reply_has_no_size"));
  EXPECT_EQ(head_with(R"({"present": true, "size": 5, "sha256": null, "extra": [1]})"), "k 5 -");
  EXPECT_EQ(head_with(R"({"present": true, "size": 5, "sha256": "AB"})"), "k 5 AB");
  // An array is read by position, so true and 7 stand for present and size.
  EXPECT_EQ(head_with(R"([true, 7])"), "k 7 -");
  // A repeated member makes the reply unreadable even when both values agree, so there is never a
  // choice between two.
  EXPECT_EQ(head_with(R"({"present": true, "present": true, "size": 5})"),
            unavailable("host_head_reply_unreadable"));
  EXPECT_EQ(head_with(R"({"present": true, "size": -5})"), unavailable("host_head_reply_unreadable"));
  EXPECT_EQ(head_with(R"({"present": true, "size": 5} x)"), unavailable("host_head_reply_unreadable"));
  EXPECT_EQ(head_with(""), unavailable("host_head_reply_unreadable"));

  auto list_with = [&](const std::string& body) {
    host.set_config(host_config(answer_rule(200, body)));
    auto r = t->list_objects("");
    if (!r) return r.error().message();
    std::string out;
    for (const auto& m : *r) out += m.key + ":" + std::to_string(m.size) + ":" + m.sha256.value_or("-") + " ";
    return out;
  };
  EXPECT_EQ(list_with(R"({"objects": []})"), "");
  // A reply without "objects" is an error and not an empty listing, which would make a full
  // destination look bare.
  EXPECT_EQ(list_with(R"({"other": 1})"), unavailable("host_list_reply_unreadable"));
  EXPECT_EQ(list_with(R"({"objects": [{"key": "z", "size": 1}, {"key": "a", "size": 2, "sha256": "ff"}]})"),
            "z:1:- a:2:ff ");  // the host's order, not sorted
  EXPECT_EQ(list_with(R"({"objects": [{"key": "a", "size": 1, "size": 1}]})"),
            unavailable("host_list_reply_unreadable"));
  // A key no key may be is passed over, and named with the rule it breaks, so that the person
  // can find it at the host.
  (void)t->take_passed_over();
  EXPECT_EQ(list_with(R"({"objects": [{"key": "a/../b", "size": 1}, {"key": "c", "size": 2}]})"), "c:2:- ");
  // The JSON escapes decode to a key of four characters: a, one backslash, b and the control
  // character 1. The message below writes that last one out as \x01, so it can be read on a
  // screen.
  EXPECT_EQ(list_with(R"({"objects": [{"key": "a\\b\u0001", "size": 1}]})"), "");
  // Names from both listings come back together, in the order they were met.
  EXPECT_EQ(t->take_passed_over(),
            (std::vector<std::string>{"'a/../b' at the destination: key has a parent-directory segment",
                                      "'a\\b\\x01' at the destination: key contains a backslash"}));
}

TEST_F(HostTransportTest, SpaceReplies) {
  StandInHost host(cert_, host_config("[]", R"(, "available": 123456789012, "reserved": 42)"));
  auto t = transport(host.address());
  auto space = backup::host_transport::query_space(*t);
  ASSERT_TRUE(space) << space.error().message();
  // Too large for 32 bits, so a narrower field on the way would change it.
  EXPECT_EQ(space->available, 123456789012u);
  EXPECT_EQ(space->reserved, 42u);
  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/backup/space");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body_length, 0u);

  auto with = [&](const std::string& body) {
    host.set_config(host_config(answer_rule(200, body)));
    auto r = backup::host_transport::query_space(*t);
    return r ? std::to_string(r->available) + "/" + std::to_string(r->reserved) : r.error().message();
  };
  const std::string unreadable = unavailable("host_space_reply_unreadable");
  // "reserved" may be left out and then counts as 0, while a reply without "available" is refused
  // further down.
  EXPECT_EQ(with(R"({"available": 10})"), "10/0");
  EXPECT_EQ(with(R"( {"available": 10, "reserved": 3, "note": "x"} )"), "10/3");
  // The largest 64-bit value is still accepted. One more, tried below, has to be refused, as
  // wrapping round would report 0 bytes free.
  EXPECT_EQ(with(R"({"available": 18446744073709551615})"), "18446744073709551615/0");
  EXPECT_EQ(with(R"({"reserved": 3})"), unreadable);
  EXPECT_EQ(with(R"({"available": -1})"), unreadable);
  EXPECT_EQ(with(R"({"available": 10.5})"), unreadable);
  EXPECT_EQ(with(R"({"available": 10, "reserved": 0.5})"), unreadable);
  EXPECT_EQ(with(R"({"available": "10"})"), unreadable);
  EXPECT_EQ(with(R"({"available": 18446744073709551616})"), unreadable);
  EXPECT_EQ(with(R"({"available": 10, "available": 10})"), unreadable);
  // A second JSON value after the record is refused just like stray text, so a reply has to be one
  // record and nothing more.
  EXPECT_EQ(with(R"({"available": 10} {})"), unreadable);
  EXPECT_EQ(with(R"({"available": 10}x)"), unreadable);
  EXPECT_EQ(with(""), unreadable);

  host.set_config(host_config(answer_rule(507, "")));
  EXPECT_EQ(outcome(backup::host_transport::query_space(*t)),
            FileServiceError(fse::DestinationInsufficientSpace{0, 0}).message());
  // The space query names no object, so the object_missing code changes nothing and the 404 means
  // the route is absent.
  host.set_config(host_config(answer_rule(404, R"({"code": "object_missing"})")));
  EXPECT_EQ(outcome(backup::host_transport::query_space(*t)), unavailable("host_no_such_route"));
}

// An answer that is not an object is held in memory only up to a few MiB (a listing somewhat
// more): a host that declares a longer error, record or listing is refused before its body is
// read, and is not asked again; an object read whole keeps the object limit.
TEST_F(HostTransportTest, RepliesHeldInMemoryAreCappedWhileObjectsKeepTheirLimit) {
  StandInHost host(cert_, host_config());
  auto t = transport(host.address());
  // One byte more than 9 MiB, which is past the cap for replies held in memory and far below the 2
  // GiB object limit.
  const std::string object((9 << 20) + 1, 'o');
  ASSERT_TRUE(t->put_object("cap/object", object));
  // Unlike answer_rule, this pastes the body in unescaped, so the caller has to pass text that is
  // already escaped. body_bytes sets the length the host declares, 600 MiB or 629145600 bytes in
  // the rows below.
  const auto long_answer = [](int status, const std::string& body, std::uint64_t bytes,
                              const std::string& match) {
    return "[{" + match + R"(, "answer": {"status": )" + std::to_string(status) + R"(, "body": ")" + body +
           R"(", "body_bytes": )" + std::to_string(bytes) + "}}]";
  };
  const auto list = [&] {
    auto r = t->list_objects("cap/");
    return r ? std::to_string(r->size()) + " listed" : r.error().message();
  };
  const auto space = [&] {
    auto r = t->available_space();
    return r ? std::string("space answered") : r.error().message();
  };
  const std::string too_large = unavailable("response_too_large");
  // The raw string keeps its backslashes, which the configuration's JSON needs around the quoted
  // name.
  const std::string big_list = R"({\"objects\": [)";
  const struct {
    std::string name, rules;
    std::function<std::string()> op;
    std::string want;
  } rows[] = {
      {"a 500 of 600 MiB on a listing",
       long_answer(500, "", 600ull << 20, R"("prefix": "/backup/object/list")"), list, too_large},
      {"a 507 of 600 MiB on the space query",
       long_answer(507, "", 600ull << 20, R"("prefix": "/backup/space")"), space, too_large},
      {"a space record of 600 MiB", long_answer(200, "{", 600ull << 20, R"("prefix": "/backup/space")"),
       space, too_large},
      {"a listing of 600 MiB", long_answer(200, big_list, 600ull << 20, R"("prefix": "/backup/object/list")"),
       list, too_large},
      {"an object past the reply cap, read whole", "[]",
       [&] {
         auto r = t->get_object("cap/object");
         // Compares the content here and returns a short text, so that a failure does not print 9
         // MiB.
         return r ? (*r == object ? std::string("the object") : std::string("other bytes"))
                  : r.error().message();
       },
       "the object"},
      {"the same listing answered by the host", "[]", list, "1 listed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host.set_config(host_config(row.rules));
    // Clears away the upload above and the rows before, so the count below belongs to this row
    // alone.
    host.clear_log();
    EXPECT_EQ(row.op(), row.want);
    EXPECT_EQ(host.requests().size(), 1u);
  }
}

// The events of the request loop, as "op:attempt[:status|:reason]".
std::vector<std::string> loop_events(const audit::CapturingSubscriber& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (!e.target.starts_with("quillstow.bundle_lifecycle")) continue;
    // Cuts the common prefix off the name: backup_transport_completed with attempt 1 and status
    // 503 becomes "completed:1:503". The op and attempt fields are read without a check, so events
    // of this target have to carry both.
    out.push_back(e.field("op")->substr(std::string("backup_transport_").size()) + ":" + *e.field("attempt") +
                  (e.field("status") ? ":" + *e.field("status") : "") +
                  (e.field("reason") ? ":" + *e.field("reason") : ""));
  }
  return out;
}

// Uploads on as many threads as the transport declares, each on a connection of its own: every
// object arrives whole and signed, and the one the host refuses fails with its own refusal.
TEST_F(HostTransportTest, UploadsOnSeveralThreadsArriveWholeAndAFailureKeepsItsCause) {
  StandInHost host(cert_, host_config(R"([{"method": "POST", "path": "/backup/object/put/side/refused", )"
                                      R"("answer": {"status": 507}}])"));
  auto t = transport(host.address());
  // With a single worker the uploads would run one after another, and the test would say nothing
  // about threads.
  ASSERT_GT(t->put_workers(), 1u);
  constexpr std::size_t kObjects = 24;
  // Length and letter both depend on the index, so bytes that ended up in another object would
  // show. Index 0 gives 20000 times 'a', index 23 gives 43299 times 'x'; more than 26 objects
  // would run past 'z'.
  const auto body = [](std::size_t i) { return std::string(20000 + i * 1013, static_cast<char>('a' + i)); };
  // Called from several threads at once on the one transport. The key, bytes and source are local
  // to the call, so the threads share nothing else that changes. Even indexes go in whole and odd
  // ones through a source, which covers both upload paths.
  const auto send = [&](std::size_t i) -> std::expected<void, FileServiceError> {
    const std::string key = "side/" + std::to_string(i);
    const std::string bytes = body(i);
    if (i % 2 == 0) return t->put_object(key, bytes);
    SpanSource source(bytes);
    return t->put_object_from_file(key, source, bytes.size());
  };
  ASSERT_TRUE(parallel::for_each_index<FileServiceError>(kObjects, t->put_workers(), send));
  for (std::size_t i = 0; i < kObjects; ++i)
    EXPECT_EQ(test::read_file(host.object_file("side/" + std::to_string(i))), body(i)) << i;
  std::size_t puts = 0;
  for (const auto& r : host.requests()) {
    if (!r.path.starts_with("/backup/object/put/side/")) continue;
    ++puts;
    EXPECT_TRUE(r.signature_ok) << r.path;
    EXPECT_EQ(r.run, "run-1");
  }
  // Exactly one request for each object, so none was lost and none had to be sent again.
  EXPECT_EQ(puts, kObjects);

  // Sends the refused key in place of index 5 and the same objects as before for the rest, so the
  // only failure to report is the 507.
  const auto with_refusal = [&](std::size_t i) -> std::expected<void, FileServiceError> {
    if (i == 5) return t->put_object("side/refused", "no room");
    return send(i);
  };
  auto refused = parallel::for_each_index<FileServiceError>(kObjects, t->put_workers(), with_refusal);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().get_if<fse::DestinationInsufficientSpace>()) << refused.error().message();
}

TEST_F(HostTransportTest, RetriesWithAFakeClock) {
  StandInHost host(cert_, host_config());
  // Stored before any rule is set, so the object is there once the busy answers are used up.
  ASSERT_EQ(outcome(transport(host.address())->put_object("k", "stored")), "ok");

  {  // a GET meeting 503, 503 and then the object
    FakeTimer timer;
    auto t = transport(host.address(), kSecretHex, timer);
    host.clear_log();
    host.set_config(
        host_config(R"([{"method": "GET", "prefix": "/backup/", "times": 2, "answer": {"status": 503}}])"));
    audit::CapturingSubscriber capture;
    EXPECT_EQ(t->get_object("k").value_or("?"), "stored");
    // The wait starts at the policy's 200 ms and doubles; three attempts have two waits between
    // them.
    EXPECT_EQ(timer.sleeps, (std::vector<Duration>{200ms, 400ms}));
    EXPECT_EQ(loop_events(capture),
              (std::vector<std::string>{"intent:1", "completed:1:503", "intent:2", "completed:2:503",
                                        "intent:3", "completed:3:200"}));
    // Three attempts, each signed afresh (the host refuses a nonce it has seen).
    ASSERT_EQ(host.requests().size(), 3u);
    for (const auto& r : host.requests()) EXPECT_TRUE(r.signature_ok);
  }
  // A POST that does the same however often it arrives (a plain write, a delete, a listing) is
  // sent again after one busy answer; a conditional create, whose answer depends on what it finds,
  // is not.
  const struct {
    const char* name;
    std::function<std::string(backup::BackupTransport&)> call;
    std::string outcome;
    // The number of requests expected at the host, the first attempt included.
    std::size_t requests;
  } posts[] = {
      {"put", [](backup::BackupTransport& t) { return outcome(t.put_object("k", "v")); }, "ok", 2},
      {"delete", [](backup::BackupTransport& t) { return outcome(t.delete_object("k")); }, "ok", 2},
      {"list", [](backup::BackupTransport& t) { return outcome(t.list_objects("")); }, "ok", 2},
      {"conditional create",
       [](backup::BackupTransport& t) { return outcome(t.create_object_exclusive("fresh", "v")); },
       unavailable("host_not_a_destination"), 1},
  };
  for (const auto& post : posts) {
    SCOPED_TRACE(post.name);
    FakeTimer timer;
    auto t = transport(host.address(), kSecretHex, timer);
    host.clear_log();
    // Each case's rule its own (the host counts a rule's matches by its text).
    host.set_config(host_config(R"([{"method": "POST", "prefix": "/backup/", "times": 1, "case": ")" +
                                std::string(post.name) + R"(", "answer": {"status": 503}}])"));
    EXPECT_EQ(post.call(*t), post.outcome);
    EXPECT_EQ(host.requests().size(), post.requests);
    // Every request after the first follows one wait: one sleep for the two-request cases and none
    // for the conditional create.
    EXPECT_EQ(timer.sleeps.size(), post.requests - 1);
  }
  {  // a GET timing out three times; the 300 s attempt is shortened so that the test waits little
    FakeTimer timer;
    auto t = transport(host.address(), kSecretHex, timer);
    auto policy = backup::host_transport::host_policy();
    // Timeouts run on real time, so each silent attempt costs a full second here whatever the fake
    // timer says. The change is made on a copy of the policy and set on this transport alone.
    policy.per_attempt_timeout = 1s;
    t->set_policy(policy);
    host.clear_log();
    host.set_config(host_config(R"([{"prefix": "/", "answer": {"silent": true}}])"));
    audit::CapturingSubscriber capture;
    EXPECT_EQ(outcome(t->get_object("k")), unavailable("timeout"));
    EXPECT_EQ(timer.sleeps, (std::vector<Duration>{200ms, 400ms}));
    // An attempt without an answer ends in "failed" with a reason, where the 503 attempts above
    // ended in "completed" with a status.
    EXPECT_EQ(loop_events(capture),
              (std::vector<std::string>{"intent:1", "failed:1:timeout", "intent:2", "failed:2:timeout",
                                        "intent:3", "failed:3:timeout"}));
    // A plain write that times out is tried as often as a GET; a conditional create once.
    capture.events();
    host.clear_log();
    EXPECT_EQ(outcome(t->put_object("k", "v")), unavailable("timeout"));
    EXPECT_EQ(host.requests().size(), 3u);
    host.clear_log();
    EXPECT_EQ(outcome(t->create_object_exclusive("fresh", "v")), unavailable("timeout"));
    // A create that timed out may have been carried out all the same, and a second one would then
    // trip over the object its own first attempt had made.
    EXPECT_EQ(host.requests().size(), 1u);
  }
}

// The stand-in's switches that the identity-marker and run-binding tests rely on, shown
// through the transport: a stored marker, a read-back that finds another id or nothing, and
// slow or dropped answers; the host's log records every request's run header.
TEST_F(HostTransportTest, StandInSwitchesForTheIdentityMarker) {
  const std::string marker = ".quillstow-backup-destination.json";
  // The rules below match this exact path, so that writes of the marker still reach the host's own
  // handling.
  const std::string get_marker = "/backup/object/get/" + marker;
  StandInHost host(cert_, host_config());
  FakeTimer timer;
  auto t = transport(host.address(), kSecretHex, timer);
  EXPECT_EQ(outcome(t->get_object(marker)),
            FileServiceError(fse::DestinationObjectMissing{marker}).message());

  // A host that already holds a marker.
  fs::create_directories(host.store() / "objects");
  // Written straight into the host's folder, past the transport, as if the marker had been there
  // before this client came.
  test::write_file(host.object_file(marker), R"({"format_version": 1, "destination_id": "held"})");
  EXPECT_EQ(t->get_object(marker).value_or("?"), R"({"format_version": 1, "destination_id": "held"})");
  // Clears the marker again, because the next steps begin with a read that has to find nothing.
  fs::remove(host.object_file(marker));

  // The read-back after a write answers another writer's marker, once.
  host.set_config(host_config(R"([{"method": "GET", "path": ")" + get_marker +
                              R"(", "after": 1, "times": 1, "answer": {"status": 200, "body": "other"}}])"));
  // "after": 1 lets this first read through to the store, which is empty. "times": 1 then spends
  // the false answer on the read after the write, and the third read gets the real marker.
  EXPECT_FALSE(t->get_object(marker));
  ASSERT_EQ(outcome(t->put_object(marker, "mine")), "ok");
  EXPECT_EQ(t->get_object(marker).value_or("?"), "other");
  EXPECT_EQ(t->get_object(marker).value_or("?"), "mine");

  // The write is accepted, then the marker reads as missing.
  host.set_config(
      host_config(R"([{"method": "GET", "path": ")" + get_marker +
                  R"(", "after": 0, "answer": {"status": 404, "body": "{\"code\": \"object_missing\"}"}}])"));
  // The write does reach the store; only the reads are answered with the 404, from the first one
  // on because "after" is 0.
  ASSERT_EQ(outcome(t->put_object(marker, "mine")), "ok");
  EXPECT_EQ(outcome(t->get_object(marker)),
            FileServiceError(fse::DestinationObjectMissing{marker}).message());

  // Slow (answers after a pause) and dropped (closes without answering).
  host.set_config(host_config(R"([{"prefix": "/backup/", "answer": {"delay": 0.3}}])"));
  // The pause of 0.3 s is real time but well inside the attempt's limit, so the stored marker
  // still arrives.
  EXPECT_EQ(t->get_object(marker).value_or("?"), "mine");
  host.set_config(host_config(R"([{"prefix": "/backup/", "answer": {"drop": true}}])"));
  EXPECT_EQ(outcome(t->get_object(marker)), unavailable("connection"));

  // The log is not cleared in this test, so this covers the requests from all the steps above, the
  // dropped ones included.
  for (const auto& r : host.requests()) EXPECT_EQ(r.run, "run-1");
}

}  // namespace
}  // namespace quillstow
