// The tag, item metadata, calendar and form answer file commands through qs_invoke: one golden
// reply line per reply record on a fixture notebook, compared byte for byte with ids and times
// read back by the sqlite3 shell, numbers judged by python3; and the decoding table of their
// requests answered with no notebook open.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "command_judges.hpp"
#include "invoke_session.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;
using test::sqlite;

using test::req_argument;

// The answer of a printed line: `ok <json>` or `err <json>`.
std::string answer(const std::string& line) {
  // The text is cut out by position rather than parsed, because re-encoding the JSON would lose
  // the exact bytes the tests compare.
  const std::size_t ok = line.find(",\"ok\":");
  const std::size_t err = line.find(",\"err\":");
  // The earlier marker decides, since a payload may itself hold a member with the other name. The
  // marker `,"ok":` is 6 characters long and the line's closing brace is dropped too, so the
  // payload length is the size less the offset less 7.
  if (ok != std::string::npos && (err == std::string::npos || ok < err)) {
    return "ok " + line.substr(ok + 6, line.size() - ok - 7);
  }
  // The same cut with a marker one character longer, hence 7 and 8.
  if (err != std::string::npos) return "err " + line.substr(err + 7, line.size() - err - 8);
  // A line with neither marker comes back whole behind "? ", so it equals no expected answer and
  // still shows in the failure message.
  return "? " + line;
}

// `env -i` clears the environment, so the program sees no setting of the machine running the test
// and gets its data folder only from XDG_DATA_HOME. Standard error is dropped to keep it out of
// the way of the reply lines.
std::string invoke_command(const fs::path& data) {
  return "env -i XDG_DATA_HOME=" + shell_quote(data.string()) + " " +
         shell_quote(test::InvokeSession::program()) + " 2>/dev/null";
}

// Only trailing newlines go; those between lines stay, so three counts printed by sqlite3 compare
// as "0\n0\n0".
std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The events stand out of start order (March, January, February), so a listing in file order would
// fail. Each one takes a different route to its end time: Late has DTEND, New year is a whole day
// with no end, and Middle has a DURATION. Middle also lacks a UID.
constexpr std::string_view calendar_file =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//fixture//EN\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:late@fixture\r\n"
    "DTSTART:20250310T120000Z\r\n"
    "DTEND:20250310T130000Z\r\n"
    "SUMMARY:Late\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:early@fixture\r\n"
    "DTSTART;VALUE=DATE:20250101\r\n"
    "SUMMARY:New year\r\n"
    "LOCATION:Home\r\n"
    "DESCRIPTION:All day\r\n"
    "URL:https://example.org/e\r\n"
    "ORGANIZER;CN=Ann:mailto:ann@example.org\r\n"
    "STATUS:CONFIRMED\r\n"
    "CATEGORIES:work,home\r\n"
    "ATTACH;FMTTYPE=text/plain:https://example.org/a.txt\r\n"
    "ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE:mailto:bob@example.org\r\n"
    "ATTENDEE:mailto:cy@example.org\r\n"
    "DTSTAMP:20241201T000000Z\r\n"
    "LAST-MODIFIED:20241202T000000Z\r\n"
    "SEQUENCE:2\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "DTSTART:20250201T080000Z\r\n"
    "DURATION:PT30M\r\n"
    "SUMMARY:Middle\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// Unix seconds of a UTC time, by date(1).
std::string unix_seconds(const std::string& when) {
  // With -u a bare date means midnight UTC, so "2025-01-01" gives 1735689600 whatever the time
  // zone of the machine. Expected times thus come from outside the program under test.
  return one_line(run("date -u -d " + shell_quote(when) + " +%s").out);
}

// Gives each test its own notebook holding a group under the root and a page under that group. The
// members depend on their order of declaration: `book`, `db` and `s` are built from `dir`, and as
// `s` comes last of them it is destroyed before the folder.
class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    // `s.call` returns the whole printed line, so the jq filter here starts at `.ok`; the tests
    // use `call`, which has removed that wrapper.
    const std::string opened =
        s.call("open_or_create_notebook", req_argument(R"({"path":)" + json_text(book.string()) + "}"));
    root = one_line(run("jq -r '.ok.root_nodes[0].id'", opened).out);
    // Ids are 36 characters, the length of a UUID in text form. A fatal failure in SetUp makes
    // gtest skip the test body, so no test runs without a notebook.
    ASSERT_EQ(root.size(), 36u) << opened;
    group = node("group", root, "Group");
    page = node("page", group, "Page");
  }
  // Appends a node under `parent` and returns its id. `kind` goes into the JSON as it is, so it
  // must need no escaping, while parent and name pass through json_text. On an err reply jq would
  // print the word null, which then becomes the returned id.
  std::string node(std::string_view kind, const std::string& parent, std::string_view name) {
    const std::string line =
        s.call("insert_node",
               req_argument(R"({"kind":")" + std::string(kind) + R"(","parent_id":)" + json_text(parent) +
                            R"(,"name":)" + json_text(name) + R"(,"position":{"type":"append"}})"));
    return one_line(run("jq -r '.ok.id'", line).out);
  }
  std::string call(std::string_view cmd, std::string_view args) { return answer(s.call(cmd, args)); }
  // Reads or changes the notebook's database through the sqlite3 shell while the session still has
  // it open, so expected values do not rest on the replies being tested.
  std::string sql(const std::string& q) { return one_line(sqlite(db, q)); }

  test::TempDir dir;
  fs::path book = dir / "Replies.quillstow";
  fs::path db = book / "notebook.db";
  test::InvokeSession s{invoke_command(dir / "data")};
  std::string root, group, page;
};

// The golden text of one tag record, with members in the order the reply must have. Colour and
// description are fixed to null because no test here sets them, and the id is inserted without
// escaping.
std::string tag_json(const std::string& id, std::string_view name, std::string_view folded) {
  return R"({"id":")" + id + R"(","name":)" + json_text(name) + R"(,"name_folded":)" + json_text(folded) +
         R"(,"color":null,"description":null})";
}

// The steps build on each other: the counts expected from the merge and the empty tables at the
// end follow from the tags, aliases and applications made earlier.
TEST_F(Replies, TagRecords) {
  const std::string created = call("create_or_get_tag", req_argument(R"({"name":"Alpha"})"));
  const std::string alpha = sql("SELECT id FROM tags WHERE name = 'Alpha'");
  ASSERT_EQ(alpha.size(), 36u);
  EXPECT_EQ(created, "ok " + tag_json(alpha, "Alpha", "alpha"));
  // This request passes its arguments as an array in member order, where the one for Alpha used an
  // object; both forms are accepted. `substr(3)` removes the leading "ok " so that jq gets plain
  // JSON.
  const std::string beta = jq(".id", call("create_or_get_tag", req_argument(R"(["Beta"])")).substr(3));
  // jq prints the id as a quoted JSON string, so the cut skips the opening quote and takes the 36
  // characters after it.
  const std::string beta_id = beta.substr(1, 36);
  EXPECT_EQ(beta_id, sql("SELECT id FROM tags WHERE name = 'Beta'"));

  // Starts with the quote that closes the tag id and ends with the brace that closes the request,
  // so it must directly follow an id.
  const std::string on_page = R"(","source_kind":"node","source_id":")" + page + R"("})";
  EXPECT_EQ(call("apply_tag", req_argument(R"({"tag_id":")" + alpha + on_page)),
            R"(ok {"newly_applied":true})");
  // Applying a tag twice is no error; the reply only says that nothing new was applied, and the
  // count listed next stays at 1.
  EXPECT_EQ(call("apply_tag", req_argument(R"([")" + alpha + R"(","node",")" + page + R"("])")),
            R"(ok {"newly_applied":false})");
  // A tag that is on no item is still listed, with a count of 0.
  EXPECT_EQ(call("list_all_tags", req_argument("{}")),
            R"(ok [{"tag":)" + tag_json(alpha, "Alpha", "alpha") + R"(,"application_count":1},{"tag":)" +
                tag_json(beta_id, "Beta", "beta") + R"(,"application_count":0}])");
  EXPECT_EQ(
      call("list_tags_for_item", req_argument(R"({"source_kind":"node","source_id":")" + page + R"("})")),
      "ok [" + tag_json(alpha, "Alpha", "alpha") + "]");
  EXPECT_EQ(
      call("list_tags_for_item", req_argument(R"({"source_kind":"node","source_id":")" + group + R"("})")),
      "ok []");

  EXPECT_EQ(call("create_tag_alias", req_argument(R"({"alias":"Bee","tag_id":")" + beta_id + R"("})")),
            "ok null");
  EXPECT_EQ(call("list_tag_aliases", req_argument(R"({"tag_id":")" + beta_id + R"("})")),
            R"(ok [{"alias_name":"Bee","alias_folded":"bee"}])");
  EXPECT_EQ(call("list_tag_aliases", req_argument(R"({"tag_id":")" + alpha + R"("})")), "ok []");
  // Deleting an alias that does not exist answers false instead of an error.
  EXPECT_EQ(call("delete_tag_alias", req_argument(R"({"alias":"Nope"})")), R"(ok {"removed":false})");

  // The id stays while the folded name follows the new one. The old name does not become an alias:
  // the alias list after the merge below has no "Alpha".
  EXPECT_EQ(call("rename_tag", req_argument(R"({"tag_id":")" + alpha + R"(","new_name":"Alpha Two"})")),
            "ok " + tag_json(alpha, "Alpha Two", "alpha two"));
  // Beta on the page (which carries Alpha already) and on the group, then merged into Alpha.
  EXPECT_EQ(call("apply_tag", req_argument(R"({"tag_id":")" + beta_id + on_page)),
            R"(ok {"newly_applied":true})");
  // Unlike the page, the group does not carry Alpha, so the merge has one application of each sort
  // to deal with.
  EXPECT_EQ(call("apply_tag", req_argument(R"({"tag_id":")" + beta_id +
                                           R"(","source_kind":"node","source_id":")" + group + R"("})")),
            R"(ok {"newly_applied":true})");
  // Beta is on two items. The page already has Alpha, so that application is dropped as a
  // duplicate; the group's is moved to Alpha. The alias Bee moves as well, which gives 1, 1, 1 and
  // 0.
  EXPECT_EQ(
      call("merge_tags", req_argument(R"({"loser_id":")" + beta_id + R"(","winner_id":")" + alpha + R"("})")),
      R"(ok {"applications_repointed":1,"duplicate_applications_dropped":1,"aliases_repointed":1,)"
      R"("redundant_aliases_dropped":0})");
  // Two applications remain, page and group, and both name the same tag. The sqlite3 shell
  // separates columns with a bar.
  EXPECT_EQ(sql("SELECT count(*), count(DISTINCT tag_id) FROM item_tags"), "2|1");
  // The loser's name stays as an alias of the winner.
  EXPECT_EQ(call("list_tag_aliases", req_argument(R"({"tag_id":")" + alpha + R"("})")),
            R"(ok [{"alias_name":"Bee","alias_folded":"bee"},{"alias_name":"Beta","alias_folded":"beta"}])");
  // The alias was created as "Bee", so finding it as "bEE" shows that lookup goes by the folded
  // name.
  EXPECT_EQ(call("delete_tag_alias", req_argument(R"(["bEE"])")), R"(ok {"removed":true})");

  EXPECT_EQ(call("remove_tag", req_argument(R"({"tag_id":")" + alpha +
                                            R"(","source_kind":"node","source_id":")" + group + R"("})")),
            R"(ok {"removed":true})");
  // Removing the same application again is answered with false, not refused.
  EXPECT_EQ(call("remove_tag", req_argument(R"([")" + alpha + R"(","node",")" + group + R"("])")),
            R"(ok {"removed":false})");
  // The merge deleted the losing tag itself, so its id is now unknown. Unlike a missing alias or
  // application, a missing tag is an error.
  EXPECT_EQ(call("delete_tag", req_argument(R"({"tag_id":")" + beta_id + R"("})")),
            "err " + json_text("tag not found: " + beta_id));
  EXPECT_EQ(
      call("merge_tags", req_argument(R"({"loser_id":")" + alpha + R"(","winner_id":")" + alpha + R"("})")),
      R"(err "cannot merge a tag into itself")");
  // "page" is a kind of node, not a kind of taggable item; the page is tagged with source_kind
  // "node".
  EXPECT_EQ(call("apply_tag", req_argument(R"({"tag_id":")" + alpha +
                                           R"(","source_kind":"page","source_id":")" + page + R"("})")),
            R"(err "unknown taggable source_kind: page")");
  // Alpha still has its application on the page and the alias Beta at this point, so the empty
  // tables below show that deleting a tag takes both with it.
  EXPECT_EQ(call("delete_tag", req_argument(R"({"tag_id":")" + alpha + R"("})")), "ok null");
  EXPECT_EQ(call("list_all_tags", req_argument("[]")), "ok []");
  EXPECT_EQ(
      sql("SELECT count(*) FROM tags; SELECT count(*) FROM item_tags; SELECT count(*) FROM tag_aliases"),
      "0\n0\n0");
}

TEST_F(Replies, ItemMetaRecords) {
  // These two hold members without the outer braces, so that a key and value can be added before
  // the request is closed.
  const std::string item = R"("source_kind":"node","source_id":")" + page + "\"";
  const std::string on_group = R"("source_kind":"node","source_id":")" + group + "\"";
  // The numbers test how doubles are printed: 51.5 and -0.125 are exact in binary, 0.1 is not, and
  // 5e-324 is the smallest positive double. "Capture_Time" has capitals because keys are stored in
  // lower case.
  const std::tuple<std::string, std::string, std::string> values[] = {
      {item, "geo", R"({"type":"geo","lat":51.5,"lon":-0.125})"},
      {item, "Capture_Time",
       R"({"type":"datetime","epoch_secs":1700000000.123,"iso8601":"2023-11-14T22:13:20.123Z"})"},
      {item, "mood", R"({"type":"text","value":"Calm"})"},
      {on_group, "geo", R"({"type":"geo","lat":5e-324,"lon":0.1})"},
  };
  for (const auto& [who, key, value] : values) {
    // Stops at the first failure, since the rows expected below need all four values stored.
    ASSERT_EQ(
        call("set_item_meta", req_argument("{" + who + R"(,"key":")" + key + R"(","value":)" + value + "}")),
        "ok null")
        << key;
  }
  const std::string rows = call("get_item_meta", req_argument("{" + item + "}"));
  // Rows come sorted by key, not in the order they were set, which was geo first. A datetime fills
  // both the text and the first number, geo puts latitude in value_num and longitude in
  // value_num2, and text leaves both numbers null.
  EXPECT_EQ(rows,
            R"(ok [{"key":"capture_time","value_text":"2023-11-14T22:13:20.123Z","value_num":1700000000.123,)"
            R"("value_num2":null,"source":"user"},)"
            R"({"key":"geo","value_text":null,"value_num":51.5,"value_num2":-0.125,"source":"user"},)"
            R"({"key":"mood","value_text":"Calm","value_num":null,"value_num2":null,"source":"user"}])");
  const std::string group_rows = call("get_item_meta", req_argument("{" + on_group + "}"));
  EXPECT_EQ(group_rows,
            R"(ok [{"key":"geo","value_text":null,"value_num":5e-324,"value_num2":0.1,"source":"user"}])");
  // Every number reads back under python3 as the double the sqlite3 shell stored.
  const std::string stored = sqlite(db,
                                    "SELECT key, iif(value_num IS NULL, '', printf('%!.20e', value_num)), "
                                    "iif(value_num2 IS NULL, '', printf('%!.20e', value_num2)) "
                                    "FROM item_meta ORDER BY source_id = '" +
                                        group + "', key, rowid");
  // The page's rows are joined before the group's, matching the query above: `source_id = group`
  // is 0 for the page and 1 for the group, and 0 sorts first. Python's repr gives the shortest
  // text that reads back as the same double, so equal texts mean equal values.
  const auto judged =
      run("python3 -c 'import json,sys\n"
          "rows = json.loads(sys.argv[1]) + json.loads(sys.argv[2])\n"
          "for r in rows:\n"
          "  f = lambda v: \"\" if v is None else repr(float(v))\n"
          "  print(r[\"key\"], f(r[\"value_num\"]), f(r[\"value_num2\"]))' " +
          shell_quote(rows.substr(3)) + " " + shell_quote(group_rows.substr(3)));
  // NULL was turned into an empty string by the query, which here prints the same as None does in
  // the other script. Splitting on the bar into three parts relies on no key containing one.
  const auto shell =
      run("python3 -c 'import sys\n"
          "for line in sys.stdin.read().splitlines():\n"
          "  k, a, b = line.split(\"|\")\n"
          "  f = lambda v: \"\" if v == \"\" else repr(float(v))\n"
          "  print(k, f(a), f(b))'",
          stored);
  EXPECT_EQ(judged.out, shell.out);
  // Two scripts that both failed would print equal, empty output, so this checks that real rows
  // were compared.
  EXPECT_NE(judged.out.find("geo 5e-324 0.1"), std::string::npos) << judged.out;

  // A number that is not finite is written as null.
  sql("UPDATE item_meta SET value_num = 9e999, value_num2 = -9e999 WHERE key = 'geo' AND source_id = '" +
      page + "'");
  // 9e999 is too large for a double and becomes infinity, which JSON cannot express. The row must
  // still be listed, only with null numbers. A search is used because the item's other rows are in
  // the reply too.
  EXPECT_NE(
      call("get_item_meta", req_argument("[\"node\",\"" + page + "\"]"))
          .find(R"({"key":"geo","value_text":null,"value_num":null,"value_num2":null,"source":"user"})"),
      std::string::npos);

  // The key is trimmed and folded before the lookup, so " MOOD " removes the row stored as "mood".
  EXPECT_EQ(call("remove_item_meta", req_argument("{" + item + R"(,"key":" MOOD "})")),
            R"(ok {"removed":1})");
  EXPECT_EQ(call("remove_item_meta", req_argument("{" + item + R"(,"key":"mood"})")), R"(ok {"removed":0})");
  // A key that is empty after trimming is refused, whereas a usable key that matches nothing
  // answers 0.
  EXPECT_EQ(call("remove_item_meta", req_argument("{" + item + R"(,"key":"   "})")),
            R"(err "invalid tag/metadata input: metadata key is blank")");
  EXPECT_EQ(call("get_item_meta", req_argument(R"({"source_kind":"node","source_id":")" + root + R"("})")),
            "ok []");
  EXPECT_EQ(call("get_item_meta", req_argument(R"({"source_kind":"page","source_id":"x"})")),
            R"(err "unknown taggable source_kind: page")");
  EXPECT_EQ(call("get_item_meta", req_argument(R"({"source_kind":"node","source_id":"  "})")),
            R"(err "invalid tag/metadata input: source_id is blank")");
}

// Imports the fixture calendar, then checks the event list and the details against times from
// date(1) and ids from the database.
TEST_F(Replies, CalendarRecords) {
  const fs::path ics = dir / "Fixture.ics";
  test::write_file(ics, calendar_file);
  // add_ics accepts only a path that came from a drop, so this control line must be sent before
  // the import.
  s.send(R"({"ctl":"drop","paths":[)" + json_text(ics.string()) + "]}");
  // Closes the request object, so it goes straight after the path value. x and z_index are
  // negative to show that signs survive the import.
  const std::string placement =
      R"(,"page_id":")" + page + R"(","x":-3,"y":4,"width":300,"height":200,"z_index":-2,"settings":"{}"})";
  const std::string imported =
      call("add_ics", req_argument(R"({"path":)" + json_text(ics.string()) + placement));
  // The reply holds a generated id, so only its start and end are compared as text; jq picks out
  // the fields in between.
  ASSERT_TRUE(imported.starts_with(R"(ok {"instance":{"id":")")) << imported;
  EXPECT_TRUE(imported.ends_with(R"(},"event_count":3,"skipped_count":0})")) << imported;
  const std::string instance = jq(".instance.id", imported.substr(3)).substr(1, 36);
  EXPECT_EQ(jq(".instance | [.page_id, .kind, .x, .y, .z_index]", imported.substr(3)),
            R"([")" + page + R"(","calendar",-3,4,-2])");
  EXPECT_EQ(sql("SELECT count(*) FROM calendar_events WHERE instance_id = '" + instance + "'"), "3");
  // The one drop was used up.
  EXPECT_EQ(call("add_ics", req_argument(R"({"path":)" + json_text(ics.string()) + placement)),
            R"(err "calendar not from a drop event")");

  // Listed by start, each event's id and times as stored.
  const auto stored = [&](const std::string& summary, const std::string& column) {
    // Finds the row by its summary, which works because the three summaries in the fixture differ.
    return sql("SELECT " + column + " FROM calendar_events WHERE summary = '" + summary + "'");
  };
  // Builds an event record but leaves out its closing brace: the list closes it at once, while the
  // detail reply goes on with more members. `uid`, `start`, `end` and `tzid` are inserted as raw
  // JSON, so a caller passes either null or an already quoted string; the other texts get their
  // quotes here.
  const auto event = [&](const std::string& summary, const std::string& uid, const std::string& location,
                         const std::string& description, const std::string& start, const std::string& end,
                         bool all_day, const std::string& tzid) {
    return R"({"id":")" + stored(summary, "id") + R"(","instance_id":")" + instance + R"(","uid":)" + uid +
           R"(,"summary":")" + summary + R"(","location":")" + location + R"(","description":")" +
           description + R"(","start_utc":)" + start + R"(,"end_utc":)" + end + R"(,"all_day":)" +
           (all_day ? "true" : "false") + R"(,"tzid":)" + tzid + R"(,"created_at":)" +
           stored(summary, "created_at") + R"(,"updated_at":)" + stored(summary, "updated_at");
  };
  // An all-day event without an end lasts until the next midnight, 86400 seconds later, and has no
  // time zone.
  const std::string early = event("New year", R"("early@fixture")", "Home", "All day",
                                  unix_seconds("2025-01-01"), unix_seconds("2025-01-02"), true, "null");
  // The end is worked out from the duration: 08:00 plus PT30M is 08:30. The missing UID is null,
  // but a missing location or description is an empty string.
  const std::string middle = event("Middle", "null", "", "", unix_seconds("2025-02-01 08:00"),
                                   unix_seconds("2025-02-01 08:30"), false, R"("UTC")");
  const std::string late = event("Late", R"("late@fixture")", "", "", unix_seconds("2025-03-10 12:00"),
                                 unix_seconds("2025-03-10 13:00"), false, R"("UTC")");
  // Late comes first in the file but last here, so the order is by start time.
  EXPECT_EQ(call("list_calendar_events", req_argument(R"({"instance_id":")" + instance + R"("})")),
            "ok [" + early + "}," + middle + "}," + late + "}]");
  // An unknown instance gives an empty list, not an error.
  EXPECT_EQ(call("list_calendar_events", req_argument(R"(["00000000-0000-4000-8000-00000000dead"])")),
            "ok []");

  // The detail repeats the listed members and then adds its own. CATEGORIES is split at the comma,
  // and an attendee without RSVP gets false while its other absent parameters are null.
  EXPECT_EQ(
      call("get_calendar_event_detail",
           req_argument(R"({"event_id":")" + stored("New year", "id") + R"("})")),
      "ok " + early + R"(,"source_ordinal":)" + stored("New year", "source_ordinal") +
          R"(,"url":"https://example.org/e","organizer_value":"mailto:ann@example.org","organizer_cn":"Ann",)"
          R"("status":"CONFIRMED","categories":["work","home"],"rrule_text":null,)"
          R"("attachments":[{"filename":null,"fmttype":"text/plain","uri":"https://example.org/a.txt"}],)"
          R"("attendees":[{"value":"mailto:bob@example.org","cn":"Bob","role":"REQ-PARTICIPANT",)"
          R"("partstat":"ACCEPTED","rsvp":true},)"
          R"({"value":"mailto:cy@example.org","cn":null,"role":null,"partstat":null,"rsvp":false}],)"
          R"("dtstamp_utc":)" +
          unix_seconds("2024-12-01") + R"(,"last_modified_utc":)" + unix_seconds("2024-12-02") +
          R"(,"sequence":2})");
  // Properties missing from the file are null, except those that hold lists, which are empty
  // arrays.
  EXPECT_EQ(
      call("get_calendar_event_detail", req_argument(R"({"event_id":")" + stored("Middle", "id") + R"("})")),
      "ok " + middle + R"(,"source_ordinal":)" + stored("Middle", "source_ordinal") +
          R"(,"url":null,"organizer_value":null,"organizer_cn":null,"status":null,"categories":[],)"
          R"("rrule_text":null,"attachments":[],"attendees":[],"dtstamp_utc":null,"last_modified_utc":null,)"
          R"("sequence":null})");
  // An unknown event answers null, even for an id that is not shaped like a UUID.
  EXPECT_EQ(call("get_calendar_event_detail", req_argument(R"(["no-such-event"])")), "ok null");
}

TEST_F(Replies, FormAnswerRecords) {
  // The first brace closes the destination and the second the whole request, so this must come
  // last.
  const std::string bundle = R"(,"destination":{"kind":"bundle"}})";
  // Reading before anything was written is not an error: the path is still given and the text is
  // null. The limit of 4194304 bytes is 4 MiB.
  EXPECT_EQ(call("read_form_answers_file", req_argument(R"({"page_id":"P-1","format":"csv")" + bundle)),
            R"(ok {"path":"attachments/csv/form-answers-P-1.csv","text":null,"max_bytes":4194304})");
  // Mixes line breaks, doubled CSV quotes and a non-ASCII letter. In UTF-8 that letter takes two
  // bytes, so the 33 characters count as 34 bytes, and the reply must give the byte count.
  const std::string text = "name,answer\nÅsa,\"yes, \"\"twice\"\"\"\n";
  EXPECT_EQ(
      call("write_form_answers_file",
           req_argument(R"({"page_id":"P-1","format":"csv","text":)" + json_text(text) + bundle)),
      R"(ok {"path":"attachments/csv/form-answers-P-1.csv","bytes":)" + std::to_string(text.size()) + "}");
  // In the array form the destination remains an object inside the array.
  EXPECT_EQ(call("read_form_answers_file", req_argument(R"(["P-1","csv",{"kind":"bundle"}])")),
            R"(ok {"path":"attachments/csv/form-answers-P-1.csv","text":)" + json_text(text) +
                R"(,"max_bytes":4194304})");
  // The file holds the text byte for byte, readable by its owner alone, in an owner-only folder.
  const fs::path written = book / "attachments/csv/form-answers-P-1.csv";
  // The path in the reply is relative to the notebook folder, so the file is looked up there and
  // compared with a copy the test writes itself.
  const fs::path expected = dir / "expected.csv";
  test::write_file(expected, text);
  EXPECT_EQ(run("cmp " + shell_quote(expected.string()) + " " + shell_quote(written.string())).exit_code, 0);
  // stat prints one line per argument in the order given, so 600 belongs to the file and 700 to
  // its folder.
  EXPECT_EQ(
      run("stat -c %a " + shell_quote(written.string()) + " " + shell_quote(written.parent_path().string()))
          .out,
      "600\n700\n");
  // A second write replaces the whole file.
  EXPECT_EQ(call("write_form_answers_file", req_argument(R"(["P-1","csv","a\n",{"kind":"bundle"}])")),
            R"(ok {"path":"attachments/csv/form-answers-P-1.csv","bytes":2})");
  // The new text is far shorter than the first, so any remainder of the old content would show up
  // here.
  EXPECT_EQ(call("read_form_answers_file", req_argument(R"(["P-1","csv",{"kind":"bundle"}])")),
            R"(ok {"path":"attachments/csv/form-answers-P-1.csv","text":"a\n","max_bytes":4194304})");

  // The destination folder is created up front and lies outside the notebook.
  const fs::path outside = dir / "answers";
  fs::create_directories(outside);
  const std::string external =
      R"(,"destination":{"kind":"external","folder":)" + json_text(outside.string()) + "}}";
  // For an external folder the path is only the file name, without the folder, and the format
  // "markdown" gives the ending .md. The text is 4 bytes: the hash, a space, the letter and the
  // newline.
  EXPECT_EQ(call("write_form_answers_file",
                 req_argument(R"({"page_id":"P-1","format":"markdown","text":"# A\n")" + external)),
            R"(ok {"path":"form-answers-P-1.md","bytes":4})");
  EXPECT_EQ(
      call("read_form_answers_file", req_argument(R"({"page_id":"P-1","format":"markdown")" + external)),
      R"(ok {"path":"form-answers-P-1.md","text":"# A\n","max_bytes":4194304})");
}

// With no notebook open, a request that decodes reaches its body, which answers "no active
// notebook" (or an earlier check of its own); one that does not is refused by the frame.
TEST(TagCalendarFormDecoding, RequestsAreDecodedBeforeTheBodyIsAsked) {
  // No case opens a notebook, so a single session can serve them all.
  test::TempDir dir;
  test::InvokeSession s(invoke_command(dir / "data"));
  const std::string nb = R"(err "no active notebook")";
  // The text the frame puts around a decoding error. Errors from a command's own body come without
  // this prefix, and that difference shows which of the two refused a request.
  const auto bad = [](std::string_view cmd, std::string_view detail) {
    return "err " +
           json_text("invalid args `req` for command `" + std::string(cmd) + "`: " + std::string(detail));
  };
  const std::string id = "00000000-0000-4000-8000-000000000001";
  // Unlike the placement in the calendar test, this has no leading comma and no closing brace; the
  // cases add both.
  const std::string placement =
      R"("page_id":"p","x":-3,"y":0,"width":1,"height":1,"z_index":-3,"settings":"{}")";
  // `args` is the full argument object, normally made by req_argument; one case passes a bare "{}"
  // to leave out the `req` key. `answer` is compared with what the answer() function returns.
  struct Case {
    std::string_view command;
    std::string args;
    std::string answer;
  };
  // An array that is too short is told the struct and its length, one that is too long only that
  // fewer elements were expected. Unknown object members are ignored. 9223372036854775808 is one
  // more than the largest i64, so it is an invalid value, while 10.5 is an invalid type. An
  // unknown destination kind fails in decoding, but the format "md" decodes and is refused by the
  // body, before it looks for a notebook.
  const std::vector<Case> cases{
      {"list_all_tags", req_argument("{}"), nb},
      {"list_all_tags", req_argument("[]"), nb},
      {"list_all_tags", req_argument(R"({"unrelated":[1,2]})"), nb},
      {"list_all_tags", req_argument("[1]"),
       bad("list_all_tags", "invalid length 1, expected fewer elements in array")},
      {"list_all_tags", req_argument("null"),
       bad("list_all_tags", "invalid type: null, expected struct ListAllTagsRequest")},
      {"list_all_tags", "{}",
       R"(err "invalid args `req` for command `list_all_tags`: command list_all_tags missing required key req")"},
      {"apply_tag", req_argument(R"([")" + id + R"(","node","n"])"), nb},
      {"apply_tag", req_argument(R"([")" + id + R"(","node"])"),
       bad("apply_tag", "invalid length 2, expected struct ApplyTagRequest with 3 elements")},
      {"apply_tag", req_argument(R"([")" + id + R"(","node","n","extra"])"),
       bad("apply_tag", "invalid length 4, expected fewer elements in array")},
      {"apply_tag", req_argument(R"({"source_kind":"node","source_id":"n"})"),
       bad("apply_tag", "missing field `tag_id`")},
      {"apply_tag",
       req_argument(R"({"tag_id":")" + id + R"(","source_kind":"page","source_id":"n","other":1})"),
       R"(err "unknown taggable source_kind: page")"},
      // A repeated member keeps its later value.
      {"apply_tag",
       req_argument(R"({"tag_id":")" + id +
                    R"(","source_kind":"page","source_kind":"node","source_id":"n"})"),
       nb},
      {"create_or_get_tag", req_argument(R"({"name":7})"),
       bad("create_or_get_tag", "invalid type: integer `7`, expected a string")},
      {"rename_tag", req_argument(R"([")" + id + R"("])"),
       bad("rename_tag", "invalid length 1, expected struct RenameTagRequest with 2 elements")},
      {"delete_tag", req_argument(R"({"tag_id":")" + id + R"("})"), nb},
      {"merge_tags", req_argument(R"({"loser_id":"a","winner_id":"b"})"), nb},
      {"remove_tag", req_argument(R"({"tag_id":"t","source_kind":"node","source_id":"n"})"), nb},
      {"list_tags_for_item", req_argument(R"({"source_kind":"node"})"),
       bad("list_tags_for_item", "missing field `source_id`")},
      {"create_tag_alias", req_argument(R"(["al","t"])"), nb},
      {"delete_tag_alias", req_argument(R"({})"), bad("delete_tag_alias", "missing field `alias`")},
      {"list_tag_aliases", req_argument(R"(["t"])"), nb},
      {"get_item_meta", req_argument(R"(["node","n"])"), nb},
      {"remove_item_meta", req_argument(R"(["node","n"])"),
       bad("remove_item_meta", "invalid length 2, expected struct RemoveItemMetaRequest with 3 elements")},
      {"remove_item_meta", req_argument(R"({"source_kind":"node","source_id":"n","key":"k"})"), nb},
      {"list_calendar_events", req_argument(R"({"instance_id":"i"})"), nb},
      {"list_calendar_events", req_argument(R"({"instance":"i"})"),
       bad("list_calendar_events", "missing field `instance_id`")},
      {"get_calendar_event_detail", req_argument(R"(["e"])"), nb},
      {"get_calendar_event_detail", req_argument("null"),
       bad("get_calendar_event_detail", "invalid type: null, expected struct GetCalendarEventDetailRequest")},
      // The path is checked before the allow-list, so a decoded request answers the path's text.
      {"add_ics", req_argument(R"({"path":"",)" + placement + "}"), R"(err "invalid ics path")"},
      {"add_ics", req_argument(R"({"path":"/nowhere/x.ics",)" + placement + "}"),
       R"(err "calendar source unavailable")"},
      {"add_ics",
       req_argument(
           R"({"path":"/x.ics","page_id":"p","x":10.5,"y":0,"width":1,"height":1,"z_index":0,"settings":"{}"})"),
       bad("add_ics", "invalid type: floating point `10.5`, expected i64")},
      {"add_ics",
       req_argument(
           R"({"path":"/x.ics","page_id":"p","x":1,"y":0,"width":1,"height":1,"z_index":9223372036854775808,"settings":"{}"})"),
       bad("add_ics", "invalid value: integer `9223372036854775808`, expected i64")},
      {"add_ics", req_argument(R"(["/x.ics","p",1,0,1,1,0])"),
       bad("add_ics", "invalid length 7, expected struct AddIcsRequest with 8 elements")},
      {"read_form_answers_file",
       req_argument(R"({"page_id":"p","format":"csv","destination":{"kind":"bundle"}})"), nb},
      {"read_form_answers_file",
       req_argument(R"({"page_id":"p","format":"csv","destination":{"kind":"cloud"}})"),
       bad("read_form_answers_file", "unknown variant `cloud`, expected `bundle` or `external`")},
      {"read_form_answers_file",
       req_argument(R"({"page_id":"p","format":"csv","destination":{"kind":"external"}})"),
       bad("read_form_answers_file", "missing field `folder`")},
      {"read_form_answers_file",
       req_argument(R"({"page_id":"p","format":"md","destination":{"kind":"bundle"}})"),
       R"(err "answers file refused: unsupported_format")"},
      {"write_form_answers_file", req_argument(R"(["p","csv","x",{"kind":"bundle"}])"), nb},
      {"write_form_answers_file",
       req_argument(R"({"page_id":"p","format":"csv","destination":{"kind":"bundle"}})"),
       bad("write_form_answers_file", "missing field `text`")},
  };
  for (const Case& c : cases) {
    // A mismatch does not end the loop, so one run reports every failing case, each with its
    // command and arguments.
    EXPECT_EQ(answer(s.call(c.command, c.args)), c.answer) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace quillstow
