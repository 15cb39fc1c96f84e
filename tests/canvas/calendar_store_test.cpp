/*
 * Exercises calendar_store against a real test database: writing parsed events, reading them back,
 * the limits on input, and rollback on failure. Most tests write through the fixture's replace,
 * then compare two views of the result, the store's own reads and plain SQL run through nb.cli, so
 * a mistake made alike in writing and reading still shows. Failing calls are checked by their
 * error and by row counts, which must stay at zero. The last test needs no database and covers
 * only the JSON encoding and decoding of the list columns.
 */
#include "canvas/calendar_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "content_db.hpp"

namespace quillstow {
namespace {

using test::ContentDb;
using test::run;

// The smallest event the store accepts: one hour long, with the other fields at their defaults.
// Tests change single fields from here, so the start value turns up in expected messages, such as
// "start_utc 100".
ParsedEvent event_at(std::int64_t start, std::string summary = "event") {
  ParsedEvent e;
  e.summary = std::move(summary);
  e.start_utc = start;
  e.end_utc = start + 3'600;
  return e;
}

// jq's compact form of a JSON text: the judge of what the store writes into its JSON columns.
std::string jq_compact(const std::string& json) {
  // jq ends its output with a newline, which the loop below strips so that the text can be
  // compared with a column value. The filter keeps object keys in input order, so comparisons also
  // pin the order in which keys are written.
  auto r = run("jq -c .", json);
  EXPECT_EQ(r.exit_code, 0) << json;
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class CalendarStore : public ::testing::Test {
 protected:
  // Takes the connection for one call and gives it up on return. The transaction check runs after
  // failures as well as successes: replace_events must have committed or rolled back by the time
  // it returns.
  std::expected<std::size_t, CalendarStoreError> replace(const std::string& instance_id,
                                                         const std::vector<ParsedEvent>& events) {
    auto g = db::lock_connection(nb.conn());
    EXPECT_TRUE(g);
    auto r = calendar_store::replace_events(g->database(), instance_id, events);
    EXPECT_FALSE(g->database().in_transaction());
    return r;
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
  // void. A failed read therefore marks the test as failed and goes on with an empty list.
  std::vector<CalendarEventDto> list(const std::string& instance_id) {
    auto g = db::lock_connection(nb.conn());
    auto r = calendar_store::list_events(g->database(), instance_id);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<CalendarEventDto>{};
  }
  // Two layers of result: the outer one fails on a database error, which fails the test here,
  // while an inner nullopt means that no event has this id.
  std::optional<CalendarEventDetail> detail(const std::string& event_id) {
    auto g = db::lock_connection(nb.conn());
    auto r = calendar_store::get_event_detail(g->database(), event_id);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::nullopt;
  }
  // Event count, newline, attendee count: "2\n2" is two events and two attendees in the whole
  // database, not just in one instance.
  std::string rows() {
    return nb.cli("SELECT count(*) FROM calendar_events; SELECT count(*) FROM calendar_event_attendees;");
  }

  // Must stay declared before instance, whose initializer uses it. gtest builds a new fixture
  // object for each test, so no rows carry over from one test to the next.
  ContentDb nb;
  const std::string instance = nb.place("calendar").id;
};

TEST_F(CalendarStore, WritesEventsAttendeesAndJsonColumns) {
  ParsedEvent full = event_at(1'709'283'600, "Sync \xE2\x80\x94 \xC3\xA9quipe");
  full.uid = "uid-1@example.com";
  full.location = "Room \"4\"";
  full.description = "line one\nline two\\";
  full.tzid = "Europe/Berlin";
  full.source_ordinal = 3;
  full.url = "https://example.com/x?a=1&b=2";
  full.organizer_value = "mailto:ana@example.com";
  full.organizer_cn = "Ana";
  full.status = "CONFIRMED";
  // Picked for JSON escaping: quotes, a backslash, a tab, multi-byte characters and a bare control
  // byte.
  full.categories = {"Work", "a \"quoted\" \\ name", "tab\there", "\xE6\x97\xA5\xE6\x9C\xAC", "\x01"};
  full.rrule_text = "FREQ=WEEKLY;BYDAY=MO";
  // The second entry has no field set at all. It must survive as an object with three nulls, not
  // be dropped.
  full.attachments = {{"menu.pdf", "https://x/menu.pdf", "application/pdf"},
                      {std::nullopt, std::nullopt, std::nullopt},
                      {std::nullopt, std::nullopt, "image/png"}};
  full.dtstamp_utc = 1'709'280'000;
  // Five seconds before 1970: negative times are legal and must come back unchanged.
  full.last_modified_utc = -5;
  full.sequence = 2;
  full.attendees = {{"mailto:ana@example.com", "Ana", "CHAIR", "ACCEPTED", false},
                    {"mailto:sam@example.com", "Lee, Sam", std::nullopt, std::nullopt, true}};
  ParsedEvent bare = event_at(1'700'000'000);
  bare.all_day = true;

  // The event with the later start goes in first, so insertion order and start order differ. The
  // checks on list and on ids below depend on that.
  auto written = replace(instance, {full, bare});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, 2u);
  EXPECT_EQ(rows(), "2\n2");

  // The shell reads the stored JSON back: valid, and exactly jq's compact form of what we meant.
  const std::string cats = nb.cli(
      "SELECT json_valid(categories) || ' ' || categories FROM calendar_events WHERE categories IS NOT "
      "NULL;");
  // Only one of the two events has categories, so the query gives a single line: the 1 from
  // json_valid, a space, then the stored text.
  EXPECT_EQ(cats, "1 " + jq_compact(R"(["Work", "a \"quoted\" \\ name", "tab\there", "日本", "\u0001"])"));
  const std::string attach = nb.cli(
      "SELECT json_valid(attachments) || ' ' || attachments FROM calendar_events WHERE attachments IS NOT "
      "NULL;");
  EXPECT_EQ(attach, "1 " + jq_compact(R"([
      {"filename": "menu.pdf", "fmttype": "application/pdf", "uri": "https://x/menu.pdf"},
      {"filename": null, "fmttype": null, "uri": null},
      {"filename": null, "fmttype": "image/png", "uri": null}])"));
  // The bare event's unset fields and empty lists are stored as SQL NULL, not as empty text or
  // "[]".
  EXPECT_EQ(
      nb.cli("SELECT count(*) FROM calendar_events WHERE categories IS NULL AND attachments IS NULL "
             "AND uid IS NULL AND tzid IS NULL AND url IS NULL AND sequence_no IS NULL AND all_day = 1;"),
      "1");
  // Attendee rows: order within the event, rsvp as 1 or 0, times from the database clock.
  EXPECT_EQ(nb.cli("SELECT ordinal, value, rsvp, cn IS NULL, created_at = updated_at AND created_at > 0 "
                   "FROM calendar_event_attendees ORDER BY ordinal;"),
            "0|mailto:ana@example.com|0|0|1\n1|mailto:sam@example.com|1|0|1");
  EXPECT_EQ(
      nb.cli("SELECT count(*) FROM calendar_event_attendees a JOIN calendar_events e ON e.id = a.event_id "
             "WHERE e.summary LIKE 'Sync%';"),
      "2");

  const auto listed = list(instance);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].start_utc, 1'700'000'000);  // by start, not by insertion
  EXPECT_TRUE(listed[0].all_day);
  EXPECT_TRUE(uuid::is_canonical(listed[0].id));
  // Index 1 holds the event that was written first, as it starts later. Its id must therefore be
  // the smaller one.
  EXPECT_LT(listed[1].id, listed[0].id) << "ids are time-ordered version-7 UUIDs";
  EXPECT_EQ(listed[1].instance_id, instance);
  EXPECT_GT(listed[1].created_at, 0);
  EXPECT_EQ(listed[1].created_at, listed[1].updated_at);

  auto d = detail(listed[1].id);
  ASSERT_TRUE(d);
  // Compares the whole struct, so the list and detail reads must agree on every field they share.
  EXPECT_EQ(d->event, listed[1]);
  EXPECT_EQ(d->event.uid, full.uid);
  EXPECT_EQ(d->event.summary, full.summary);
  EXPECT_EQ(d->event.location, full.location);
  EXPECT_EQ(d->event.description, full.description);
  EXPECT_EQ(d->event.end_utc, full.end_utc);
  EXPECT_EQ(d->event.tzid, full.tzid);
  EXPECT_EQ(d->source_ordinal, 3);
  EXPECT_EQ(d->url, full.url);
  EXPECT_EQ(d->organizer_value, full.organizer_value);
  EXPECT_EQ(d->organizer_cn, full.organizer_cn);
  EXPECT_EQ(d->status, full.status);
  EXPECT_EQ(d->categories, full.categories);
  EXPECT_EQ(d->rrule_text, full.rrule_text);
  EXPECT_EQ(d->attachments, full.attachments);
  EXPECT_EQ(d->dtstamp_utc, full.dtstamp_utc);
  EXPECT_EQ(d->last_modified_utc, -5);
  EXPECT_EQ(d->sequence, 2);
  ASSERT_EQ(d->attendees.size(), 2u);
  EXPECT_EQ(d->attendees[0].ordinal, 0);
  EXPECT_EQ(d->attendees[0].event_id, listed[1].id);
  EXPECT_EQ(d->attendees[0].role, "CHAIR");
  EXPECT_FALSE(d->attendees[0].rsvp);
  EXPECT_EQ(d->attendees[1].cn, "Lee, Sam");
  EXPECT_TRUE(d->attendees[1].rsvp);
  EXPECT_TRUE(uuid::is_canonical(d->attendees[1].id));

  auto plain = detail(listed[0].id);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->categories.empty());
  EXPECT_TRUE(plain->attachments.empty());
  EXPECT_TRUE(plain->attendees.empty());
  // A written event stores its ordinal even when it is the default 0. NULL is left to rows that
  // never had the column filled, as a later test shows.
  EXPECT_EQ(plain->source_ordinal, 0);

  // Only inserts: a second call adds to what is there.
  ASSERT_TRUE(replace(instance, {event_at(5)}));
  EXPECT_EQ(list(instance).size(), 3u);
}

// Finding nothing is not an error: an empty input succeeds with a count of 0, and unknown ids,
// even ones that are not UUIDs, give empty results.
TEST_F(CalendarStore, EmptyListsAndUnknownIds) {
  auto r = replace(instance, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_TRUE(list(instance).empty());
  EXPECT_TRUE(list("no-such-instance").empty());
  EXPECT_EQ(detail(uuid::new_v7()), std::nullopt);
  auto g = db::lock_connection(nb.conn());
  auto attendees = calendar_store::list_attendees(g->database(), "nothing");
  ASSERT_TRUE(attendees);
  EXPECT_TRUE(attendees->empty());
}

TEST_F(CalendarStore, BrokenRulesWriteNothing) {
  const std::string s1024(1'024 * 3, 'x');
  // 1,024 characters take 3,072 bytes here, so a limit counted in bytes would wrongly refuse
  // han1024. One more character makes han1025, which must fail.
  std::string han1024, han1025;
  for (int i = 0; i < 1'024; ++i) han1024 += "\xE6\x97\xA5";  // three bytes, one character
  han1025 = han1024 + "\xE6\x97\xA5";

  struct Case {
    std::function<void(ParsedEvent&)> change;
    const char* message;
  };
  // Each change is applied to a valid event running from 100 to 3700. The length and count cases
  // go exactly one past their limit, so together with the edge event below they pin both sides of
  // it.
  const Case cases[] = {
      {[](ParsedEvent& e) { e.end_utc = e.start_utc - 1; }, "end_utc 99 < start_utc 100"},
      {[&](ParsedEvent& e) { e.summary = han1025; }, "summary too long: 1025 chars (max 1024)"},
      {[](ParsedEvent& e) { e.location = std::string(1'025, 'l'); },
       "location too long: 1025 chars (max 1024)"},
      {[](ParsedEvent& e) { e.description = std::string(16'385, 'd'); },
       "description too long: 16385 chars (max 16384)"},
      {[](ParsedEvent& e) { e.uid = std::string(513, 'u'); }, "uid too long: 513 chars (max 512)"},
      {[](ParsedEvent& e) { e.tzid = std::string(129, 't'); }, "tzid too long: 129 chars (max 128)"},
      {[](ParsedEvent& e) { e.source_ordinal = -1; }, "source_ordinal -1 is negative"},
      {[](ParsedEvent& e) { e.url = std::string(2'049, 'u'); }, "url too long: 2049 chars (max 2048)"},
      {[](ParsedEvent& e) { e.organizer_value = std::string(513, 'o'); },
       "organizer_value too long: 513 chars (max 512)"},
      {[](ParsedEvent& e) { e.organizer_cn = std::string(513, 'o'); },
       "organizer_cn too long: 513 chars (max 512)"},
      {[](ParsedEvent& e) { e.status = std::string(65, 's'); }, "status too long: 65 chars (max 64)"},
      {[](ParsedEvent& e) { e.rrule_text = std::string(1'025, 'r'); },
       "rrule_text too long: 1025 chars (max 1024)"},
      {[](ParsedEvent& e) { e.categories.assign(65, "c"); }, "too many categories: 65 (max 64)"},
      {[](ParsedEvent& e) {
         // The first category is fine, so this fails only if entries after the first are checked
         // too.
         e.categories = {"ok", std::string(257, 'c')};
       },
       "category too long: 257 chars (max 256)"},
      {[](ParsedEvent& e) { e.attendees.assign(513, ParsedAttendee{}); },
       "too many attendees: 513 (max 512)"},
      {[](ParsedEvent& e) {
         e.attendees = {{std::string(513, 'v'), {}, {}, {}, false}};
       },
       "attendee.value too long: 513 chars (max 512)"},
      {[](ParsedEvent& e) {
         e.attendees = {{"v", std::string(513, 'c'), {}, {}, false}};
       },
       "attendee.cn too long: 513 chars (max 512)"},
      {[](ParsedEvent& e) {
         e.attendees = {{"v", {}, std::string(65, 'r'), {}, false}};
       },
       "attendee.role too long: 65 chars (max 64)"},
      {[](ParsedEvent& e) {
         e.attendees = {{"v", {}, {}, std::string(65, 'p'), false}};
       },
       "attendee.partstat too long: 65 chars (max 64)"},
      {[](ParsedEvent& e) { e.attachments.assign(65, AttachmentMeta{}); },
       "too many attachments: 65 (max 64)"},
      {[](ParsedEvent& e) {
         e.attachments = {{std::string(513, 'f'), {}, {}}};
       },
       "attachment.filename too long: 513 chars (max 512)"},
      {[](ParsedEvent& e) {
         e.attachments = {{{}, {}, std::string(129, 'f')}};
       },
       "attachment.fmttype too long: 129 chars (max 128)"},
      {[](ParsedEvent& e) {
         e.attachments = {{{}, std::string(2'049, 'u'), {}}};
       },
       "attachment.uri too long: 2049 chars (max 2048)"},
      // The order of the rules: the end before any length, the summary before the uid.
      {[](ParsedEvent& e) {
         // Breaks three rules at once, and only the end time may be reported. The next case
         // repairs the end, and the summary is then named ahead of the uid.
         e.uid = std::string(600, 'u');
         e.summary = std::string(2'000, 's');
         e.end_utc = 0;
       },
       "end_utc 0 < start_utc 100"},
      {[](ParsedEvent& e) {
         e.uid = std::string(600, 'u');
         e.summary = std::string(2'000, 's');
       },
       "summary too long: 2000 chars (max 1024)"},
  };
  // All cases share one database, so a row leaked by any of them shows up in the single count
  // after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ParsedEvent bad = event_at(100);
    c.change(bad);
    // A good event before the bad one is not written either.
    auto r = replace(instance, {event_at(50), bad});
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().get_if<CalendarStoreError::Invalid>(), nullptr) << r.error().message();
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(rows(), "0\n0");

  // Exactly at the limits, counted in characters.
  ParsedEvent edge = event_at(100);
  edge.summary = han1024;
  // An event of zero length is allowed: the rule refuses only an end before the start.
  edge.end_utc = edge.start_utc;
  edge.categories.assign(64, std::string(256, 'c'));
  edge.attendees.assign(512, ParsedAttendee{std::string(512, 'v'), {}, {}, {}, true});
  edge.attachments.assign(
      64, AttachmentMeta{std::string(512, 'f'), std::string(2'048, 'u'), std::string(128, 't')});
  auto ok = replace(instance, {edge});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(rows(), "1\n512");
  // SQLite's length() counts characters in text, so this gives 1024 for the 3,072 bytes stored.
  EXPECT_EQ(nb.cli("SELECT length(summary), json_array_length(categories), json_array_length(attachments) "
                   "FROM calendar_events;"),
            "1024|64|64");
}

// One event over the limit refuses the whole call instead of cutting the list short. With that one
// removed, 10,000 identical events go in, each under its own id.
TEST_F(CalendarStore, EventLimit) {
  std::vector<ParsedEvent> events(10'001, event_at(7));
  auto r = replace(instance, events);
  ASSERT_FALSE(r);
  const auto* e = r.error().get_if<CalendarStoreError::TooManyEvents>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->count, 10'001u);
  EXPECT_EQ(e->max, 10'000u);
  EXPECT_EQ(rows(), "0\n0");

  events.pop_back();
  auto ok = replace(instance, events);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, 10'000u);
  EXPECT_EQ(nb.cli("SELECT count(DISTINCT id) FROM calendar_events;"), "10000");
}

TEST_F(CalendarStore, DatabaseFailuresRollBackTheWholeCall) {
  ParsedEvent with_attendee = event_at(1);
  with_attendee.attendees = {{"mailto:a@x", {}, {}, {}, false}};

  // The event itself breaks no rule, but its instance does not exist, so the refusal comes from
  // the database. SQLite checks foreign keys only on connections that have enforcement switched
  // on.
  auto missing = replace(uuid::new_v7(), {with_attendee});
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().get_if<CalendarStoreError::Database>(), nullptr);
  EXPECT_NE(missing.error().message().find("FOREIGN KEY"), std::string::npos) << missing.error().message();

  // A failure on a later row takes back the rows already inserted in the same call.
  nb.exec(
      "CREATE TEMP TRIGGER refuse_boom BEFORE INSERT ON calendar_events WHEN NEW.summary = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  // The trigger refuses the third event, after two events and an attendee have gone in.
  // RAISE(ABORT) undoes only the failing statement, so the zero counts below prove that the store
  // rolled back the rest.
  auto failed = replace(instance, {with_attendee, event_at(2), event_at(3, "boom")});
  ASSERT_FALSE(failed);
  // The trigger's text must arrive exactly as raised, with nothing added around it.
  EXPECT_EQ(failed.error(), CalendarStoreError(CalendarStoreError::Database{"refused by test"}));
  EXPECT_EQ(rows(), "0\n0");
  nb.exec("DROP TRIGGER refuse_boom");

  // The connection is usable afterwards.
  ASSERT_TRUE(replace(instance, {with_attendee}));
  EXPECT_EQ(rows(), "1\n1");
}

TEST_F(CalendarStore, EventsGoWithTheirInstance) {
  ParsedEvent e = event_at(1);
  e.attendees = {{"mailto:a@x", {}, {}, {}, false}};
  // The same event twice is no conflict: both are stored, each with its own attendee.
  ASSERT_TRUE(replace(instance, {e, e}));
  // The store is not called here. The delete has to reach the events and, through them, their
  // attendees.
  nb.exec("DELETE FROM canvas_instances WHERE id = '" + instance + "'");
  EXPECT_EQ(rows(), "0\n0");
}

TEST_F(CalendarStore, RowsWrittenBeforeTheLaterColumns) {
  const std::string id = uuid::new_v7();
  // Names only some of the columns, so the ones left out take their defaults, which for
  // source_ordinal and sequence must read back as nullopt.
  nb.exec(
      "INSERT INTO calendar_events (id, instance_id, summary, start_utc, end_utc, all_day, created_at, "
      "updated_at) "
      "VALUES ('" +
      id + "', '" + instance + "', 'old', 10, 20, 1, 1, 1)");
  // The second value is valid JSON with a number where the uri should be text. Neither column may
  // make the read fail: each comes back as an empty list.
  nb.exec("UPDATE calendar_events SET categories = 'not json', attachments = '[{\"uri\": 5}]' WHERE id = '" +
          id + "'");
  auto d = detail(id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->event.summary, "old");
  EXPECT_TRUE(d->event.all_day);
  EXPECT_EQ(d->source_ordinal, std::nullopt);
  EXPECT_EQ(d->sequence, std::nullopt);
  EXPECT_TRUE(d->categories.empty());
  EXPECT_TRUE(d->attachments.empty());
  EXPECT_TRUE(d->attendees.empty());
}

TEST(CalendarJsonColumns, DecodingNeverFails) {
  using calendar_store::decode_attachments;
  using calendar_store::decode_categories;
  EXPECT_TRUE(decode_categories(std::nullopt).empty());
  EXPECT_EQ(decode_categories(" \n[\"a\", \"b\\u00e9\"]\t"), (std::vector<std::string>{"a", "b\xC3\xA9"}));
  EXPECT_TRUE(decode_categories("[]").empty());
  // All or nothing: ["a", 1] gives an empty list, not just "a". Text after the closing bracket
  // spoils the value as well.
  for (const char* bad : {"", "not json", "[\"a\",]", "[\"a\", 1]", "[\"a\", null]", "{\"a\":1}", "\"a\"",
                          "[\"a\"] x", "[[\"a\"]]", "[\"a\""}) {
    EXPECT_TRUE(decode_categories(std::string(bad)).empty()) << bad;
  }

  // Keys may come in any order, and a missing key leaves its field unset, so {} still counts as
  // one attachment.
  const std::vector<AttachmentMeta> want = {{"f", "u", "t"}, {std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(decode_attachments(R"([{"uri":"u","fmttype":"t","filename":"f"},{}])"), want);
  // Unknown keys are skipped along with whatever is nested in them, and an explicit null reads
  // like a missing key. The result is one attachment with no fields set, not an empty list.
  EXPECT_EQ(decode_attachments(R"( [{"filename":null,"x":{"deep":[1,2,{"k":null}]},"uri":null}] )"),
            (std::vector<AttachmentMeta>{{}}));
  // A repeated key spoils the whole column, even when it is an unknown one such as "x".
  for (const char* bad : {"[{\"uri\":\"a\",\"uri\":\"b\"}]", "[{\"x\":1,\"x\":2}]", "[{\"uri\":5}]",
                          "[{\"filename\":true}]", "[\"a\"]", "[{}", "[{\"uri\":\"a\"},]", "{}", "null"}) {
    EXPECT_TRUE(decode_attachments(std::string(bad)).empty()) << bad;
  }
  // What the store writes reads back.
  const std::vector<AttachmentMeta> round = {{"a\"b", std::nullopt, "x/y"},
                                             {std::nullopt, "u\\v", std::nullopt}};
  EXPECT_EQ(decode_attachments(calendar_store::encode_attachments(round)), round);
  const std::vector<std::string> cats = {"\n", "\xF0\x9F\x9A\x80", ""};
  EXPECT_EQ(decode_categories(calendar_store::encode_categories(cats)), cats);
  // Empty lists encode to nullopt, which is stored as NULL and decodes to an empty list again.
  EXPECT_EQ(calendar_store::encode_categories({}), std::nullopt);
  EXPECT_EQ(calendar_store::encode_attachments({}), std::nullopt);
}

}  // namespace
}  // namespace quillstow
