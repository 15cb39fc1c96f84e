// The fixture calendars read two ways: by our parser and by libical, compiled into a small program
// that prints what it found. On well-formed files both must see the same events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/libical_judge.hpp"
#include "canvas/calendar_parse.hpp"
#include "canvas/file_import.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run;
using test::shell_quote;

// The judge is built once for the whole suite, because its constructor runs the C compiler, and
// the tests reach it through a static pointer.
class LibicalOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { judge_ = new test::LibicalJudge; }
  // Resetting the pointer after the delete leaves no dangling judge behind if the suite is set up
  // again, as a repeated run does.
  static void TearDownTestSuite() {
    delete judge_;
    judge_ = nullptr;
  }
  // Valid only between suite set-up and tear-down, while `judge_` points at a live judge.
  static std::vector<test::LibicalEvent> libical_reads(const fs::path& file) { return judge_->events(file); }
  static inline test::LibicalJudge* judge_ = nullptr;
};

// Takes the `.ics` files directly in the folder, without going into subfolders. A calendar added
// there joins the comparison by itself, so it must be one that both readers agree on and that has
// no event our parser skips.
std::vector<fs::path> fixtures() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(test::source_dir() / "tests/canvas/calendar"))
    if (entry.path().extension() == ".ics") out.push_back(entry.path());
  // Directory iteration has no promised order; sorting keeps the order of the checks the same on
  // each machine.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LibicalOracle, SameEventsAndSummaries) {
  const auto files = fixtures();
  // Keeps the loop from passing without comparing anything. Three is also the number of fixtures
  // that the tests below open by name.
  ASSERT_GE(files.size(), 3u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto parsed = calendar_store::parse_ics(read_file(file));
    ASSERT_TRUE(parsed);
    // A skipped event would be absent from our list while libical may still report it, so this
    // check names the cause before the lists are compared.
    EXPECT_EQ(parsed->skipped, 0u);
    std::vector<test::LibicalEvent> ours;
    // Our events are reduced to the three fields the judge prints. Ends, zones and the other
    // fields are not compared here; the tests below check them against fixed values.
    for (const ParsedEvent& e : parsed->events) ours.push_back({e.start_utc, e.all_day, e.summary});
    // Comparing whole vectors makes count and file order matter as well as content. Both sides
    // hold wall clocks read as UTC, so 08:30 in New York is 08:30 on each.
    EXPECT_EQ(ours, libical_reads(file));
  }
}

using test::date_says;

TEST(CalendarRfcExamples, EventsAsTheExamplesMeanThem) {
  const auto parsed =
      calendar_store::parse_ics(read_file(test::source_dir() / "tests/canvas/calendar/rfc5545_examples.ics"));
  ASSERT_TRUE(parsed);
  struct Case {
    const char* summary;
    const char* start;
    const char* end;
    bool all_day;
    std::optional<std::string> tzid;
  };
  // Cases stand in file order and are matched by position. A zoned time keeps its wall clock: the
  // New York review stays 08:30 and the zone goes into `tzid`. The end of an all-day event is
  // exclusive, so the festival ending on 2007-07-09 has 8 July as its last day.
  const Case cases[] = {
      {"Annual Employee Review", "1997-09-03 16:30:00", "1997-09-03 19:00:00", false, "UTC"},
      {"Laurel is in sensitivity awareness class.", "1997-04-01 16:30:00", "1997-04-02 01:00:00", false,
       "UTC"},
      {"Our Blissful Anniversary", "1997-11-02 00:00:00", "1997-11-03 00:00:00", true, std::nullopt},
      {"Festival International de Jazz de Montreal", "2007-06-28", "2007-07-09", true, std::nullopt},
      {"Bastille Day Party", "1997-07-14 17:00:00", "1997-07-15 04:00:00", false, "UTC"},
      {"Networld+Interop Conference", "1996-09-18 14:30:00", "1996-09-20 22:00:00", false, "UTC"},
      {"XYZ Project Review", "1998-03-12 08:30:00", "1998-03-12 09:30:00", false, "America/New_York"},
      {"One hour by duration", "1997-07-14 17:00:00", "1997-07-14 18:00:00", false, "UTC"},
  };
  // Must stop the test on a mismatch, since the loop indexes the events by case number.
  ASSERT_EQ(parsed->events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ParsedEvent& e = parsed->events[i];
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(e.summary, c.summary);
    EXPECT_EQ(e.start_utc, date_says(c.start));
    EXPECT_EQ(e.end_utc, date_says(c.end));
    EXPECT_EQ(e.all_day, c.all_day);
    EXPECT_EQ(e.tzid, c.tzid);
    // Ordinals count from zero and match the index here, as no event before them was skipped.
    EXPECT_EQ(e.source_ordinal, static_cast<std::int64_t>(i));
  }
  // The events picked out below are numbered as in the table: 0, 2, 5 and 6.
  const ParsedEvent& review = parsed->events[0];
  EXPECT_EQ(review.uid, "19970901T130000Z-123401@example.com");
  EXPECT_EQ(review.dtstamp_utc, date_says("1997-09-01 13:00:00"));
  EXPECT_EQ(review.categories, (std::vector<std::string>{"BUSINESS", "HUMAN RESOURCES"}));
  EXPECT_EQ(parsed->events[2].rrule_text, "FREQ=YEARLY");
  EXPECT_EQ(parsed->events[2].categories.size(), 3u);
  const ParsedEvent& interop = parsed->events[5];
  EXPECT_EQ(interop.description,
            "Networld+Interop Conference and Exhibit\nAtlanta World Congress Center\nAtlanta, Georgia");
  EXPECT_EQ(interop.organizer_value, "mailto:jsmith@example.com");
  EXPECT_EQ(interop.status, "CONFIRMED");
  const ParsedEvent& xyz = parsed->events[6];
  EXPECT_EQ(xyz.location, "1CP Conference Room 4350");
  ASSERT_EQ(xyz.attendees.size(), 1u);
  // The fields in order are address, name, role, participation status and RSVP; this attendee has
  // neither a name nor a status.
  EXPECT_EQ(xyz.attendees[0], (ParsedAttendee{"mailto:employee-A@example.com", std::nullopt,
                                              "REQ-PARTICIPANT", std::nullopt, true}));
}

// A writer may fold the first line like any other: the file check and the parser see the
// calendar once the line is unfolded.
TEST(CalendarFixtures, FoldedMarkerLine) {
  // Reads through `read_ics_file`, not the plain test helper, so that the import's own file check
  // has to accept the folded marker before the parser sees it.
  const fs::path file = test::source_dir() / "tests/canvas/calendar/folded_marker.ics";
  auto bytes = file_import::read_ics_file(file);
  ASSERT_TRUE(bytes);
  const auto parsed = calendar_store::parse_ics(*bytes);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->events.size(), 2u);
  EXPECT_EQ(parsed->events[0].summary, "Marker line folded like any other");
  EXPECT_EQ(parsed->events[0].start_utc, date_says("2024-03-12 08:30:00"));
  EXPECT_EQ(parsed->events[1].summary, "All day");
  EXPECT_TRUE(parsed->events[1].all_day);
}

TEST(CalendarFixtures, ExportedCalendar) {
  const auto parsed =
      calendar_store::parse_ics(read_file(test::source_dir() / "tests/canvas/calendar/google_export.ics"));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->events.size(), 3u);
  const ParsedEvent& sync = parsed->events[0];
  // Non-ASCII text is spelled as UTF-8 bytes: an em dash, an e acute and a rocket emoji, which
  // takes four bytes.
  EXPECT_EQ(sync.summary, "Weekly sync \xE2\x80\x94 \xC3\xA9quipe \xF0\x9F\x9A\x80");
  EXPECT_EQ(sync.location, "Raum 2.14, Geb\xC3\xA4ude B");
  EXPECT_EQ(sync.tzid, "Europe/Berlin");
  // This is the Berlin wall clock. The true instant would be 09:00 UTC, as Berlin is one hour
  // ahead in early March.
  EXPECT_EQ(sync.start_utc, date_says("2024-03-04 10:00:00"));
  EXPECT_EQ(sync.sequence, 2);
  EXPECT_EQ(sync.organizer_cn, "Ana Lima");
  // The paragraph is repeated three times, each ending in a space, so the spaces at the joins and
  // at the very end must survive parsing.
  std::string agenda;
  for (int i = 0; i < 3; ++i)
    agenda +=
        "Agenda:\n1. Budget; numbers, plans\n2. Hiring \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9s \xE2\x98\x95\n3. "
        "Any other business. ";
  EXPECT_EQ(sync.description, agenda);
  ASSERT_EQ(sync.attendees.size(), 2u);
  EXPECT_EQ(sync.attendees[0].cn, "Ana Lima");
  // The comma belongs to the name; it does not split the parameter value.
  EXPECT_EQ(sync.attendees[1],
            (ParsedAttendee{"mailto:sam@example.com", "Lee, Sam", "OPT-PARTICIPANT", "NEEDS-ACTION", true}));
  EXPECT_EQ(parsed->events[1].summary, "Easter break: offices closed; back on Tuesday");
  // Four whole days, 345,600 seconds, from the start to the exclusive end.
  EXPECT_EQ(parsed->events[1].end_utc - parsed->events[1].start_utc, 4 * 86'400);
  EXPECT_EQ(parsed->events[1].description, "");
  ASSERT_EQ(parsed->events[2].attachments.size(), 1u);
  // The fields in order are file name, link and media type.
  EXPECT_EQ(parsed->events[2].attachments[0],
            (AttachmentMeta{"menu.pdf", "https://drive.example.com/file/d/abc/view", "application/pdf"}));
  // The C++ literal stands for a single backslash in the parsed summary.
  EXPECT_EQ(parsed->events[2].summary, "Lunch \\ learn");
}

}  // namespace
}  // namespace quillstow
