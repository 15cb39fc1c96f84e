// The object-store transport against s3rver over HTTPS on 127.0.0.1 (signatures checked in
// front of it), path-style and virtual-hosted, with curl's own SigV4 signer and sha256sum as
// independent judges of what was stored and read; with the fault proxy in between where a
// request has to fail. Also the run id of an operation and the identity marker over the store.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "audit/capture.hpp"
#include "backup/engine/identity_marker.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/transport/lease_ops.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/backup_errors.hpp"
#include "lease_looks.hpp"
#include "object_store_fixture.hpp"

namespace quillstow::backup::transport {
namespace {

using records::Addressing;
namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

class S3rverTest : public test::S3rverSuite {
 protected:
  static void SetUpTestSuite() { start("path-bucket vbucket"); }

  std::unique_ptr<ObjectStoreTransport> transport(Addressing addressing, std::string secret = "S3RVER") {
    return test::stand_in_transport(s3_->cert, s3_->server.port(),
                                    addressing == Addressing::Path ? "path-bucket" : "vbucket", addressing,
                                    "S3RVER", std::move(secret));
  }

  // curl signing by itself: the URL of `key` in the bucket of that addressing style.
  std::string curl(Addressing addressing, const std::string& key, const std::string& args) const {
    const std::string port = std::to_string(s3_->server.port());
    const std::string host = addressing == Addressing::Path ? "s3.store.test" : "vbucket.s3.store.test";
    const std::string path = addressing == Addressing::Path ? "/path-bucket/" + key : "/" + key;
    return "curl -sS --fail --cacert " + shell_quote(s3_->cert.cert.string()) + " --resolve " + host + ":" +
           port +
           ":127.0.0.1 --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER -H "
           "x-amz-content-sha256:UNSIGNED-PAYLOAD " +
           args + " " + shell_quote("https://" + host + ":" + port + path);
  }

  static std::string reason(const FileServiceError& e) {
    if (const auto* u = e.get_if<fse::DestinationUnavailable>()) return u->reason;
    if (const auto* m = e.get_if<fse::DestinationObjectMissing>()) return "missing " + m->key;
    if (const auto* m = e.get_if<fse::DestinationMarkerMalformed>()) return "marker: " + m->reason;
    return "(another error)";
  }

  // The fault proxy in front of the store, spoiling requests by `rules` (see fault_proxy.py).
  struct Proxy {
    std::unique_ptr<test::ChildServer> server;
    fs::path log;
    // One JSON line per request that reached the proxy.
    std::vector<std::string> requests() const { return test::log_lines(log); }
  };
  Proxy proxy(const std::string& rules_json) {
    static int serial = 0;
    ++serial;
    const fs::path rules = s3_->dir.path() / ("rules" + std::to_string(serial) + ".json");
    Proxy p{nullptr, s3_->dir.path() / ("proxy" + std::to_string(serial) + ".jsonl")};
    test::write_file(rules, rules_json);
    p.server = std::make_unique<test::ChildServer>(
        "python3 " + shell_quote((test::source_dir() / "tests/support/fault_proxy.py").string()) + " " +
        shell_quote(s3_->cert.cert.string()) + " " + shell_quote(s3_->cert.key.string()) + " " +
        std::to_string(s3_->server.port()) + " " + shell_quote(rules.string()) + " " +
        shell_quote(p.log.string()));
    EXPECT_NE(p.server->port(), 0);
    return p;
  }
  std::unique_ptr<ObjectStoreTransport> through(const Proxy& p, Addressing addressing,
                                                StoreClocks clocks = {}) {
    return test::stand_in_transport(s3_->cert, p.server->port(),
                                    addressing == Addressing::Path ? "path-bucket" : "vbucket", addressing,
                                    "S3RVER", "S3RVER", "us-east-1", clocks);
  }

  // "<method>:<attempt>[:<status or reason>]" of each transport event, and the run ids they carry.
  static std::vector<std::string> ops(const audit::CapturingSubscriber& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
      if (auto op = e.field("op"); op && op->starts_with("backup_transport_"))
        out.push_back(*e.field("method") + ":" + *e.field("attempt") +
                      (e.field("status") ? ":" + *e.field("status") : "") +
                      (e.field("reason") ? ":" + *e.field("reason") : "") +
                      (*op == "backup_transport_intent" ? "" : "."));
    return out;
  }
  static std::set<std::string> run_ids(const audit::CapturingSubscriber& capture) {
    std::set<std::string> out;
    for (const auto& e : capture.events())
      if (auto op = e.field("op"); op && op->starts_with("backup_transport_"))
        out.insert(e.field("run_id").value_or(""));
    return out;
  }

  static std::string sha256_of(const fs::path& p) {
    return run("sha256sum < " + shell_quote(p.string())).out.substr(0, 64);
  }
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
    EXPECT_TRUE(test::lease_held_by_other(*t, "run-2"));
    EXPECT_FALSE(test::lease_held_by_other(*t, "run-1"));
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
  const fs::path original = s3_->dir.path() / "big.bin";
  const fs::path back = s3_->dir.path() / "big.back";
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
  const fs::path by_curl = s3_->dir.path() / "big.curl";
  ASSERT_EQ(run(curl(Addressing::VirtualHosted, "big", "-o " + shell_quote(by_curl.string()))).exit_code, 0);
  EXPECT_EQ(sum(by_curl), sum(original));
  ASSERT_TRUE(t->delete_object("big"));
  fs::remove(original);
  fs::remove(back);
  fs::remove(by_curl);
}

TEST_F(S3rverTest, AnUploadCutHalfwayIsSentWholeOnTheNextAttempt) {
  const fs::path original = s3_->dir.path() / "cut.bin";
  const std::uint64_t size = 3 * 1048576 + 7;
  ASSERT_EQ(
      run("head -c " + std::to_string(size) + " /dev/urandom > " + shell_quote(original.string())).exit_code,
      0);
  const std::string bytes = test::read_file(original);
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "from a reader" : "in memory");
    const std::string key = streamed ? "cut/streamed" : "cut/in-memory";
    Proxy p = proxy(R"([{"method": "PUT", "nth": 1, "cut_body_at": 0.5}])");
    auto t = through(p, Addressing::Path);
    ASSERT_TRUE(t);
    audit::CapturingSubscriber capture;
    std::expected<void, FileServiceError> put;
    if (streamed) {
      UniqueFd in(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
      FdSource source(in.get());
      put = t->put_object_from_file(key, source, size);
    } else {
      put = t->put_object(key, bytes);
    }
    ASSERT_TRUE(put) << reason(put.error());
    EXPECT_EQ(ops(capture), (std::vector<std::string>{"PUT:1", "PUT:1:connection.", "PUT:2", "PUT:2:200."}));
    auto reqs = p.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].find("\"body_bytes\": " + std::to_string(size / 2) + ","), std::string::npos)
        << reqs[0];
    EXPECT_NE(reqs[0].find("\"action\": \"cut\""), std::string::npos);
    EXPECT_NE(reqs[1].find("\"body_bytes\": " + std::to_string(size) + ", \"body_sha256\": \"" +
                           sha256_of(original)),
              std::string::npos)
        << reqs[1];

    // The store holds the whole object, as curl signing by itself fetches it.
    const fs::path back = s3_->dir.path() / "cut.back";
    ASSERT_EQ(run(curl(Addressing::Path, key, "-o " + shell_quote(back.string()))).exit_code, 0);
    EXPECT_EQ(fs::file_size(back), size);
    EXPECT_EQ(sha256_of(back), sha256_of(original));
    fs::remove(back);
    ASSERT_TRUE(t->delete_object(key));
  }
  fs::remove(original);
}

TEST_F(S3rverTest, ABusyAnswerAndADroppedOneInFrontOfTheStoreAreTriedAgain) {
  test::SkippingTimer timer;
  Proxy p =
      proxy(R"([{"method": "GET", "nth": 1, "status": 503}, {"method": "GET", "nth": 2, "drop": true}])");
  auto t = through(p, Addressing::Path, {&timer, &Clock::system()});
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->put_object("retried", "third time"));
  audit::CapturingSubscriber capture;
  auto got = t->get_object("retried");
  ASSERT_TRUE(got) << reason(got.error());
  EXPECT_EQ(*got, "third time");
  using namespace std::chrono_literals;
  EXPECT_EQ(timer.sleeps, (std::vector<Duration>{500ms, 1s}));
  EXPECT_EQ(ops(capture), (std::vector<std::string>{"GET:1", "GET:1:503.", "GET:2", "GET:2:connection.",
                                                    "GET:3", "GET:3:200."}));
  ASSERT_TRUE(t->delete_object("retried"));
}

TEST_F(S3rverTest, EveryRequestOfAnOperationCarriesItsOneRunId) {
  Proxy p = proxy("[]");
  auto t = through(p, Addressing::VirtualHosted);
  ASSERT_TRUE(t);
  t->run_binding()->bind_run("backup-4242-1000");  // as the opener's connector hands it over
  audit::CapturingSubscriber capture;
  std::string lease_run_id;
  {
    const engine::RunScope run = engine::RunScope::adopt_or_bind(*t, "backup-4242-2000");
    EXPECT_TRUE(run.adopted());
    ASSERT_TRUE(t->list_objects(""));
    ASSERT_TRUE(acquire_lease(*t, run.run_id()));
    auto lease = ::quillstow::test::run(
        curl(Addressing::VirtualHosted, ".lease", "") +
        " | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"run_id\"], end=\"\")'");
    EXPECT_EQ(lease.exit_code, 0) << lease.out;
    lease_run_id = lease.out;
    release_lease(*t, run.run_id());
  }
  EXPECT_EQ(lease_run_id, "backup-4242-1000");
  EXPECT_EQ(run_ids(capture), (std::set<std::string>{"backup-4242-1000"}));
  EXPECT_GE(ops(capture).size(), 8u);  // list, lease read and write, release read and delete
  EXPECT_EQ(t->run_binding()->current_run(), std::nullopt);

  // Unbound, a request is refused before anything reaches the wire or the log.
  const std::size_t sent = p.requests().size();
  audit::CapturingSubscriber after;
  auto refused = t->list_objects("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(reason(refused.error()), "no backup run is bound to this destination");
  EXPECT_TRUE(after.events().empty());
  EXPECT_EQ(p.requests().size(), sent);

  // An older operation that ends while a newer one runs leaves the newer id for its requests.
  audit::CapturingSubscriber overlap;
  auto older = std::make_unique<engine::RunScope>(engine::RunScope::bind(*t, "delete-1"));
  ASSERT_TRUE(t->head_object("k"));
  const engine::RunScope newer = engine::RunScope::bind(*t, "restore-2");
  older.reset();
  ASSERT_TRUE(t->head_object("k"));
  std::vector<std::string> ids;
  for (const auto& e : overlap.events())
    if (e.field("op") == "backup_transport_intent") ids.push_back(*e.field("run_id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"delete-1", "restore-2"}));
  EXPECT_EQ(t->run_binding()->current_run(), "restore-2");
}

TEST_F(S3rverTest, TheIdentityMarkerIsWrittenOnceAndThenFound) {
  const std::string key(DestinationMarker::kKey);
  auto t = transport(Addressing::Path);
  ASSERT_TRUE(t->delete_object(key));
  t->run_binding()->bind_run("left-over");
  auto marker_id = [&] {
    auto r = ::quillstow::test::run(
        curl(Addressing::Path, key, "") +
        " | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"destination_id\"], end=\"\")'");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  };

  audit::CapturingSubscriber first;
  auto written = engine::ensure_identity_marker(*t, "list-1-1", engine::kObjectStoreMarker);
  ASSERT_TRUE(written) << reason(written.error());
  EXPECT_EQ(written->outcome,
            (engine::IdentityMarkerOutcome{engine::IdentityMarkerOutcome::Kind::Written, {}}));
  EXPECT_EQ(written->destination_id, marker_id());
  EXPECT_EQ(t->destination_id(), written->destination_id);
  EXPECT_EQ(ops(first), (std::vector<std::string>{"HEAD:1", "HEAD:1:404.", "PUT:1", "PUT:1:200.", "HEAD:1",
                                                  "HEAD:1:200.", "GET:1", "GET:1:200."}));
  EXPECT_EQ(run_ids(first), (std::set<std::string>{"list-1-1"}));
  EXPECT_EQ(t->run_binding()->current_run(), std::nullopt);

  auto again = transport(Addressing::Path);
  again->run_binding()->unbind_run();
  audit::CapturingSubscriber second;
  auto existing = engine::ensure_identity_marker(*again, "list-1-2", engine::kObjectStoreMarker);
  ASSERT_TRUE(existing) << reason(existing.error());
  EXPECT_EQ(existing->outcome,
            (engine::IdentityMarkerOutcome{engine::IdentityMarkerOutcome::Kind::Existing, {}}));
  EXPECT_EQ(existing->destination_id, written->destination_id);
  EXPECT_EQ(again->destination_id(), written->destination_id);
  EXPECT_EQ(ops(second), (std::vector<std::string>{"HEAD:1", "HEAD:1:200.", "GET:1", "GET:1:200."}));
  EXPECT_EQ(again->run_binding()->current_run(), std::nullopt);

  // A marker without an id is refused; a store that refuses the signature ends the probe at
  // its head request.
  ASSERT_EQ(
      run(curl(Addressing::Path, key, "-T -"), R"({"format_version": 1, "destination_id": " "})").exit_code,
      0);
  auto blank = engine::ensure_identity_marker(*again, "list-1-3", engine::kObjectStoreMarker);
  ASSERT_FALSE(blank);
  EXPECT_EQ(reason(blank.error()), "marker: the marker carries no destination id");
  auto wrong = transport(Addressing::Path, "not-the-secret");
  audit::CapturingSubscriber refused;
  auto probe = engine::ensure_identity_marker(*wrong, "list-1-4", engine::kObjectStoreMarker);
  ASSERT_FALSE(probe);
  EXPECT_EQ(ops(refused), (std::vector<std::string>{"HEAD:1", "HEAD:1:403."}));
  EXPECT_EQ(wrong->destination_id(), "dest-1");
  EXPECT_EQ(wrong->run_binding()->current_run(), std::nullopt);
  t->run_binding()->bind_run("cleanup");
  ASSERT_TRUE(t->delete_object(key));
}

// An answer that is not an object is held in memory only up to a few MiB: a store that sends
// a longer error or listing page is refused while it sends, and is not asked again; an object
// read whole keeps the object limit.
TEST_F(S3rverTest, RepliesHeldInMemoryAreCappedWhileObjectsKeepTheirLimit) {
  const std::string big = std::to_string(64 << 20);
  const std::string object((9 << 20) + 1, 'o');
  ASSERT_TRUE(transport(Addressing::Path)->put_object("cap/object", object));
  const auto list = [](ObjectStoreTransport& t) {
    auto r = t.list_objects("cap/");
    return r ? std::to_string(r->size()) + " listed" : reason(r.error());
  };
  const struct {
    std::string name, rules;
    std::function<std::string(ObjectStoreTransport&)> op;
    std::string want;
  } rows[] = {
      {"a 500 of 64 MiB on a listing", R"([{"method": "GET", "status": 500, "body_bytes": )" + big + "}]",
       list, "response_too_large after 1 request"},
      {"a 403 of 64 MiB on a delete",
       R"([{"method": "DELETE", "status": 403, "body": "<Error><Code>AccessDenied</Code>", "body_bytes": )" +
           big + "}]",
       [](ObjectStoreTransport& t) {
         auto r = t.delete_object("cap/object");
         return r ? std::string("deleted") : reason(r.error());
       },
       "response_too_large after 1 request"},
      {"a listing page of 64 MiB",
       R"([{"method": "GET", "status": 200, "body": "<ListBucketResult>", "body_bytes": )" + big + "}]", list,
       "response_too_large after 1 request"},
      {"an object past the reply cap, read whole", "[]",
       [&](ObjectStoreTransport& t) {
         auto r = t.get_object("cap/object");
         return r ? (*r == object ? "the object" : "other bytes") : reason(r.error());
       },
       "the object after 1 request"},
      {"the same listing answered by the store", "[]", list, "1 listed after 1 request"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Proxy p = proxy(row.rules);
    auto t = through(p, Addressing::Path);
    ASSERT_TRUE(t);
    const std::string got = row.op(*t);
    EXPECT_EQ(got + " after " + std::to_string(p.requests().size()) + " request" +
                  (p.requests().size() == 1 ? "" : "s"),
              row.want);
  }
}

}  // namespace
}  // namespace quillstow::backup::transport
