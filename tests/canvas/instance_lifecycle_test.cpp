/*
 * Checks archiving and retrieving a canvas instance in a SQLite database: the returned record, the
 * stored row and the audit events have to agree. The first test walks the reason and note pairings
 * through fresh instances, the second takes one instance through several rounds, and the other two
 * cover a read-only connection and a write lock held elsewhere. `fields_on` turns captured events
 * into text so that their order can be compared whole. A capture is created after the instance is
 * placed, so it holds what the lifecycle calls emit.
 */
#include "canvas/instance_lifecycle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "content_db.hpp"

namespace quillstow {
namespace {

using test::ContentDb;

// The `fields` text of every event on `target`, in order.
std::vector<std::string> fields_on(const audit::CapturingSubscriber& cap, std::string_view target) {
  std::vector<std::string> out;
  // An absent field becomes empty text, so a missing `op` shows up as a mismatch in the comparison
  // instead of ending the test. An event with `op` instance_archived and fields `instance_id=7
  // reason=wrong` gives `instance_archived instance_id=7 reason=wrong`.
  for (const auto& e : cap.events_for(target))
    out.push_back(e.field("op").value_or("") + " " + e.field("fields").value_or(""));
  return out;
}

// A refusal has to leave the row active and emit one failure event; an accepted call has to agree
// in the record, the event and the row.
TEST(InstanceLifecycle, PairingCases) {
  ContentDb nb;
  struct Case {
    ArchiveReason reason;
    std::optional<std::string> note;
    std::optional<std::string> want_note;  // stored note when accepted
    std::string want_error;                // empty when accepted
  };
  const std::string k1024(1024, 'k');
  // A note is trimmed before it is judged. Three spaces with `Wrong` therefore count as no note
  // and pass, while `x` does not. A space, 1024 bytes and a newline make 1026 bytes but trim to
  // 1024, the maximum. The newline at the end goes with the trimming; one inside a note stays and
  // is refused. A tab inside is kept.
  const std::vector<Case> cases = {
      {ArchiveReason::Wrong, "   ", std::nullopt, ""},
      {ArchiveReason::Wrong, "x", std::nullopt,
       "invalid lifecycle transition: a note is only meaningful with the `other` reason"},
      {ArchiveReason::Other, "  moved on  ", "moved on", ""},
      {ArchiveReason::Other, std::nullopt, std::nullopt,
       "invalid lifecycle transition: the `other` reason requires a note"},
      {ArchiveReason::Other, " " + k1024 + "\n", k1024, ""},
      {ArchiveReason::Other, k1024 + "k", std::nullopt,
       "invalid lifecycle transition: archive note is 1025 bytes; the maximum is 1024"},
      {ArchiveReason::Other, "two\nlines", std::nullopt,
       "invalid lifecycle transition: an archive note may not contain NUL, CR or LF"},
      {ArchiveReason::Other, "a\rb", std::nullopt,
       "invalid lifecycle transition: an archive note may not contain NUL, CR or LF"},
      {ArchiveReason::Other, std::string("a\0b", 3), std::nullopt,
       "invalid lifecycle transition: an archive note may not contain NUL, CR or LF"},
      {ArchiveReason::Other, "tab\tinside", "tab\tinside", ""},
      {ArchiveReason::Superseded, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_error.empty() ? "accepted" : c.want_error);
    // A new instance for each case, since one archived by an earlier case would be refused as
    // already archived.
    auto inst = nb.place();
    audit::CapturingSubscriber cap;
    auto r = instances::archive(nb.conn(), inst.id, c.reason, c.note);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is<fse::InvalidLifecycle>());
      EXPECT_EQ(r.error().message(), c.want_error);
      EXPECT_EQ(fields_on(cap, "quillstow.container_mutation_failed"),
                std::vector<std::string>{"instance_lifecycle_refused instance_id=" + inst.id +
                                         " refusal=invalid_pairing"});
      EXPECT_TRUE(instances::get_locked(nb.conn(), inst.id).value()->lifecycle.is_active());
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->lifecycle.archived);
    EXPECT_EQ(r->lifecycle.archived->reason, c.reason);
    EXPECT_EQ(r->lifecycle.archived->note, c.want_note);
    // One timestamp serves both fields, so archiving counts as an update of the row.
    EXPECT_EQ(r->lifecycle_at, r->updated_at);
    EXPECT_EQ(fields_on(cap, "quillstow.container_mutation"),
              std::vector<std::string>{"instance_archived instance_id=" + inst.id +
                                       " reason=" + std::string(archive_reason_word(c.reason))});
    EXPECT_TRUE(cap.events_for("quillstow.container_mutation_failed").empty());
    // Boolean expressions print as 1 or 0, so an accepted `Wrong` case without a note reads
    // `archived|wrong|1|1`: note null, both times equal.
    EXPECT_EQ(
        nb.cli("SELECT lifecycle, lifecycle_reason, lifecycle_note IS NULL, lifecycle_at = updated_at "
               "FROM canvas_instances WHERE id = '" +
               inst.id + "';"),
        "archived|" + std::string(archive_reason_word(c.reason)) + "|" + (c.want_note ? "0" : "1") + "|1");
  }
}

TEST(InstanceLifecycle, ArchiveRetrieveRoundsAndRefusals) {
  ContentDb nb;
  auto inst = nb.place();
  audit::CapturingSubscriber cap;
  ASSERT_TRUE(instances::archive(nb.conn(), inst.id, ArchiveReason::Other, std::string("first")));
  // The table holds a single row, so no id is needed to select it. The time is part of the copy,
  // to show that a refused second archive does not refresh it.
  const std::string stored =
      nb.cli("SELECT lifecycle_reason, lifecycle_note, lifecycle_at FROM canvas_instances;");

  auto twice = instances::archive(nb.conn(), inst.id, ArchiveReason::Wrong, std::nullopt);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "already archived: " + inst.id);
  EXPECT_EQ(nb.cli("SELECT lifecycle_reason, lifecycle_note, lifecycle_at FROM canvas_instances;"), stored);

  auto back = instances::retrieve(nb.conn(), inst.id);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->lifecycle.is_active());
  EXPECT_FALSE(back->lifecycle_at);
  EXPECT_EQ(nb.cli("SELECT lifecycle, lifecycle_reason IS NULL, lifecycle_note IS NULL, lifecycle_at IS NULL "
                   "FROM canvas_instances;"),
            "active|1|1|1");
  auto again = instances::retrieve(nb.conn(), inst.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "not archived: " + inst.id);

  // Retrieving clears the reason, note and time, so the instance can be archived again under a new
  // reason.
  auto re = instances::archive(nb.conn(), inst.id, ArchiveReason::Irrelevant, std::nullopt);
  ASSERT_TRUE(re);
  EXPECT_EQ(re->lifecycle.archived->reason, ArchiveReason::Irrelevant);
  EXPECT_TRUE(re->lifecycle_at);

  const std::string ghost = uuid::new_v7();
  auto missing_a = instances::archive(nb.conn(), ghost, ArchiveReason::Wrong, std::nullopt);
  ASSERT_FALSE(missing_a);
  EXPECT_EQ(missing_a.error().message(), "canvas instance not found: " + ghost);
  auto missing_r = instances::retrieve(nb.conn(), ghost);
  ASSERT_FALSE(missing_r);
  EXPECT_EQ(missing_r.error().message(), "canvas instance not found: " + ghost);

  const std::string id = " instance_id=" + inst.id;
  EXPECT_EQ(fields_on(cap, "quillstow.container_mutation"),
            (std::vector<std::string>{"instance_archived" + id + " reason=other", "instance_retrieved" + id,
                                      "instance_archived" + id + " reason=irrelevant"}));
  EXPECT_EQ(fields_on(cap, "quillstow.container_mutation_failed"),
            (std::vector<std::string>{
                "instance_lifecycle_refused" + id + " refusal=already_archived",
                "instance_lifecycle_refused" + id + " refusal=not_archived",
                "instance_lifecycle_refused instance_id=" + ghost + " refusal=not_found",
                "instance_lifecycle_refused instance_id=" + ghost + " refusal=not_found",
            }));
  // The note never reaches the trail.
  for (const auto& e : cap.events())
    EXPECT_EQ(e.field("fields").value_or("").find("first"), std::string::npos);
}

TEST(InstanceLifecycle, ReadOnlyAndPairingOrder) {
  ContentDb nb;
  auto inst = nb.place();
  auto ro = nb.read_only();
  audit::CapturingSubscriber cap;
  // The pairing comes first: even read-only and for an unknown id.
  const std::string ghost = uuid::new_v7();
  // Three things stand against this call: `Other` has no note, the id is unknown and the
  // connection is read-only. The pairing is the one reported.
  auto bad = instances::archive(ro, ghost, ArchiveReason::Other, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<fse::InvalidLifecycle>());
  auto a = instances::archive(ro, inst.id, ArchiveReason::Wrong, std::nullopt);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is<fse::ReadOnlyBundle>());
  auto r = instances::retrieve(ro, inst.id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<fse::ReadOnlyBundle>());
  EXPECT_EQ(fields_on(cap, "quillstow.container_mutation_failed"),
            (std::vector<std::string>{
                "instance_lifecycle_refused instance_id=" + ghost + " refusal=invalid_pairing",
                "instance_lifecycle_refused instance_id=" + inst.id + " refusal=read_only_bundle",
                "instance_lifecycle_refused instance_id=" + inst.id + " refusal=read_only_bundle"}));
  EXPECT_TRUE(cap.events_for("quillstow.container_mutation").empty());
  EXPECT_EQ(nb.cli("SELECT lifecycle FROM canvas_instances;"), "active");
}

TEST(InstanceLifecycle, WriteLockHeldByAnotherConnectionFailsWithoutEvent) {
  ContentDb nb;
  auto inst = nb.place();
  // Another connection holds the write lock past the busy time-out.
  auto other = sqlite::Database::open(nb.db_path().string()).value();
  // `BEGIN IMMEDIATE` takes the write lock at once, without waiting for a first write; a plain
  // `BEGIN` would leave the other connection free to archive.
  ASSERT_TRUE(other.exec("PRAGMA busy_timeout=0; BEGIN IMMEDIATE"));
  // The wait is cut to 50 milliseconds so that the archive gives up quickly.
  nb.exec("PRAGMA busy_timeout=50");
  audit::CapturingSubscriber cap;
  auto r = instances::archive(nb.conn(), inst.id, ArchiveReason::Wrong, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<fse::Sqlite>());
  // A lock failure is a database error and not a refused transition, so neither audit target hears
  // of it.
  EXPECT_EQ(cap.size(), 0u);
  ASSERT_TRUE(other.exec("ROLLBACK"));
  // The same call succeeds once the lock is gone, so the failed attempt left the connection
  // usable.
  EXPECT_TRUE(instances::archive(nb.conn(), inst.id, ArchiveReason::Wrong, std::nullopt));
}

}  // namespace
}  // namespace quillstow
