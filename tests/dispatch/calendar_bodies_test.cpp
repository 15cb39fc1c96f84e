// The calendar bodies: an import admitted through the allow-list, its refusals with their reason
// words, what it stores (judged by libical and the sqlite3 shell), its cleanup when the events
// cannot be stored (made to fail by triggers added with the shell), read-only notebooks, and the
// two reads with their cut descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../canvas/calendar/libical_judge.hpp"
#include "dispatch/calendar_dispatch.hpp"
#include "tag_fixture.hpp"

namespace quillstow::calendar_dispatch {
namespace {

namespace fs = std::filesystem;
using test::event_lines;
using test::item_id;
using test::Lines;
using test::text_of;

// Wraps ready-made event text in the smallest calendar the tests need. Each line here ends in
// CRLF, so the events text must end in CRLF too, or END:VCALENDAR would run on from its last line.
// An empty argument gives a calendar with no events.
std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillstow tests//EN\r\n" + events + "END:VCALENDAR\r\n";
}
// Builds one event; start goes in verbatim, so it has to be in calendar form already, such as
// 20240301T090000Z. Anything in more lands just before END:VEVENT and must be whole lines, each
// with its own CRLF.
std::string event(const std::string& uid, const std::string& start, const std::string& summary,
                  const std::string& more = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" + start +
         "\r\nSUMMARY:" + summary + "\r\n" + more + "END:VEVENT\r\n";
}

// Fixture for the import and read calls: each test starts with an open notebook holding one page
// node under the root, and with an empty allow-list. Tests reach the import through dropped or
// refusal_of, which share the allow-list, so an entry left by one call can be seen by the next
// call in the same test.
class CalendarBodies : public test::TagNotebook {
 protected:
  void SetUp() override {
    open_tags("Calendars.quillstow");
    page = item_id('a', 1);
    node(page, "page", root, "Planning");
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    test::write_file(p, bytes);
    return p;
  }
  // The values are positional: page, x 10, y 20, width 300, height 200, z-index 2, settings, then
  // the file path. The test that reads the stored canvas back repeats these numbers, so change
  // both together.
  command_dto::AddIcsRequest args(const fs::path& p) const {
    return {{page, 10, 20, 300, 200, 2, "{}"}, p.string()};
  }
  // Drops the file on the window, then imports it.
  std::expected<command_dto::IcsImportReply, std::string> dropped(const fs::path& p) {
    return dropped(args(p));
  }
  // Records the path anew on each call, which is why the same file can be imported twice in a row
  // even though an import uses up its entry.
  std::expected<command_dto::IcsImportReply, std::string> dropped(const command_dto::AddIcsRequest& a) {
    drop_allow_list::record_drop(drops, {a.path});
    return add_ics(*handle, drops, a);
  }
  // "message | events" of a refused import.
  std::string refusal_of(const command_dto::AddIcsRequest& a, bool drop = true) {
    // Clearing first keeps events from earlier calls out of the answer. With drop false nothing is
    // recorded, so the import sees only what is already in the allow-list.
    captured.clear();
    auto r = drop ? dropped(a) : add_ics(*handle, drops, a);
    if (r) return "ok";
    Lines events;
    for (const auto& e : captured.events()) {
      const std::string stream = e.field("stream").value_or("");
      // The prefix matches both the success stream and the failure stream, so a success event
      // logged alongside a refusal would show up in the answer and break the comparison.
      if (stream.starts_with("quillstow.calendar_mutation"))
        events.push_back(stream + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
    }
    std::string out = r.error();
    for (const auto& e : events) out += " | " + e;
    return out;
  }
  // The expected text for a refusal that logs exactly one failure event with reason as its only
  // field. A second event or an added field makes the strings differ.
  static std::string rejected(const std::string& message, const std::string& reason) {
    return message + " | quillstow.calendar_mutation_failed calendar_rejected reason=" + reason;
  }
  // Lists paths only, sorted so that two listings can be compared; a changed file content would
  // not show. A missing directory gives an empty string, because find's complaint is discarded.
  std::string blob_files() {
    return test::run("find " + test::shell_quote((bundle / "blobs").string()) + " -type f 2>/dev/null | sort")
        .out;
  }

  std::string page;
  DropEventAllowList drops;
};

TEST_F(CalendarBodies, ArgumentsAndHandOverAreCheckedBeforeTheNotebook) {
  const fs::path ics = file("a.ics", calendar(event("u1", "20240301T090000Z", "Standup")));
  // With the notebook closed, a refusal that still gives its own reason must have been decided
  // before the notebook was needed.
  ASSERT_TRUE(shutdown());
  // Works on a fresh copy of the request, so a change made for one case does not leak into the
  // next.
  auto with = [&](auto change) {
    command_dto::AddIcsRequest a = args(ics);
    change(a);
    return a;
  };
  // The cases with drop false also pin the order of checks: a bad path, oversized settings, bad
  // geometry or a missing file is reported although no drop was recorded. The settings cap is
  // tried on both sides: 65537 bytes are refused, 65536 pass.
  const struct {
    command_dto::AddIcsRequest args;
    bool drop;
    std::string answer;
  } cases[] = {
      {with([](command_dto::AddIcsRequest& a) { a.path.clear(); }), false,
       rejected("invalid ics path", "invalid_input")},
      {with([](command_dto::AddIcsRequest& a) { a.path += std::string(1, '\0'); }), false,
       rejected("invalid ics path", "invalid_input")},
      {with([](command_dto::AddIcsRequest& a) { a.settings = std::string(65537, ' '); }), false,
       rejected("calendar settings exceed 65536 byte cap", "payload_too_large")},
      {with([](command_dto::AddIcsRequest& a) { a.width = 0; }), false,
       rejected("calendar width/height must be > 0", "invalid_geometry")},
      {with([](command_dto::AddIcsRequest& a) { a.height = -5; }), false,
       rejected("calendar width/height must be > 0", "invalid_geometry")},
      {with([&](command_dto::AddIcsRequest& a) { a.path = (dir / "missing.ics").string(); }), false,
       rejected("calendar source unavailable", "not_found")},
      {args(ics), false, rejected("calendar not from a drop event", "not_from_drop_event")},
      // Everything passes: the frame answers, without an event, and the entry is used up.
      {with([](command_dto::AddIcsRequest& a) { a.settings = std::string(65536, ' '); }), true,
       "no active notebook"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(c.args, c.drop), c.answer);
  // A refusal before the hand-over is looked at leaves a recorded entry in place.
  drop_allow_list::record_drop(drops, {ics.string()});
  EXPECT_EQ(refusal_of(with([](command_dto::AddIcsRequest& a) { a.width = 0; }), false),
            rejected("calendar width/height must be > 0", "invalid_geometry"));
  // Taking the entry proves it was still there, and also removes it, which the last expectation
  // needs: the reopened notebook must refuse the file for want of a drop. The lookup uses the
  // canonical path.
  EXPECT_TRUE(drops.take(fs::canonical(ics)));
  ASSERT_TRUE(open(bundle));
  EXPECT_EQ(refusal_of(args(ics), false), rejected("calendar not from a drop event", "not_from_drop_event"));
}

TEST_F(CalendarBodies, TheFileIsReadWithinItsCapAndMustStartAsACalendar) {
  // A byte-order mark, blank lines and the marker in lower case; padded with blank lines to the cap.
  std::string text = "\xEF\xBB\xBF\r\n \t\r\n\f" + std::string("begin:vcalendar\r\nVERSION:2.0\r\n") +
                     event("u1", "20240301T090000Z", "Standup") + "END:VCALENDAR\r\n";
  // Pads to exactly 5,242,880 bytes, the largest size accepted; the second file has one byte more
  // and is refused.
  text.resize(5'242'880, '\n');
  const fs::path at_cap = file("cap.ics", text);
  const fs::path over_cap = file("over.ics", text + "\n");
  auto ok = dropped(at_cap);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->event_count, 1u);
  EXPECT_EQ(ok->skipped_count, 0u);
  EXPECT_EQ(refusal_of(args(over_cap)), rejected("calendar rejected: file_too_large", "file_too_large"));

  // The marker must open the text, not merely occur in it. One byte-order mark is skipped but not
  // two, and while a few blank lines are accepted, 4096 line feeds before the marker are not. The
  // unclosed event gets past the marker check and fails only in the parser.
  const struct {
    std::string bytes;
    std::string answer;
  } cases[] = {
      {"Subject: BEGIN:VCALENDAR\r\n", rejected("calendar rejected: not_a_calendar", "not_a_calendar")},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + calendar(""),
       rejected("calendar rejected: not_a_calendar", "not_a_calendar")},
      {std::string(4096, '\n') + calendar(""),
       rejected("calendar rejected: not_a_calendar", "not_a_calendar")},
      {"", rejected("calendar rejected: empty_file", "empty_file")},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:never closed\r\n",
       rejected("calendar parse failed", "parse_failed")},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(args(file("case.ics", c.bytes))), c.answer);
  const fs::path link = dir / "link.ics";
  fs::create_symlink(at_cap, link);
  // A dropped link is taken by its target's path; the file is then opened as that target.
  EXPECT_EQ(refusal_of(args(link)), "ok");
  EXPECT_EQ(refusal_of(args(dir.path())),
            rejected("calendar rejected: not_regular_file", "not_regular_file"));
  // The two canvases are the file at the cap and the same file through the link; none of the
  // refused inputs left one.
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances;"), "2\n");
}

TEST_F(CalendarBodies, StoredEventsAreWhatLibicalReadsAndTheShellLists) {
  const test::LibicalJudge judge;
  ASSERT_TRUE(judge.built());
  const fs::path source = test::source_dir() / "tests/canvas/calendar/rfc5545_examples.ics";
  const fs::path ics = dir / "examples.ics";
  fs::copy_file(source, ics);
  // Needed because dropped, unlike refusal_of, does not clear the captured events, and the list
  // compared at the end must hold this import's event alone.
  captured.clear();
  auto reply = dropped(ics);
  ASSERT_TRUE(reply) << reply.error();
  const InstanceDto& made = reply->instance;
  EXPECT_EQ(made.kind, "calendar");
  EXPECT_EQ(made.page_id, page);
  EXPECT_EQ((std::vector<std::int64_t>{made.x, made.y, made.width, made.height, made.z_index}),
            (std::vector<std::int64_t>{10, 20, 300, 200, 2}));
  EXPECT_EQ(made.schema_version, 1u);
  // sha256sum prints 64 hex digits and then the file name, so the cut leaves the digest. The
  // canvas's source hash is thus the digest of the file's exact bytes.
  const std::string sha = test::run("sha256sum " + test::shell_quote(ics.string())).out.substr(0, 64);
  EXPECT_EQ(made.source_hash, sha);
  EXPECT_EQ(reply->skipped_count, 0u);

  auto expected = judge.events(ics);
  ASSERT_EQ(reply->event_count, expected.size());
  // Events may share a start time, so the summary breaks ties, in the same order as the query
  // below.
  auto by_start = [](const test::LibicalEvent& a, const test::LibicalEvent& b) {
    return std::tie(a.start, a.summary) < std::tie(b.start, b.summary);
  };
  std::ranges::sort(expected, by_start);
  std::string shell_expected;
  // Spells a row as the shell prints it, for example 1709283600|0|Standup for a timed event at
  // 09:00 UTC on 1 March 2024.
  for (const auto& e : expected)
    shell_expected += std::to_string(e.start) + "|" + (e.all_day ? "1" : "0") + "|" + e.summary + "\n";
  EXPECT_EQ(cli("SELECT start_utc, all_day, summary FROM calendar_events WHERE instance_id = '" + made.id +
                "' ORDER BY start_utc, summary;"),
            shell_expected);

  auto listed = list_calendar_events(*handle, made.id);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<test::LibicalEvent> ours;
  for (const auto& e : *listed) ours.push_back({e.start_utc, e.all_day, e.summary});
  // Checked before the sort below, which would hide a wrong order. Only the order by start is
  // required of the listing; events with equal starts may come in either order.
  EXPECT_TRUE(std::ranges::is_sorted(ours, {}, &test::LibicalEvent::start));
  std::ranges::sort(ours, by_start);
  EXPECT_EQ(ours, expected);

  Lines calendar_events;
  for (const auto& e : captured.events())
    if (e.field("stream") == "quillstow.calendar_mutation")
      calendar_events.push_back(e.field("op").value_or("") + " " + e.field("fields").value_or(""));
  EXPECT_EQ(calendar_events, Lines{"calendar_imported page_id=" + page + " sha256_prefix=" +
                                   sha.substr(0, 8) + " event_count=" + std::to_string(expected.size())});
  // The events are searchable at once.
  EXPECT_EQ(cli("SELECT count(DISTINCT source_id) FROM search_index WHERE source_kind = 'calendar_event' AND "
                "field = 'title';"),
            std::to_string(expected.size()) + "\n");
}

TEST_F(CalendarBodies, TheSameFileTwiceMakesTwoCanvasesOnOneBlob) {
  const fs::path ics = file("a.ics", calendar(event("u1", "20240301T090000Z", "Standup") +
                                              event("u2", "20240302T090000Z", "Retro")));
  auto first = dropped(ics);
  auto second = dropped(ics);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->instance.id, second->instance.id);
  EXPECT_EQ(first->instance.source_hash, second->instance.source_hash);
  // Two canvases share one hash and one blob, yet each owns its two events. The rows come sorted
  // by instance id, hence min and max: the test does not assume which import got the smaller id.
  EXPECT_EQ(cli("SELECT count(*), count(DISTINCT source_hash) FROM canvas_instances WHERE kind = 'calendar';"
                "SELECT count(*) FROM blobs; SELECT instance_id, count(*) FROM calendar_events GROUP BY 1 "
                "ORDER BY 1;"),
            "2|1\n1\n" + std::min(first->instance.id, second->instance.id) + "|2\n" +
                std::max(first->instance.id, second->instance.id) + "|2\n");
}

TEST_F(CalendarBodies, ListingsCutDescriptionsTheDetailKeepsThemWhole) {
  std::string description;
  for (int i = 0; i < 600; ++i) description += (i % 2 ? "\xC3\xA9" : "a");  // 600 characters, 900 bytes
  const fs::path ics =
      file("a.ics", calendar(event("u1", "20240301T090000Z", "Long", "DESCRIPTION:" + description + "\r\n") +
                             event("u2", "20240302T090000Z", "Short", "DESCRIPTION:brief\r\n")));
  auto made = dropped(ics);
  ASSERT_TRUE(made) << made.error();
  auto listed = list_calendar_events(*handle, made->instance.id);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // The cut counts characters, not bytes: 512 characters here are 256 of one byte and 256 of two,
  // 768 bytes in all. A cut at 512 bytes would split a two-byte character.
  std::string first512;
  for (int i = 0; i < 512; ++i) first512 += (i % 2 ? "\xC3\xA9" : "a");
  EXPECT_EQ((*listed)[0].description, first512);
  EXPECT_EQ((*listed)[1].description, "brief");

  auto detail = get_calendar_event_detail(*handle, (*listed)[0].id);
  ASSERT_TRUE(detail) << detail.error();
  ASSERT_TRUE(detail->has_value());
  EXPECT_EQ((*detail)->event.description, description);
  EXPECT_EQ((*detail)->event.uid, "u1");

  // An unknown id is not an error: the detail succeeds with no value, and the listing of an
  // unknown canvas succeeds empty.
  auto unknown = get_calendar_event_detail(*handle, item_id('f', 1));
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_FALSE(unknown->has_value());
  auto none = list_calendar_events(*handle, item_id('f', 2));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(shutdown());
  EXPECT_EQ(text_of(list_calendar_events(*handle, made->instance.id)), "no active notebook");
  EXPECT_EQ(text_of(get_calendar_event_detail(*handle, (*listed)[0].id)), "no active notebook");
}

TEST_F(CalendarBodies, RefusalsInsideTheNotebook) {
  const fs::path ics = file("a.ics", calendar(event("u1", "20240301T090000Z", "Standup")));
  command_dto::AddIcsRequest missing_page = args(ics);
  missing_page.page_id = item_id('e', 9);
  // The file was stored as a blob before the page was found missing; the blob stays.
  EXPECT_EQ(refusal_of(missing_page), rejected("node not found: " + missing_page.page_id, "page_missing"));
  EXPECT_EQ(cli("SELECT count(*) FROM blobs; SELECT count(*) FROM canvas_instances;"), "1\n0\n");

  const fs::path inside = bundle / "attachments" / "in.ics";
  fs::create_directories(inside.parent_path());
  fs::copy_file(ics, inside);
  // The file is recorded as dropped and has the same valid bytes as the one outside, so its place
  // in the bundle is the only ground for refusal.
  EXPECT_EQ(refusal_of(args(inside)), rejected("calendar source inside bundle", "source_inside_bundle"));
}

TEST_F(CalendarBodies, EventsThatCannotBeStoredTakeTheirCanvasAlongUnlessThatFailsToo) {
  const fs::path ics = file("a.ics", calendar(event("u1", "20240301T090000Z", "Standup")));
  // Makes each insert into the events table abort. The canvas row is written before the events, so
  // the import has to delete it again.
  cli("CREATE TRIGGER refuse_events BEFORE INSERT ON calendar_events BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;");
  EXPECT_EQ(refusal_of(args(ics)), rejected("calendar events store failed", "events_store_failed"));
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances;"), "0\n");

  // The first trigger is still in force, so now both the event insert and the deletion that should
  // undo the canvas fail.
  cli("CREATE TRIGGER keep_instances BEFORE DELETE ON canvas_instances BEGIN SELECT RAISE(ABORT, 'kept'); "
      "END;");
  EXPECT_EQ(refusal_of(args(ics)),
            rejected("calendar events store failed; cleanup failed (orphan reclaimable via reconcile)",
                     "events_store_failed_cleanup_failed"));
  // The one canvas left is from the second attempt, without events; the first attempt's was
  // removed.
  EXPECT_EQ(cli("SELECT kind FROM canvas_instances; SELECT count(*) FROM calendar_events;"), "calendar\n0\n");
}

TEST_F(CalendarBodies, AReadOnlyNotebookWritesNothing) {
  const fs::path ics = file("a.ics", calendar(event("u1", "20240301T090000Z", "Standup")));
  ASSERT_TRUE(shutdown());
  // Set while the notebook is closed so that the next open finds it; the refusal below shows that
  // the notebook then opens read-only.
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  // Taken after the reopening, so that only the import's own effects are compared. Rows and blob
  // files are both watched, since an import stores its blob before the canvas.
  const std::string rows_before = cli("SELECT * FROM blobs; SELECT * FROM canvas_instances;");
  const std::string files_before = blob_files();
  EXPECT_EQ(refusal_of(args(ics)), rejected("notebook is open read-only", "internal"));
  EXPECT_EQ(cli("SELECT * FROM blobs; SELECT * FROM canvas_instances;"), rows_before);
  EXPECT_EQ(blob_files(), files_before);
  // Reads still answer.
  auto listed = list_calendar_events(*handle, item_id('f', 2));
  ASSERT_TRUE(listed) << listed.error();
}

}  // namespace
}  // namespace quillstow::calendar_dispatch
