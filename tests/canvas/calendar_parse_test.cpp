/*
 * Checks the calendar parser on small texts built in memory: which inputs are refused, which
 * events are skipped, and what each field holds after trimming, unescaping, cutting and capping.
 * `vevent` and `calendar` wrap property lines into a full text, and `parse_ok` and `one_event`
 * parse it and hand back the result, recording a failure when it is not as expected. Many tests
 * are tables in which an empty optional means that a value is unreadable or an event is dropped.
 * Expected times come from `date_says`, as wall clocks read as UTC. The tests share no state and
 * can run in any order.
 */
#include "canvas/calendar_parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "canvas/file_import.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using calendar_store::parse_ics;
using test::run;
using test::shell_quote;

using test::date_says;

// The events are pasted in as they are, so they must end with a line break; otherwise the closing
// line would be glued to the last one.
std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillstow tests//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// Each property line passed in must bring its own CRLF, the last one too, or END:VEVENT becomes
// part of its value.
std::string vevent(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

// A refused text is recorded as a failure with the error's name, and an empty calendar is
// returned, so the caller never dereferences an error.
ParsedCalendar parse_ok(const std::string& text) {
  auto r = parse_ics(text);
  EXPECT_TRUE(r) << (r ? "" : std::string(ics_parse_error_name(r.error())));
  return r ? *r : ParsedCalendar{};
}

// The one event of a calendar holding one VEVENT made of `lines`.
ParsedEvent one_event(const std::string& lines) {
  // The checks here do not stop the test. Without an event a default one is returned, so that the
  // caller's field checks can still run and nothing indexes an empty vector.
  const ParsedCalendar c = parse_ok(calendar(vevent(lines)));
  EXPECT_EQ(c.events.size(), 1u) << lines;
  EXPECT_EQ(c.skipped, 0u);
  return c.events.empty() ? ParsedEvent{} : c.events[0];
}

// Only a text of no bytes at all is Empty; one holding nothing but blanks is already Malformed.
TEST(CalendarParse, EmptyAndMalformedTexts) {
  auto empty = parse_ics("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), IcsParseError::Empty);
  // These fail the whole text: no calendar marker, a cut-off marker, an event outside a calendar,
  // an event never closed, and a line without a colon. An unreadable value is milder and costs
  // only its own event, as the date cases show.
  for (const char* text : {" \r\n\t", "a,b,c\r\n1,2,3\r\n", "BEGIN:VCAL", "BEGIN:VEVENT\r\nEND:VEVENT\r\n",
                           "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n",
                           "BEGIN:VCALENDAR\r\nbroken line\r\nEND:VCALENDAR\r\n"}) {
    auto r = parse_ics(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), IcsParseError::Malformed) << text;
  }
  // The marker is found in any letter case; the reader then decides.
  EXPECT_TRUE(parse_ics("begin:vcalendar\r\nend:vcalendar\r\n"));
}

// One UTF-8 mark is dropped before parsing. With two, the second stays in front of BEGIN and the
// text is refused.
TEST(CalendarParse, ByteOrderMarkIsNoPartOfTheText) {
  const std::string body = calendar(vevent("DTSTART:20240301T090000Z\r\nSUMMARY:with a mark\r\n"));
  const ParsedCalendar c = parse_ok("\xEF\xBB\xBF" + body);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].summary, "with a mark");
  // Only one mark is taken away, and only at the start.
  EXPECT_FALSE(parse_ics("\xEF\xBB\xBF\xEF\xBB\xBF" + body));
  // After a mark and blank lines, as the file check accepts.
  EXPECT_EQ(parse_ok("\xEF\xBB\xBF\r\n\r\n" + body).events.size(), 1u);
}

// An import first runs the file check and then the parser. If the parser were stricter about what
// may precede the marker, a file could pass the check and still fail to import.
TEST(CalendarParse, WhatTheFileCheckAcceptsIsParsed) {
  // The text lacks its leading "BEGIN:", which each head below supplies after its own mark, blanks
  // or line breaks and in its own letter case.
  const std::string body =
      "VCALENDAR\r\n" + vevent("DTSTART:20240301\r\nSUMMARY:x\r\n") + "END:VCALENDAR\r\n";
  test::TempDir dir;
  // The second head is split into two literals because a hex escape takes in every hex digit that
  // follows: the B of BEGIN would otherwise be read as part of the last byte.
  for (const std::string head : {"\xEF\xBB\xBF\r\n\r\nBEGIN:",
                                 "\xEF\xBB\xBF"
                                 "BEGIN:",
                                 "  \t BEGIN:", "\f\n\r\nbegin:", "\xEF\xBB\xBF \n\tBegin:"}) {
    SCOPED_TRACE(head);
    test::write_file(dir / "cal.ics", head + body);
    auto bytes = file_import::read_ics_file(dir / "cal.ics");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(parse_ok(*bytes).events.size(), 1u);
  }
}

// The shape of the value decides its kind. Eight digits are a date, even without VALUE=DATE or
// with a TZID, which is then dropped. A trailing Z gives the zone "UTC", and a plain time keeps
// its TZID if it has one.
TEST(CalendarParse, DateValuesAgreeWithGnuDate) {
  struct Case {
    const char* line;                // DTSTART as written
    std::optional<std::string> utc;  // what `date -u -d` is asked, or nothing when unreadable
    bool all_day;
    std::optional<std::string> tzid;
  };
  // Zoned times are not shifted: 09:00 in Berlin is stored as 09:00. TZID together with Z is
  // contradictory and refused. 29 February exists in 2000 but not in 1900, which divides by 100
  // and not by 400, nor in 2023. Hour 24 and second 60 are refused, and so are blanks around the
  // value.
  const Case cases[] = {
      {"DTSTART;VALUE=DATE:20240301", "2024-03-01 00:00:00", true, std::nullopt},
      {"DTSTART;VALUE=date:20240301", "2024-03-01 00:00:00", true, std::nullopt},
      {"DTSTART:20240301", "2024-03-01 00:00:00", true, std::nullopt},
      {"DTSTART;TZID=Europe/Berlin:20240301T090000", "2024-03-01 09:00:00", false, "Europe/Berlin"},
      {"DTSTART;TZID=\"Europe/Berlin\":20240301T090000", "2024-03-01 09:00:00", false, "Europe/Berlin"},
      {"DTSTART:20240301T090000", "2024-03-01 09:00:00", false, std::nullopt},
      {"DTSTART:20240301T090000Z", "2024-03-01 09:00:00", false, "UTC"},
      {"DTSTART;TZID=Europe/Berlin:20240301", "2024-03-01 00:00:00", true, std::nullopt},
      {"DTSTART;TZID=:20240301T090000Z", "2024-03-01 09:00:00", false, "UTC"},  // an empty TZID is none
      {"DTSTART:20240229T235959Z", "2024-02-29 23:59:59", false, "UTC"},
      {"DTSTART:19691231T235959Z", "1969-12-31 23:59:59", false, "UTC"},
      {"DTSTART:19700101T000000Z", "1970-01-01 00:00:00", false, "UTC"},
      {"DTSTART:20000229", "2000-02-29 00:00:00", true, std::nullopt},
      {"DTSTART:99991231T235959", "9999-12-31 23:59:59", false, std::nullopt},
      {"DTSTART:16010101", "1601-01-01 00:00:00", true, std::nullopt},
      // The RFC's own examples of the three forms.
      {"DTSTART:19970714", "1997-07-14 00:00:00", true, std::nullopt},
      {"DTSTART:19980118T230000", "1998-01-18 23:00:00", false, std::nullopt},
      {"DTSTART:19980119T070000Z", "1998-01-19 07:00:00", false, "UTC"},
      {"DTSTART;TZID=America/New_York:19980119T020000", "1998-01-19 02:00:00", false, "America/New_York"},
      // Unreadable: the event is skipped.
      {"DTSTART;TZID=Europe/Berlin:20240301T090000Z", std::nullopt, false, std::nullopt},
      {"DTSTART;VALUE=DATE:20240301T090000", std::nullopt, false, std::nullopt},
      {"DTSTART:20230229", std::nullopt, false, std::nullopt},
      {"DTSTART:19000229", std::nullopt, false, std::nullopt},
      {"DTSTART:20241301", std::nullopt, false, std::nullopt},
      {"DTSTART:20240431", std::nullopt, false, std::nullopt},
      {"DTSTART:20240100", std::nullopt, false, std::nullopt},
      {"DTSTART:20240301T240000", std::nullopt, false, std::nullopt},
      {"DTSTART:20240301T236000", std::nullopt, false, std::nullopt},
      {"DTSTART:20240301T235960", std::nullopt, false, std::nullopt},
      {"DTSTART:20240301T090000z", std::nullopt, false, std::nullopt},
      {"DTSTART:2024-03-01", std::nullopt, false, std::nullopt},
      {"DTSTART:2024031", std::nullopt, false, std::nullopt},
      {"DTSTART:202403011", std::nullopt, false, std::nullopt},
      {"DTSTART: 20240301", std::nullopt, false, std::nullopt},
      {"DTSTART:20240301 ", std::nullopt, false, std::nullopt},
      {"DTSTART:+2024030", std::nullopt, false, std::nullopt},
      {"DTSTART:20240301T0900", std::nullopt, false, std::nullopt},
      {"DTSTART:", std::nullopt, false, std::nullopt},
      {"dtstart:20240301T090000Z", std::nullopt, false, std::nullopt},  // names are matched exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // DTSTART is the event's only property, so its end below is the default one.
    const ParsedCalendar cal = parse_ok(calendar(vevent(std::string(c.line) + "\r\n")));
    // An unreadable start drops the event and counts it, while the calendar itself still parses.
    if (!c.utc) {
      EXPECT_TRUE(cal.events.empty());
      EXPECT_EQ(cal.skipped, 1u);
      continue;
    }
    ASSERT_EQ(cal.events.size(), 1u);
    const ParsedEvent& e = cal.events[0];
    EXPECT_EQ(e.start_utc, date_says(*c.utc));
    EXPECT_EQ(e.all_day, c.all_day);
    EXPECT_EQ(e.tzid, c.tzid);
    // Without DTEND or DURATION, a date lasts one day and a timed event ends when it starts.
    EXPECT_EQ(e.end_utc, e.start_utc + (c.all_day ? 86'400 : 0));
  }
}

// An empty optional means refused, which differs from zero: "PT" gives 0 seconds, "P" gives
// nothing.
TEST(CalendarParse, Durations) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // P15DT5H0M20S is 1,296,000 + 18,000 + 20 = 1,314,020 seconds. Weeks may carry a second sign,
  // which multiplies with the first, so -P-2W is positive; PT-1H is refused. Time units may repeat
  // or change order, as in PT5S1M = 65, but days may not repeat. The last three cases are the
  // first whole numbers of weeks, days and hours whose seconds no longer fit in 64 bits.
  const Case cases[] = {
      {"PT1H30M", 5'400},
      {"P1W", 604'800},
      {"P1DT12H", 129'600},
      {"PT", 0},
      {"-PT1H", -3'600},
      {"+P1D", 86'400},
      {"P15DT5H0M20S", 15 * 86'400 + 5 * 3'600 + 20},  // the RFC's example
      {"P7W", 7 * 604'800},
      {"PT0S", 0},
      {"P0D", 0},
      {"P1DT", 86'400},
      {"PT1H1H", 7'200},
      {"PT5S1M", 65},
      {"P-2W", -2 * 604'800},
      {"-P-2W", 2 * 604'800},
      {"P+3W", 3 * 604'800},
      {"PT9223372036854775807S", max},
      {"-PT9223372036854775807S", -max},
      {"PT90", std::nullopt},
      {"P1H", std::nullopt},
      {"P", std::nullopt},
      {"-P", std::nullopt},
      {"", std::nullopt},
      {"1H", std::nullopt},
      {"pt1h", std::nullopt},
      {"PT1h", std::nullopt},
      {"PW", std::nullopt},
      {"P-W", std::nullopt},
      {"P1.5W", std::nullopt},
      {"PT-1H", std::nullopt},
      {"PTH", std::nullopt},
      {"P1D2", std::nullopt},
      {"P1DT1H2", std::nullopt},
      {"P1Y", std::nullopt},
      {"P1D1D", std::nullopt},
      {"--PT1H", std::nullopt},
      {"PT9223372036854775808S", std::nullopt},
      {"PT9223372036854775807S1S", std::nullopt},
      {"P15250284452472W", std::nullopt},
      {"P106751991167301D", std::nullopt},
      {"PT2562047788015216H", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar_store::parse_duration(c.text), c.seconds) << c.text;
}

// A readable DTEND wins over DURATION, DURATION over the default end. An end before the start, or
// one that overflows, drops the event.
TEST(CalendarParse, EndOfAnEvent) {
  const std::string start = "DTSTART:20240301T090000Z\r\n";
  const std::int64_t t0 = date_says("2024-03-01 09:00:00");
  struct Case {
    std::string lines;
    std::optional<std::int64_t> end;  // nothing: the event is skipped
  };
  // An unreadable duration is ignored and leaves the default end, while a readable negative one
  // makes the end too early and loses the event. A zero duration still counts: the all-day event
  // with PT0S ends at its own start instead of a day later. Blanks around DURATION are dropped,
  // unlike those around DTSTART. With both DTEND at 11:00 and PT1H, the end is 11:00, 7,200
  // seconds after the start.
  const Case cases[] = {
      {start + "DTEND:20240301T100000Z\r\n", t0 + 3'600},
      {start + "DTEND:20240301T090000Z\r\n", t0},  // equal ends are kept
      {start + "DTEND:20240301T085959Z\r\n", std::nullopt},
      {start + "DURATION:PT1H30M\r\n", t0 + 5'400},
      {start + "DURATION: P1W \r\n", t0 + 604'800},
      {start + "DURATION:-PT1H\r\n", std::nullopt},
      {start + "DURATION:PT90\r\n", t0},  // unreadable: the default end
      {start + "DURATION:P1H\r\n", t0},
      {start + "DURATION:\r\n", t0},
      {start + "DTEND:tomorrow\r\nDURATION:PT1H\r\n", t0 + 3'600},
      {start + "DTEND:20240301T110000Z\r\nDURATION:PT1H\r\n", t0 + 7'200},  // DTEND first
      {start + "DTEND;VALUE=DATE:20240302\r\n", date_says("2024-03-02 00:00:00")},
      {start + "DURATION:PT9223372036854775807S\r\n", std::nullopt},  // overflowing end
      {"DTSTART;VALUE=DATE:20240301\r\n", date_says("2024-03-02 00:00:00")},
      {"DTSTART;VALUE=DATE:20240301\r\nDURATION:PT0S\r\n", date_says("2024-03-01 00:00:00")},
      {start + "DURATION:PT1H\r\nDURATION:PT2H\r\n", t0 + 7'200},  // the last occurrence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const ParsedCalendar cal = parse_ok(calendar(vevent(c.lines)));
    if (!c.end) {
      EXPECT_TRUE(cal.events.empty());
      EXPECT_EQ(cal.skipped, 1u);
    } else {
      ASSERT_EQ(cal.events.size(), 1u);
      EXPECT_EQ(cal.events[0].end_utc, *c.end);
    }
  }
}

// An ordinal is the event's place among all VEVENTs in the file, so skipped ones leave gaps and
// the VTODO does not count. Here the places are 0 skipped, 1 "b", 2 skipped for its lower-case
// name, and 3 "c".
TEST(CalendarParse, OrdinalsCountSkippedEvents) {
  const ParsedCalendar c = parse_ok(calendar(
      vevent("SUMMARY:no start\r\n") + "BEGIN:VTODO\r\nDTSTART:20240301\r\nEND:VTODO\r\n" +
      vevent("DTSTART:20240301\r\nSUMMARY:b\r\n") + vevent("dtstart:20240301\r\nSUMMARY:lower case\r\n") +
      vevent("DTSTART:20240302\r\nSUMMARY:c\r\n")));
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.skipped, 2u);
  EXPECT_EQ(c.events[0].summary, "b");
  EXPECT_EQ(c.events[0].source_ordinal, 1);
  EXPECT_EQ(c.events[1].summary, "c");
  EXPECT_EQ(c.events[1].source_ordinal, 3);
}

// The cap applies to events kept, not events read. Of 10,002, number 5 has no start and is
// skipped; the next 9,995 after it fill the cap, so the last one kept has ordinal 10,000. Number
// 10,001 finds the list full and is the second one skipped.
TEST(CalendarParse, AtMostTenThousandEvents) {
  std::string events;
  for (int i = 0; i < 10'002; ++i) events += vevent(i == 5 ? "SUMMARY:x\r\n" : "DTSTART:20240301\r\n");
  const ParsedCalendar c = parse_ok(calendar(events));
  ASSERT_EQ(c.events.size(), 10'000u);
  EXPECT_EQ(c.skipped, 2u);
  EXPECT_EQ(c.events[4].source_ordinal, 4);
  EXPECT_EQ(c.events[5].source_ordinal, 6);
  EXPECT_EQ(c.events.back().source_ordinal, 10'000);
}

TEST(CalendarParse, LargestFilesStayBounded) {
  // 5 MiB of repeated lists in one event: the lists stop at their caps.
  std::string lines = "DTSTART:20240301\r\n";
  // Each round adds 47 bytes, which makes more than 111,000 lines of each kind.
  while (lines.size() < 5 * 1024 * 1024 - 64)
    lines += "ATTENDEE:mailto:a@x\r\nCATEGORIES:a,b\r\nATTACH:u\r\n";
  const ParsedEvent e = one_event(lines);
  EXPECT_EQ(e.attendees.size(), 512u);
  // Equal names are not merged: "a" and "b" repeat until the cap is reached, after 32 lines.
  EXPECT_EQ(e.categories.size(), 64u);
  EXPECT_EQ(e.attachments.size(), 64u);
}

// Treatment differs by field. SUMMARY, LOCATION and DESCRIPTION are unescaped, and the summary
// keeps its outer blanks; URL, STATUS and RRULE are trimmed, and the URL keeps its backslash.
TEST(CalendarParse, TextFields) {
  const ParsedEvent e = one_event(
      "DTSTART:20240301T090000Z\r\n"
      "UID:\r\n"
      "SUMMARY: Budget\\, Q1\\; draft \r\n"
      "LOCATION:Room 1\\nFloor 2\r\n"
      "DESCRIPTION:Line one\\nLine two\\\\end\r\n"
      "URL: https://example.com/a\\,b \r\n"
      "STATUS: CONFIRMED \r\n"
      "RRULE: FREQ=WEEKLY;BYDAY=MO,WE \r\n"
      "ORGANIZER;CN=\" Jane Doe \":  \r\n"
      "DTSTAMP:20240201T120000Z\r\n"
      "LAST-MODIFIED:20240202T130000\r\n"
      "SEQUENCE:+3\r\n");
  // An empty UID is kept as an empty string, while a missing one, further down, is no value at
  // all.
  EXPECT_EQ(e.uid, "");
  EXPECT_EQ(e.summary, " Budget, Q1; draft ");
  EXPECT_EQ(e.location, "Room 1\nFloor 2");
  EXPECT_EQ(e.description, "Line one\nLine two\\end");
  EXPECT_EQ(e.url, "https://example.com/a\\,b");
  EXPECT_EQ(e.status, "CONFIRMED");
  EXPECT_EQ(e.rrule_text, "FREQ=WEEKLY;BYDAY=MO,WE");
  // A blank organizer address counts as none, yet the name from its parameter is kept and trimmed.
  EXPECT_EQ(e.organizer_value, std::nullopt);
  EXPECT_EQ(e.organizer_cn, "Jane Doe");
  EXPECT_EQ(e.dtstamp_utc, date_says("2024-02-01 12:00:00"));
  // A stamp without Z is read the same way as one with it.
  EXPECT_EQ(e.last_modified_utc, date_says("2024-02-02 13:00:00"));
  EXPECT_EQ(e.sequence, 3);

  // Shows the defaults: a missing summary is an empty string, and a blank URL or STATUS is no
  // value.
  const ParsedEvent bare = one_event("DTSTART:20240301T090000Z\r\nURL:  \r\nSTATUS:\r\n");
  EXPECT_EQ(bare.uid, std::nullopt);
  EXPECT_EQ(bare.summary, "");
  EXPECT_EQ(bare.url, std::nullopt);
  EXPECT_EQ(bare.status, std::nullopt);
  EXPECT_EQ(bare.organizer_cn, std::nullopt);
  EXPECT_EQ(bare.dtstamp_utc, std::nullopt);
  EXPECT_EQ(bare.sequence, std::nullopt);
}

// An unreadable stamp or sequence only leaves its field empty; `one_event` checks that the event
// itself is not skipped.
TEST(CalendarParse, StampsAndSequences) {
  struct Case {
    const char* line;
    std::optional<std::int64_t> dtstamp;
    std::optional<std::int64_t> sequence;
  };
  const std::int64_t t = date_says("2024-02-01 12:00:00");
  // Blanks around these values are allowed. A bare date is no valid DTSTAMP, though it is a valid
  // DTSTART. SEQUENCE covers the full signed 64-bit range, and one past the top gives nothing. The
  // lowest value comes from `numeric_limits` because C++ reads its digits as a positive literal
  // first, which does not fit.
  const Case cases[] = {
      {"DTSTAMP: 20240201T120000Z \r\nSEQUENCE: 7 ", t, 7},
      {"DTSTAMP:20240201T120000\r\nSEQUENCE:-5", t, -5},
      {"DTSTAMP:20240201\r\nSEQUENCE:3.0", std::nullopt, std::nullopt},
      {"DTSTAMP:20240230T120000Z\r\nSEQUENCE:9223372036854775807", std::nullopt, 9223372036854775807},
      {"DTSTAMP:x\r\nSEQUENCE:9223372036854775808", std::nullopt, std::nullopt},
      {"DTSTAMP:20240201T120000Z\r\nSEQUENCE:-9223372036854775808", t,
       std::numeric_limits<std::int64_t>::min()},
      {"SEQUENCE:", std::nullopt, std::nullopt},
      {"SEQUENCE:+", std::nullopt, std::nullopt},
      {"SEQUENCE:0x10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The case text lacks its last line break, which is added here.
    const ParsedEvent e = one_event("DTSTART:20240301\r\n" + std::string(c.line) + "\r\n");
    EXPECT_EQ(e.dtstamp_utc, c.dtstamp);
    EXPECT_EQ(e.sequence, c.sequence);
  }
}

// Limits count characters, not bytes, so a cut never falls inside a multi-byte character.
TEST(CalendarParse, TextsAreCutInCharacters) {
  std::string long_summary;
  for (int i = 0; i < 1'100; ++i) long_summary += "\xC3\xA9";  // é, two bytes each
  const ParsedEvent e =
      one_event("DTSTART:20240301\r\nSUMMARY:" + long_summary + "\r\nUID:" + std::string(600, 'u') +
                "\r\nDESCRIPTION:" + std::string(20'000, 'd') + "\r\nDTEND;TZID=" + std::string(200, 'z') +
                ":20240302T000000\r\n");
  // 1,024 characters of two bytes each are 2,048 of the 2,200 bytes given.
  EXPECT_EQ(e.summary, long_summary.substr(0, 2 * 1'024));
  EXPECT_EQ(e.uid, std::string(512, 'u'));
  EXPECT_EQ(e.description.size(), 16'384u);
  EXPECT_EQ(e.tzid, std::nullopt);  // DTEND's zone is dropped

  // An overlong zone name is cut to 128 characters; the event is kept.
  const ParsedEvent zoned = one_event("DTSTART;TZID=" + std::string(130, 'z') + ":20240301T090000\r\n");
  EXPECT_EQ(zoned.tzid, std::string(128, 'z'));
  // The emoji's four bytes count as one character, so a limit of 2 keeps "a" and the emoji. The
  // literal is split because "b" would be read as another hex digit.
  EXPECT_EQ(calendar_store::truncate_chars("a\xF0\x9F\x99\x82"
                                           "b",
                                           2),
            "a\xF0\x9F\x99\x82");
  EXPECT_EQ(calendar_store::truncate_chars("ab", 5), "ab");
  EXPECT_EQ(calendar_store::truncate_chars("ab", 0), "");
}

// Neither byte is valid UTF-8 where it stands. Each one becomes U+FFFD, written as EF BF BD, and
// the text around it stays.
TEST(CalendarParse, InvalidBytesBecomeReplacementCharacters) {
  const ParsedEvent e = one_event("DTSTART:20240301\r\nSUMMARY:caf\xE9 \xFF ok\r\n");
  EXPECT_EQ(e.summary, "caf\xEF\xBF\xBD \xEF\xBF\xBD ok");
}

// Writers fold long lines every 75 octets, which may fall between the bytes of one character:
// the folds are joined before the text is decoded, so the character comes back whole.
TEST(CalendarParse, AFoldInsideACharacterKeepsItWhole) {
  struct Case {
    const char* name;
    std::string lines;
    std::string summary;
  };
  // A fold is a line break, CRLF or a lone LF, followed by one space or tab, and all of it
  // vanishes. So E2, fold, 82 AC joins to E2 82 AC, the euro sign. Decoding line by line would
  // replace the halves instead.
  const Case cases[] = {
      {"e acute split by CRLF and a space", "SUMMARY:Caf\xC3\r\n \xA9 au lait\r\n", "Caf\u00E9 au lait"},
      {"euro split after its first byte by LF and a tab", "SUMMARY:5 \xE2\n\t\x82\xAC\r\n", "5 \u20AC"},
      {"euro split after its second byte", "SUMMARY:5 \xE2\x82\r\n \xAC\r\n", "5 \u20AC"},
      {"emoji split twice", "SUMMARY:\xF0\x9F\r\n \x99\r\n \x82!\r\n", "\U0001F642!"},
      // Bytes that stay ill-formed after the join are still replaced, one U+FFFD each as before.
      {"a lead byte before a fold and plain text after it", "SUMMARY:a\xC3\r\n b\r\n", "a\uFFFDb"},
      {"a stray continuation byte after a fold",
       "SUMMARY:a\r\n \xA9"
       "b\r\n",
       "a\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_event("DTSTART:20240301\r\n" + c.lines).summary, c.summary);
  }
  // The same in an escaped text of another field, and in a parameter value.
  const ParsedEvent e = one_event(
      "DTSTART:20240301\r\nLOCATION:Z\xC3\r\n \xBCrich\\, Stadelhofen\r\n"
      "DESCRIPTION:first\\nsecond \xC3\r\n \xA9t\xC3\r\n \xA9\r\n"
      "ATTENDEE;CN=Ren\xC3\r\n \xA9"
      "e:mailto:renee@example.test\r\n");
  // The join has to come before unescaping too, as this value holds both a fold and an escaped
  // comma.
  EXPECT_EQ(e.location, "Z\u00FCrich, Stadelhofen");
  EXPECT_EQ(e.description, "first\nsecond \u00E9t\u00E9");
  ASSERT_EQ(e.attendees.size(), 1u);
  EXPECT_EQ(e.attendees[0].cn, "Ren\u00E9e");
}

// Names are trimmed, empty ones dropped, and repeated lines add to the same list. An escaped comma
// separates like a plain one, so "d\,e" gives two names. Each name is cut to 256 characters.
TEST(CalendarParse, Categories) {
  const ParsedEvent e =
      one_event("DTSTART:20240301\r\nCATEGORIES:a, b,,c\r\nCATEGORIES: \r\nCATEGORIES:d\\,e\r\nCATEGORIES:" +
                std::string(300, 'x') + "\r\n");
  EXPECT_EQ(e.categories, (std::vector<std::string>{"a", "b", "c", "d", "e", std::string(256, 'x')}));

  // The first line gives 60 names, its trailing comma adding none. The cap of 64 then falls inside
  // the second line: x1 to x4 are kept, while x5, x6 and y are dropped.
  std::string many = "CATEGORIES:";
  for (int i = 0; i < 60; ++i) many += "c" + std::to_string(i) + ",";
  many += "\r\nCATEGORIES:x1,x2,x3,x4,x5,x6\r\nCATEGORIES:y\r\n";
  const ParsedEvent capped = one_event("DTSTART:20240301\r\n" + many);
  ASSERT_EQ(capped.categories.size(), 64u);
  EXPECT_EQ(capped.categories[59], "c59");
  EXPECT_EQ(capped.categories[63], "x4");
}

// Inline data is recognised by VALUE=BINARY or ENCODING=BASE64, each in any letter case. Its
// content is not kept, but the attachment still gets an entry with its name and type. FILENAME
// takes precedence over X-FILENAME, and a blank name or link is no value.
TEST(CalendarParse, Attachments) {
  const ParsedEvent e = one_event(
      "DTSTART:20240301\r\n"
      "ATTACH;VALUE=BINARY;ENCODING=BASE64;FMTTYPE=image/png:iVBORw0KGgo=\r\n"
      "ATTACH:  https://example.com/agenda.pdf  \r\n"
      "ATTACH;FMTTYPE=application/pdf;FILENAME=\"a b.pdf\";X-FILENAME=other.pdf:cid:1\r\n"
      "ATTACH;X-FILENAME=x.txt;ENCODING=base64:aGVsbG8=\r\n"
      "ATTACH;VALUE=Binary:AAAA\r\n"
      "ATTACH;FILENAME=  :\r\n");
  const std::vector<AttachmentMeta> want = {
      {std::nullopt, std::nullopt, "image/png"},
      {std::nullopt, "https://example.com/agenda.pdf", std::nullopt},
      {"a b.pdf", "cid:1", "application/pdf"},
      {"x.txt", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(e.attachments, want);

  std::string many;
  // Links are numbered from 0, so the 64 kept end at number 63.
  for (int i = 0; i < 70; ++i) many += "ATTACH:https://x/" + std::to_string(i) + "\r\n";
  const ParsedEvent capped = one_event("DTSTART:20240301\r\n" + many);
  ASSERT_EQ(capped.attachments.size(), 64u);
  EXPECT_EQ(capped.attachments.back().uri, "https://x/63");
}

// RSVP is true only for the word "true", in any letter case and with blanks around it; "yes" is
// not enough. An attendee with an empty address is kept with an empty string, while an empty CN is
// no value.
TEST(CalendarParse, Attendees) {
  const ParsedEvent e = one_event(
      "DTSTART:20240301\r\n"
      "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE:mailto:jane@example.com\r\n"
      "ATTENDEE;RSVP=True: mailto:b@example.com \r\n"
      "ATTENDEE;RSVP=yes:\r\n"
      "ATTENDEE;RSVP= true :mailto:d@x\r\n"
      "ATTENDEE;RSVP=FALSE;CN=:mailto:e@x\r\n");
  ASSERT_EQ(e.attendees.size(), 5u);
  EXPECT_EQ(e.attendees[0],
            (ParsedAttendee{"mailto:jane@example.com", "Doe, Jane", "REQ-PARTICIPANT", "ACCEPTED", true}));
  EXPECT_EQ(e.attendees[1],
            (ParsedAttendee{"mailto:b@example.com", std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_EQ(e.attendees[2], (ParsedAttendee{"", std::nullopt, std::nullopt, std::nullopt, false}));
  EXPECT_TRUE(e.attendees[3].rsvp);
  EXPECT_EQ(e.attendees[4], (ParsedAttendee{"mailto:e@x", std::nullopt, std::nullopt, std::nullopt, false}));

  // The first 512 of 520 are kept, so the last is number 511.
  std::string many;
  for (int i = 0; i < 520; ++i) many += "ATTENDEE:mailto:p" + std::to_string(i) + "@x\r\n";
  const ParsedEvent capped = one_event("DTSTART:20240301\r\n" + many);
  ASSERT_EQ(capped.attendees.size(), 512u);
  EXPECT_EQ(capped.attendees.back().value, "mailto:p511@x");
}

// An alarm sits inside its event and uses some of the same property names. Its summary comes after
// the event's own, so a reader that ignored the nesting could take the alarm's text for the
// event's.
TEST(CalendarParse, NestedAlarmsAndOtherComponentsStayOut) {
  const ParsedEvent e = one_event(
      "DTSTART:20240301\r\nSUMMARY:event\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nSUMMARY:alarm\r\nDESCRIPTION:alarm text\r\n"
      "ATTENDEE:mailto:alarm@x\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n");
  EXPECT_EQ(e.summary, "event");
  EXPECT_EQ(e.description, "");
  EXPECT_TRUE(e.attendees.empty());
}

// Parsing the same text twice must give equal results, so nothing may carry over from one call to
// the next.
TEST(CalendarParse, SameBytesSameResult) {
  const std::string text = calendar(vevent("DTSTART:20240301\r\nSUMMARY:a\r\nATTENDEE:mailto:x@y\r\n") +
                                    vevent("DTSTART:20240302T101010\r\nCATEGORIES:k\r\n"));
  const ParsedCalendar a = parse_ok(text);
  const ParsedCalendar b = parse_ok(text);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.skipped, b.skipped);
}

}  // namespace
}  // namespace quillstow
