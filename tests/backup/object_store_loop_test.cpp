// The remote request loop with a scripted exchange and a fake monotonic clock: attempts,
// waits, limits stretched by the body, which answers and failures are tried again, and the
// three events of every attempt.
#include <gtest/gtest.h>

#include <deque>

#include "audit/capture.hpp"
#include "backup/transport/remote_request.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup {
namespace {

using namespace std::chrono_literals;

// Time moves only when the loop sleeps or an exchange says it took long.
class FakeTimer final : public RequestTimer {
 public:
  Duration now() const override { return now_; }
  // Recording the wait and moving the clock go together: the loop's deadline sums have to see the
  // time it spent waiting.
  void sleep_for(Duration d) override {
    sleeps.push_back(d);
    now_ += d;
  }
  void advance(Duration d) { now_ += d; }
  std::vector<Duration> sleeps;

 private:
  // Starting away from zero means that a clock reading mistaken for elapsed time would be off by
  // 1000 s and show in the elapsed_ms checks.
  Duration now_{1000s};
};

// One exchange as the loop will see it: how it ends, how long it takes on the fake clock, and
// whether the sink was written to first.
struct Step {
  std::expected<TransportResponse, TransportFailure> outcome;
  Duration takes{0};
  std::uint64_t sunk = 0;  // bytes that reached the sink before the outcome
};

TransportResponse status(std::uint16_t s, std::string body = {}) {
  TransportResponse r;
  r.status = s;
  r.body = std::move(body);
  return r;
}
std::unexpected<TransportFailure> failure(TransportFailureKind k) {
  return std::unexpected(TransportFailure{k, {}});
}

// Stands in for signing and sending. The loop calls prepare() before an exchange and then asks
// sink_touched() and can_repeat() to decide about another. The public fields set the behaviour
// before a run and hold the record after it.
class Script final : public RequestAttempts {
 public:
  Script(FakeTimer& timer, std::deque<Step> steps) : timer_(timer), steps_(std::move(steps)) {}
  bool prepare() override {
    ++prepared;
    return sign_ok;
  }
  // Each call notes its time limit first, so the size of timeouts is also the number of attempts
  // made.
  std::expected<TransportResponse, TransportFailure> exchange(Duration timeout) override {
    timeouts.push_back(timeout);
    // The step is copied because pop_front destroys the original. Once the script is empty every
    // further exchange answers 200, so an unwanted retry turns up as a success.
    Step s = steps_.empty() ? Step{status(200)} : steps_.front();
    if (!steps_.empty()) steps_.pop_front();
    // The clock moves by the scripted time even where that is longer than the limit given, which
    // lets a test place an outcome at any moment.
    timer_.advance(s.takes);
    sunk_ = s.sunk;
    return s.outcome;
  }
  // Speaks of the latest exchange only, as sunk_ is overwritten each time.
  bool sink_touched() const override { return sunk_ > 0; }
  bool can_repeat() const override { return repeatable; }

  bool sign_ok = true;
  bool repeatable = true;
  int prepared = 0;
  std::vector<Duration> timeouts;

 private:
  // A reference to the fixture's timer, shared with the loop. Tests reset that timer by assigning
  // to it, which keeps this reference valid.
  FakeTimer& timer_;
  std::deque<Step> steps_;
  std::uint64_t sunk_ = 0;
};

struct Outcome {
  std::expected<TransportResponse, FileServiceError> result;
  std::vector<audit::CapturedEvent> events;
};

class LoopTest : public ::testing::Test {
 protected:
  // A run is bound by default because the loop sends nothing without one.
  LoopTest() { binding.bind_run("run-1"); }

  // Runs one request and keeps only the lifecycle events raised during it. The capture lives no
  // longer than the call, so events of successive runs in one test do not mix.
  Outcome go(Script& script, HttpMethod method = HttpMethod::Get,
             std::optional<std::uint64_t> body = std::nullopt,
             const RetryPolicy& policy = object_store_policy()) {
    audit::CapturingSubscriber capture;
    auto r = run_request_loop(policy, binding, "dest-1", method, "b.h", "/k", body, script, timer);
    std::vector<audit::CapturedEvent> events;
    for (auto& e : capture.events())
      if (e.target.starts_with("quillstow.bundle_lifecycle")) events.push_back(std::move(e));
    return {std::move(r), std::move(events)};
  }

  // Only for results that are an answer or a DestinationUnavailable error, as the pointer is used
  // without a check.
  static std::string reason(const Outcome& r) {
    if (r.result) return "(answer)";
    return r.result.error().get_if<fse::DestinationUnavailable>()->reason;
  }
  // Same short form as "completed:1:503": the operation without its common prefix, the attempt,
  // then the reason and status if the event has them.
  static std::vector<std::string> ops(const Outcome& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) {
      std::string op = *e.field("op");
      out.push_back(op.substr(std::string("backup_transport_").size()) + ":" + *e.field("attempt") +
                    (e.field("reason") ? ":" + *e.field("reason") : "") +
                    (e.field("status") ? ":" + *e.field("status") : ""));
    }
    return out;
  }

  RunBinding binding;
  FakeTimer timer;
};

TEST_F(LoopTest, ThreeBusyAnswersAreAllAttemptedAndTheLastReturned) {
  // Only the third answer has a body, so the body identifies which of the three was returned.
  Script script(timer, {{status(503)}, {status(503)}, {status(503, "<Error/>")}});
  Outcome r = go(script);
  ASSERT_TRUE(r.result);
  // To the loop a 503 that outlasts the attempts is still an answer, not an error; making an error
  // of it is left to the caller.
  EXPECT_EQ(r.result->status, 503);
  EXPECT_EQ(r.result->body, "<Error/>");
  EXPECT_EQ(timer.sleeps, (std::vector<Duration>{500ms, 1s}));
  EXPECT_EQ(ops(r), (std::vector<std::string>{"intent:1", "completed:1:503", "intent:2", "completed:2:503",
                                              "intent:3", "completed:3:503"}));
  // Every event names the same request, with its fields in order and levels and streams as fixed.
  const std::vector<std::string> intent_fields{"op",   "run_id", "destination_id", "method",
                                               "host", "key",    "attempt"};
  for (const auto& e : r.events) {
    EXPECT_EQ(e.field("run_id"), "run-1");
    EXPECT_EQ(e.field("destination_id"), "dest-1");
    EXPECT_EQ(e.field("method"), "GET");
    EXPECT_EQ(e.field("host"), "b.h");
    EXPECT_EQ(e.field("key"), "/k");
    EXPECT_EQ(e.target, "quillstow.bundle_lifecycle");
    EXPECT_EQ(e.level, audit::Level::Info);
    std::vector<std::string> names;
    for (const auto& f : e.fields) names.push_back(f.name);
    // The seven shared fields come first, and a completed event adds three behind them. Whole
    // lists are compared, so order and extra fields matter too.
    auto expected = intent_fields;
    if (*e.field("op") == "backup_transport_completed")
      expected.insert(expected.end(), {"status", "response_bytes", "elapsed_ms"});
    EXPECT_EQ(names, expected);
  }
  EXPECT_EQ(r.events.back().field("response_bytes"), "8");
  // The exchanges take no time here, so the 1500 ms are the two waits, 500 ms and 1 s, counted
  // from the start of the request.
  EXPECT_EQ(r.events.back().field("elapsed_ms"), "1500");
}

TEST_F(LoopTest, WhatIsTriedAgainAndWhatIsNot) {
  using K = TransportFailureKind;
  // Three things decide a repeat: the kind of outcome, the method, and whether the sink was
  // touched. The same connection failure is retried for GET and PUT, final for POST, and becomes
  // "stream_interrupted" once one byte has reached the sink.
  struct Case {
    std::string name;
    HttpMethod method;
    std::deque<Step> steps;
    std::string outcome;  // "status N" or the failure reason
    int attempts;
  } cases[] = {
      {"429 is retried", HttpMethod::Get, {{status(429)}, {status(200)}}, "status 200", 2},
      {"404 is final", HttpMethod::Get, {{status(404)}}, "status 404", 1},
      {"a dropped connection is retried",
       HttpMethod::Put,
       {{failure(K::Connection)}, {status(200)}},
       "status 200",
       2},
      {"a time-out is retried",
       HttpMethod::Head,
       {{failure(K::Timeout)}, {failure(K::Timeout)}, {failure(K::Timeout)}},
       "timeout",
       3},
      {"a short read ends at once",
       HttpMethod::Get,
       {{failure(K::ShortRead)}, {status(200)}},
       "short_read",
       1},
      {"a redirect is refused at once",
       HttpMethod::Get,
       {{failure(K::RedirectRefused)}},
       "redirect_refused",
       1},
      {"too large ends at once", HttpMethod::Get, {{failure(K::ResponseTooLarge)}}, "response_too_large", 1},
      {"a POST is never repeated", HttpMethod::Post, {{failure(K::Connection)}}, "connection", 1},
      {"nor its busy answer", HttpMethod::Post, {{status(503)}}, "status 503", 1},
      {"nor its time-out", HttpMethod::Post, {{failure(K::Timeout)}}, "timeout", 1},
      {"a stream cut after a byte",
       HttpMethod::Get,
       {{failure(K::Connection), 0s, 1}},
       "stream_interrupted",
       1},
      {"a stream cut before any byte",
       HttpMethod::Get,
       {{failure(K::Connection)}, {status(200)}},
       "status 200",
       2},
  };
  for (auto& c : cases) {
    FakeTimer fresh;
    // Each case starts at the same time with an empty list of sleeps.
    timer = fresh;
    Script script(timer, c.steps);
    Outcome r = go(script, c.method);
    std::string got = r.result ? "status " + std::to_string(r.result->status) : reason(r);
    EXPECT_EQ(got, c.outcome) << c.name;
    EXPECT_EQ(static_cast<int>(script.timeouts.size()), c.attempts) << c.name;
    if (!r.result) {
      // The last event must tell the same story as the returned error, on the failure target and
      // at Warn, where completed and intent events use Info.
      EXPECT_EQ(r.events.back().field("op"), "backup_transport_failed") << c.name;
      EXPECT_EQ(r.events.back().field("reason"), c.outcome) << c.name;
      EXPECT_EQ(r.events.back().target, "quillstow.bundle_lifecycle_failed") << c.name;
      EXPECT_EQ(r.events.back().level, audit::Level::Warn) << c.name;
      EXPECT_EQ(r.result.error().get_if<fse::DestinationUnavailable>()->reason, c.outcome);
    }
  }
}

TEST_F(LoopTest, LimitsStretchWithTheBody) {
  // One second is added to both limits per whole mebibyte. 10 * 1048576 bytes give 30 + 10 = 40 s
  // and 90 + 10 = 100 s, while an absent or empty body adds nothing.
  struct Case {
    std::optional<std::uint64_t> body;
    Duration attempt, request;
  } cases[] = {
      {std::nullopt, 30s, 90s},    {0, 30s, 90s},           {1048575, 30s, 90s},
      {1048576, 31s, 91s},         {3 * 1048576, 33s, 93s}, {10 * 1048576, 40s, 100s},
      {100 * 1048576, 130s, 190s},
  };
  for (const auto& c : cases) {
    auto limits = stretch_limits(object_store_policy(), c.body);
    EXPECT_EQ(limits.attempt, c.attempt);
    EXPECT_EQ(limits.request, c.request);
  }
  // This size asks for 2^44 - 1 extra seconds. The sum stops at the largest Duration instead of
  // wrapping round to a short or negative limit.
  auto huge = stretch_limits(object_store_policy(), UINT64_MAX);
  EXPECT_EQ(huge.attempt, Duration::max());

  // A body one byte short of a mebibyte earns nothing; a whole mebibyte one second, on the
  // attempt and on the deadline.
  for (std::uint64_t size : {1048575ULL, 1048576ULL}) {
    FakeTimer fresh;
    timer = fresh;
    const bool earns = size == 1048576;
    // The first attempt fails 89.6 s in: 0.4 s of a 90 s deadline is left, 1.4 s of 91 s.
    Script slow(timer, {{failure(TransportFailureKind::Timeout), 89600ms}, {status(200)}});
    Outcome r = go(slow, HttpMethod::Put, size);
    if (earns) {
      ASSERT_TRUE(r.result) << size;
      // 91 s minus 89.6 s and the 0.5 s wait leaves 0.9 s, which replaces the 31 s limit for the
      // second attempt.
      EXPECT_EQ(slow.timeouts, (std::vector<Duration>{31s, 900ms}));
    } else {
      // Only 0.4 s is left, less than the 0.5 s wait, so the request ends before waiting.
      EXPECT_EQ(reason(r), "deadline_exceeded");
      EXPECT_EQ(slow.timeouts, (std::vector<Duration>{30s}));
      // The last event carries attempt 2 without an intent before it, because that attempt was
      // given up before it began.
      EXPECT_EQ(ops(r),
                (std::vector<std::string>{"intent:1", "failed:1:timeout", "failed:2:deadline_exceeded"}));
    }
  }
  timer = FakeTimer{};

  // The exchange is given the stretched limit, and then only what is left of the deadline.
  Script script(timer, {{failure(TransportFailureKind::Timeout), 40s},
                        {failure(TransportFailureKind::Timeout), 40s},
                        {status(200)}});
  Outcome r = go(script, HttpMethod::Put, 10 * 1048576);
  ASSERT_TRUE(r.result);
  // The second attempt starts at 40.5 s with 59.5 s left, so it still gets the full 40 s. The
  // third starts at 81.5 s, after waits of 0.5 s and 1 s, and gets the remaining 18.5 s.
  EXPECT_EQ(script.timeouts, (std::vector<Duration>{40s, 40s, 100s - 81500ms}));
}

TEST_F(LoopTest, AWaitThatWouldCrossTheDeadlineIsNotStarted) {
  // The first attempt uses all but 0.3 s of the 90 s.
  Script script(timer, {{failure(TransportFailureKind::Connection), 89700ms}});
  Outcome r = go(script);
  EXPECT_EQ(reason(r), "deadline_exceeded");
  EXPECT_TRUE(timer.sleeps.empty());
  EXPECT_EQ(ops(r),
            (std::vector<std::string>{"intent:1", "failed:1:connection", "failed:2:deadline_exceeded"}));
  // No wait is included: the request ends at the moment the first attempt failed.
  EXPECT_EQ(r.events.back().field("elapsed_ms"), "89700");
}

TEST_F(LoopTest, PolicyEdges) {
  // A zero back-off is skipped: no wait, no deadline check.
  RetryPolicy no_wait = object_store_policy();
  no_wait.backoff_base = 0s;
  Script busy(timer, {{status(503)}, {status(200)}});
  Outcome r = go(busy, HttpMethod::Get, std::nullopt, no_wait);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->status, 200);
  EXPECT_TRUE(timer.sleeps.empty());

  // A busy answer that arrives after the deadline is returned, not retried.
  Script slow(timer, {{status(503), 95s}});
  Outcome late = go(slow);
  // The deadline replaces a failure with "deadline_exceeded", but a real answer is kept even at 95
  // s.
  ASSERT_TRUE(late.result);
  EXPECT_EQ(late.result->status, 503);
  EXPECT_EQ(slow.timeouts.size(), 1u);

  // A signer failure ends the request as "connection" without an event.
  Script unsigned_request(timer, {});
  unsigned_request.sign_ok = false;
  Outcome refused = go(unsigned_request);
  EXPECT_EQ(reason(refused), "connection");
  EXPECT_TRUE(refused.events.empty());
  // The exchange was never reached, so an unsigned request cannot go out.
  EXPECT_TRUE(unsigned_request.timeouts.empty());
}

TEST_F(LoopTest, ABodyThatCannotBeReadAgainIsNotSentAgain) {
  for (bool busy : {true, false}) {
    FakeTimer fresh;
    timer = fresh;
    // The 200 behind the first step would turn either case into a success if the body were sent
    // again.
    Script script(
        timer, {busy ? Step{status(503)} : Step{failure(TransportFailureKind::Connection)}, {status(200)}});
    script.repeatable = false;
    Outcome r = go(script, HttpMethod::Put, 1000);
    EXPECT_EQ(script.timeouts.size(), 1u);
    // Whether a repeat is possible is settled before the back-off, so no time is lost waiting for
    // an attempt that will not come.
    EXPECT_TRUE(timer.sleeps.empty());
    if (busy) {
      ASSERT_TRUE(r.result);
      EXPECT_EQ(r.result->status, 503);
    } else {
      EXPECT_EQ(reason(r), "connection");
    }
  }
}

TEST_F(LoopTest, NoBoundRunSendsNothing) {
  binding.unbind_run();
  Script script(timer, {});
  Outcome r = go(script);
  EXPECT_EQ(reason(r), "no backup run is bound to this destination");
  EXPECT_EQ(std::string(r.result.error().message()),
            "backup destination is unavailable: no backup run is bound to this destination");
  // The binding is checked ahead of signing, so prepare() is not called even once.
  EXPECT_EQ(script.prepared, 0);
  EXPECT_TRUE(script.timeouts.empty());
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
}  // namespace quillstow::backup
