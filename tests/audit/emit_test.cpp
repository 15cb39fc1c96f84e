// Routing of audit reports to targets and levels, and the capture that later tests rely on.
// Nothing here installs the process subscriber, so reports reach the captures alone.
#include <gtest/gtest.h>

#include <thread>

#include "audit/audit_emit.hpp"
#include "audit/capture.hpp"
#include "audit/event.hpp"

namespace quillstow {
namespace {

using audit::CapturingSubscriber;
using audit::Level;

// Sends reports through `emit`, `emit_failed`, `event` and `log_record` and compares what a
// `CapturingSubscriber` collected with exact expectations. A capture has to be alive before the
// report it should see, because nothing is kept for later subscribers. The routing test runs a
// table of stream names through both operations, and the remaining tests cover the field text, the
// silent case without a subscriber, level filtering, and collection from several threads at once.
// `Op` picks the operation for a table row, and with it the expected level: Info for `Emit`, Warn
// for `EmitFailed`.
enum class Op { Emit, EmitFailed };

// In this table `has_stream_field` is true exactly where `target` is one of the two catch-all
// targets, `quillstow.audit` and `quillstow.audit_failed`.
struct RouteCase {
  Op op;
  std::string stream;
  std::string target;
  bool has_stream_field;
};

TEST(AuditEmit, RoutesStreamsToTargets) {
  // Each name yields four rows, two that match and two crossed ones, so these nine give 36 of the
  // 51 cases.
  const std::string known[] = {"container_mutation", "attachment_mutation", "blob_mutation",
                               "hierarchy_mutation", "bundle_lifecycle",    "search_mutation",
                               "tag_mutation",       "host_lifecycle",      "host_object"};
  std::vector<RouteCase> cases;
  for (const std::string& k : known) {
    const std::string s = "quillstow." + k;
    cases.push_back({Op::Emit, s, s, false});
    cases.push_back({Op::EmitFailed, s + "_failed", s + "_failed", false});
    // A name of one column given to the other operation matches nothing.
    cases.push_back({Op::EmitFailed, s, "quillstow.audit_failed", true});
    cases.push_back({Op::Emit, s + "_failed", "quillstow.audit", true});
  }
  // Matching is exact: a changed letter case or a stray space at either end falls through to the
  // catch-all target. `host_request` also differs from the names above, since its counterpart for
  // `emit_failed` ends in `_refused` and the `_failed` spelling is unknown.
  const RouteCase more[] = {
      {Op::Emit, "quillstow.host_request", "quillstow.host_request", false},
      {Op::EmitFailed, "quillstow.host_request_refused", "quillstow.host_request_refused", false},
      {Op::EmitFailed, "quillstow.host_request_failed", "quillstow.audit_failed", true},
      {Op::Emit, "quillstow.host_request_refused", "quillstow.audit", true},
      {Op::Emit, "quillstow.dataset_mutation", "quillstow.audit", true},
      {Op::EmitFailed, "quillstow.dataset_mutation_failed", "quillstow.audit_failed", true},
      {Op::Emit, "quillstow.group_mutation", "quillstow.audit", true},
      {Op::Emit, "quillstow.link_interaction", "quillstow.audit", true},
      {Op::EmitFailed, "quillstow.settings_mutation", "quillstow.audit_failed", true},
      {Op::Emit, "Quillstow.tag_mutation", "quillstow.audit", true},
      {Op::Emit, "quillstow.tag_mutation ", "quillstow.audit", true},
      {Op::Emit, " quillstow.tag_mutation", "quillstow.audit", true},
      {Op::Emit, "quillstow.TAG_MUTATION", "quillstow.audit", true},
      {Op::Emit, "", "quillstow.audit", true},
      {Op::Emit, "quillstow.audit", "quillstow.audit", true},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));

  for (const RouteCase& c : cases) {
    // A new capture per row keeps the count at one; a shared one would still hold the events of
    // earlier rows.
    CapturingSubscriber cap;
    if (c.op == Op::Emit)
      audit_emit::emit(c.stream, "some_op", {{"a", 1}, {"b", "x y"}});
    else
      audit_emit::emit_failed(c.stream, "some_op", {{"a", 1}, {"b", "x y"}});
    const auto events = cap.events();
    const std::string label = (c.op == Op::Emit ? "emit " : "emit_failed ") + c.stream;
    // Must be an ASSERT, because `events[0]` is read next.
    ASSERT_EQ(events.size(), 1u) << label;
    const audit::CapturedEvent& e = events[0];
    EXPECT_EQ(e.target, c.target) << label;
    EXPECT_EQ(e.level, c.op == Op::Emit ? Level::Info : Level::Warn) << label;
    std::vector<std::string> names;
    for (const auto& f : e.fields) names.push_back(f.name);
    // The comparison covers order as well as names, and the index checks below rely on it: `op`
    // first, `stream` second when present, `fields` last.
    const std::vector<std::string> expected_names = c.has_stream_field
                                                        ? std::vector<std::string>{"op", "stream", "fields"}
                                                        : std::vector<std::string>{"op", "fields"};
    EXPECT_EQ(names, expected_names) << label;
    EXPECT_EQ(e.fields[0].kind, audit::ValueKind::Text) << label;
    EXPECT_EQ(e.fields[0].value, "some_op") << label;
    // The catch-all targets hide which stream was meant, so the original name has to travel inside
    // the event.
    if (c.has_stream_field) {
      EXPECT_EQ(e.fields[1].kind, audit::ValueKind::Text) << label;
      EXPECT_EQ(e.fields[1].value, c.stream) << label;
    }
    EXPECT_EQ(e.fields.back().kind, audit::ValueKind::Display) << label;
    // `a=1` stays bare, while `x y` holds a space and gets quotes. The Display kind matters
    // because a Text value would be quoted again when the line is written.
    EXPECT_EQ(e.fields.back().value, "a=1 b=\"x y\"") << label;
  }
}

TEST(AuditEmit, EmptyFieldListGivesEmptyFieldsValue) {
  CapturingSubscriber cap;
  audit_emit::emit("quillstow.tag_mutation", "tag_created", {});
  ASSERT_EQ(cap.size(), 1u);
  // An empty list still produces the field. Its value is the empty string, not the `nullopt` that
  // an absent field gives.
  EXPECT_EQ(cap.events()[0].field("fields"), "");
}

TEST(AuditEmit, DynamicFieldListsWork) {
  // The other tests pass braced lists; this one shows that a vector filled at run time, mixing
  // text and `std::size_t`, renders the same way.
  std::vector<audit_emit::Field> fields;
  const std::string name = "my page";
  fields.push_back({"name", name});
  fields.push_back({"count", std::size_t{4}});
  CapturingSubscriber cap;
  audit_emit::emit("quillstow.hierarchy_mutation", "node_renamed", fields);
  EXPECT_EQ(cap.events().back().field("fields"), "name=\"my page\" count=4");
}

TEST(AuditEmit, ReportsWithoutSubscriberAreDroppedQuietly) {
  // No subscriber is installed in this process and no capture is alive.
  audit_emit::emit("quillstow.tag_mutation", "tag_created", {{"id", "x"}});
  audit_emit::emit_failed("quillstow.nothing", "nope", {});
  audit::event(Level::Error, "t", {{"k", 1}});
  audit::log_record("lib", Level::Error, "message");
  // With no subscriber even Error is off. A default capture then turns Trace on, and its size of
  // zero shows that the four earlier reports were not buffered.
  EXPECT_FALSE(audit::enabled(Level::Error));
  CapturingSubscriber cap;
  EXPECT_TRUE(audit::enabled(Level::Trace));
  EXPECT_EQ(cap.size(), 0u);
}

TEST(Capture, SeesEventsOnlyWhileAliveAndAboveItsLevel) {
  audit::event(Level::Info, "before", {});
  CapturingSubscriber all;
  {
    // Both captures are alive here and filter separately: `all` takes the Debug event that
    // `warn_up` leaves out.
    CapturingSubscriber warn_up(Level::Warn);
    audit::event(Level::Debug, "t", {{"n", 1}});
    audit::event(Level::Warn, "t", {{"n", 2}});
    audit::log_record("lib", Level::Error, "boom");
    EXPECT_EQ(warn_up.size(), 2u);
    // A log record arrives as an ordinary event, with its source name as the target and its text
    // in the field `message`.
    EXPECT_EQ(warn_up.events()[1].target, "lib");
    EXPECT_EQ(warn_up.events()[1].field("message"), "boom");
  }
  audit::event(
      Level::Info, "after",
      {{"flag", true}, {"p", audit::display(std::filesystem::path("/a b"))}, {"n", audit::text(12)}});
  const auto events = all.events();
  // The four are n=1, n=2, the log record and `after`; `before` came too early.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].level, Level::Debug);
  EXPECT_EQ(events.back().target, "after");
  EXPECT_EQ(events.back().field("flag"), "true");
  EXPECT_EQ(events.back().fields[1].kind, audit::ValueKind::Display);
  EXPECT_EQ(events.back().field("p"), "/a b");
  EXPECT_EQ(events.back().fields[2].kind, audit::ValueKind::Text);
  EXPECT_EQ(events.back().field("n"), "12");
  EXPECT_EQ(events.back().field("missing"), std::nullopt);
  EXPECT_EQ(all.events_for("t").size(), 2u);
  all.clear();
  EXPECT_EQ(all.size(), 0u);
}

TEST(Capture, CollectsFromManyThreadsWhileCapturesComeAndGo) {
  CapturingSubscriber cap(Level::Info);
  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        audit_emit::emit("quillstow.search_mutation", "indexed", {{"thread", t}, {"i", i}});
        // Runs at i = 0, 100, ... 900, so 80 short captures come and go. While one is alive Debug
        // is wanted somewhere, yet `cap` must still drop `noise` by its own level.
        if (i % 100 == 0) {
          CapturingSubscriber brief;  // registering and leaving must not disturb the others
          audit::event(Level::Debug, "noise", {});
        }
      }
    });
  }
  // All threads must be done before the events are counted.
  for (auto& th : threads) th.join();
  const auto events = cap.events_for("quillstow.search_mutation");
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEach));
  // `next[t]` is the index expected next from thread t. Threads may interleave freely; only the
  // order within one thread is checked.
  std::vector<int> next(kThreads, 0);
  for (const auto& e : events) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(e.field("fields")->c_str(), "thread=%d i=%d", &t, &i), 2);
    // Guards the index into `next` below.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++) << "events of one thread keep their order";
  }
  EXPECT_EQ(cap.events_for("noise").size(), 0u);
}

}  // namespace
}  // namespace quillstow
