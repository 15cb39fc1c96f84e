/*
 * Tests an iCalendar reader from the bottom up. Physical lines are unfolded into logical ones, a
 * logical line is split into name, parameters and value, text values are unescaped, and read()
 * joins these steps into a flat list of components. The lower steps are tested alone first, which
 * helps to place a failure in read(). Names keep the case they were written in throughout, and a
 * refusal by read() carries a line number and a reason.
 */
#include "canvas/ical_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillstow::ical {
namespace {

// Drains the reader into a vector. next() fills the same string each time, so a line has to be
// copied out before the following call.
std::vector<std::string> unfolded(std::string_view text) {
  std::vector<std::string> out;
  UnfoldedLines lines(text);
  std::string line;
  while (lines.next(line)) out.push_back(line);
  return out;
}

TEST(IcalUnfolding, BreaksAndContinuations) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A last line without a break still counts, while a final break adds no empty line. CRLF and
  // bare LF may be mixed in one text.
  const Case cases[] = {
      {"A:1\r\nB:2", {"A:1", "B:2"}},
      {"A:1\nB:2\n", {"A:1", "B:2"}},
      {"A:1\r\nB:2\r\n", {"A:1", "B:2"}},
      // One space or tab goes with the break; a second one is content.
      {"DESCRIPTION:This is a lo\r\n ng description\r\n  that exists on a long line.",
       {"DESCRIPTION:This is a long description that exists on a long line."}},
      {"A:1\n\t2\r\n 3", {"A:123"}},
      // A lone carriage return is no line break.
      {"A:x\ry\nB:z", {"A:x\ry", "B:z"}},
      // An empty line can be continued like any other.
      {"A:1\n\n B:2", {"A:1", "B:2"}},
      {"A:1\r\n\r\nB:2", {"A:1", "", "B:2"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unfolded(c.text), c.lines);
  }
}

TEST(IcalUnfolding, LineNumbersCountPhysicalLines) {
  // A logical line is numbered by the physical line it starts on, not by its last continuation:
  // A:12 starts on 1, B:3x on 3 and C:4 on 5. The number belongs to the line that next() delivered
  // last.
  UnfoldedLines lines("A:1\r\n 2\r\nB:3\n\tx\nC:4");
  std::string line;
  std::vector<std::size_t> numbers;
  while (lines.next(line)) numbers.push_back(lines.line_number());
  EXPECT_EQ(numbers, (std::vector<std::size_t>{1, 3, 5}));
}

// A repeated parameter such as x-P is kept twice, in order, and not merged.
TEST(IcalContentLine, NameParametersValue) {
  struct Case {
    const char* line;
    Property want;
  };
  // Quotes shield colons, semicolons and commas and are then dropped. So a list of two quoted
  // addresses becomes one string joined by a comma, no longer distinguishable from a single value
  // that holds one, such as Doe, Jane. The first colon outside quotes ends the parameters, and
  // what follows is the value, further colons and semicolons included. Backslashes stay as they
  // are, since unescaping is a separate step.
  const Case cases[] = {
      {"DTSTART;TZID=America/New_York:19970714T133000",
       {"DTSTART", {{"TZID", "America/New_York"}}, "19970714T133000"}},
      {"ATTENDEE;CN=\"Doe, Jane\";RSVP=TRUE:mailto:jane@example.com",
       {"ATTENDEE", {{"CN", "Doe, Jane"}, {"RSVP", "TRUE"}}, "mailto:jane@example.com"}},
      {"X-A;P=\"a:b;c\";Q=d:v", {"X-A", {{"P", "a:b;c"}, {"Q", "d"}}, "v"}},
      {"ATTENDEE;DELEGATED-TO=\"mailto:a@x\",\"mailto:b@x\":mailto:c@x",
       {"ATTENDEE", {{"DELEGATED-TO", "mailto:a@x,mailto:b@x"}}, "mailto:c@x"}},
      {"X;P=a,b:v", {"X", {{"P", "a,b"}}, "v"}},
      {"X;P=:v", {"X", {{"P", ""}}, "v"}},
      {"DESCRIPTION:a;b:c,d\\,e", {"DESCRIPTION", {}, "a;b:c,d\\,e"}},
      {"summary:", {"summary", {}, ""}},
      {"X-Y2-z;x-P=1;x-P=2:v", {"X-Y2-z", {{"x-P", "1"}, {"x-P", "2"}}, "v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto p = parse_content_line(c.line);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, c.want);
  }
}

TEST(IcalContentLine, Refusals) {
  // The faults are an empty name or one with a space, a parameter without name, equals sign or
  // closing quote, a missing colon, a quote inside an unquoted value, text after a closing quote,
  // a byte order mark, and an empty parameter. An empty parameter value is no fault, as X;P=:v is
  // accepted above.
  for (const char* line :
       {":v", "X Y:v", "X;=a:v", "X;A:v", "X;A=\"a:v", "X", "X;A=a", "X;A=a\"b\":v", "X;A=\"a\"b:v",
        "\xEF\xBB\xBF"
        "BEGIN:VCALENDAR",
        "X;;A=1:v", "X;A=1;:v"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_content_line(line));
  }
}

TEST(IcalText, Unescaping) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Unknown escapes and a lone backslash at the end keep their backslash. In the third row the
  // input is two backslashes and an n: the pair is used up as one escaped backslash, so the n is
  // plain text and no line break results. Replacing the escapes one kind after another could get
  // this wrong.
  const Case cases[] = {
      {"a\\,b\\;c\\:d\\\\e", "a,b;c:d\\e"},
      {"line\\nnext\\Nlast", "line\nnext\nlast"},
      {"\\\\n", "\\n"},
      {"keep\\t and \\x", "keep\\t and \\x"},
      {"end\\", "end\\"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_text(c.in), c.out) << c.in;
}

TEST(IcalText, DefaultTypes) {
  // The default type decides whether a value is unescaped when no VALUE parameter says so. Case
  // does not matter, as Summary and dtstart show, and the X- name here counts as text.
  for (const char* name : {"SUMMARY", "DESCRIPTION", "LOCATION", "UID", "STATUS", "CATEGORIES", "COMMENT",
                           "X-WR-CALNAME", "Summary", "CONTACT"})
    EXPECT_TRUE(default_type_is_text(name)) << name;
  for (const char* name : {"DTSTART", "DTEND", "DURATION", "URL", "ATTACH", "ATTENDEE", "ORGANIZER", "RRULE",
                           "DTSTAMP", "LAST-MODIFIED", "SEQUENCE", "GEO", "dtstart"})
    EXPECT_FALSE(default_type_is_text(name)) << name;
}

// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded and an
// empty list returned. Callers that index the list therefore assert its size first.
std::vector<Component> read_ok(std::string_view text) {
  auto r = read(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().reason);
  return r ? *r : std::vector<Component>{};
}

TEST(IcalRead, ComponentsDirectlyInsideTheCalendar) {
  const auto components = read_ok(
      "BEGIN:VCALENDAR\r\nPRODID:-//x//y//EN\r\nVERSION:2.0\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Europe/"
      "Berlin\r\nBEGIN:STANDARD\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nSUMMARY:first\r\nDESCRIPTION:event text\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:alarm text\r\nEND:VALARM\r\nEND:VEVENT\r\n"
      "BEGIN:VTODO\r\nSUMMARY:todo\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n"
      "BEGIN:VCALENDAR\r\nBEGIN:vevent\r\nSUMMARY:second calendar\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // Both calendars feed one list in file order, three components from the first and one from the
  // second. STANDARD and VALARM lie a level deeper and are not listed.
  ASSERT_EQ(components.size(), 4u);
  EXPECT_EQ(components[0].name, "VTIMEZONE");
  EXPECT_EQ(components[0].find("TZOFFSETTO"), nullptr);  // belongs to the nested STANDARD
  EXPECT_EQ(components[1].name, "VEVENT");
  ASSERT_NE(components[1].find("DESCRIPTION"), nullptr);
  // The alarm has a later DESCRIPTION of its own. As find() returns the last match, a reader that
  // mixed nested properties into the event would give the alarm text here.
  EXPECT_EQ(components[1].find("DESCRIPTION")->value, "event text");
  EXPECT_EQ(components[1].find("ACTION"), nullptr);
  EXPECT_EQ(components[2].name, "VTODO");
  // This component is opened as vevent and closed as VEVENT, so the pairing of BEGIN and END
  // ignores case.
  EXPECT_EQ(components[3].name, "vevent");  // delivered as written
  EXPECT_EQ(components[3].find("SUMMARY")->value, "second calendar");
}

TEST(IcalRead, RepeatedPropertiesAndTextValues) {
  const auto components = read_ok(
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\n"
      "SUMMARY:one\nATTENDEE:mailto:a@x\nSummary:lower\nSUMMARY:two\\, escaped\nATTENDEE:mailto:b@x\n"
      "CATEGORIES:A\\,B\nCATEGORIES:C\nATTACH:http://x/a\\,b\nATTACH;VALUE=TEXT:t\\,u\n"
      "URL:http://x/?a\\,b\nX-NOTE:x\\ny\nDTSTART;VALUE=TEXT:d\\;e\nDESCRIPTION;VALUE=URI:u\\,v\n"
      "END:VEVENT\nEND:VCALENDAR\n");
  ASSERT_EQ(components.size(), 1u);
  const Component& e = components[0];
  // find() compares names exactly and returns the last match: the first SUMMARY is passed over,
  // and Summary is a different name to it.
  EXPECT_EQ(e.find("SUMMARY")->value, "two, escaped");
  EXPECT_EQ(e.find("Summary")->value, "lower");
  std::vector<std::string> attendees;
  for (auto* p : e.find_all("ATTENDEE")) attendees.push_back(p->value);
  EXPECT_EQ(attendees, (std::vector<std::string>{"mailto:a@x", "mailto:b@x"}));
  std::vector<std::string> categories;
  for (auto* p : e.find_all("CATEGORIES")) categories.push_back(p->value);
  // A line is not split at commas. After unescaping, the comma in A,B looks like a separator, so a
  // later split could not tell that it had been escaped.
  EXPECT_EQ(categories, (std::vector<std::string>{"A,B", "C"}));
  std::vector<std::string> attach;
  for (auto* p : e.find_all("ATTACH")) attach.push_back(p->value);
  // A VALUE parameter outweighs the default type of the name. ATTACH keeps its backslash until
  // VALUE=TEXT asks for unescaping, and DESCRIPTION with VALUE=URI, checked below, is left alone.
  EXPECT_EQ(attach, (std::vector<std::string>{"http://x/a\\,b", "t,u"}));
  EXPECT_EQ(e.find("URL")->value, "http://x/?a\\,b");
  EXPECT_EQ(e.find("X-NOTE")->value, "x\ny");
  EXPECT_EQ(e.find("DTSTART")->value, "d;e");
  EXPECT_EQ(e.find("DESCRIPTION")->value, "u\\,v");
}

TEST(IcalRead, LenientAroundTheCalendar) {
  // Blank lines anywhere, white space before the first line, BEGIN and END in any case.
  const auto components =
      read_ok("\r\n  \n\tBEGIN:VCALENDAR\n\nbegin:VEVENT\n\r\nSUMMARY:x\nEnd:vEvent\nend:vcalendar\n\n");
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].find("SUMMARY")->value, "x");
  // A calendar with nothing in it is valid and yields no components, and its last line needs no
  // break.
  EXPECT_TRUE(read_ok("BEGIN:VCALENDAR\nEND:VCALENDAR").empty());
}

TEST(IcalRead, Refusals) {
  struct Case {
    const char* text;
    std::size_t line;
  };
  // The number is the physical line on which the fault shows. For something left open that is the
  // last line of the text, 3 in the second and third rows, not the line of the unmatched BEGIN.
  const Case cases[] = {
      {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VTODO\nEND:VCALENDAR\n", 3},
      {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\n", 3},                     // calendar not closed
      {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:x\n", 3},                      // event not closed
      {"BEGIN:VCALENDAR\nEND:VCALENDAR\nEND:VCALENDAR\n", 3},                 // END without BEGIN
      {"BEGIN:VCALENDAR\nBEGIN;X=1:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n", 2},  // BEGIN with parameters
      {"BEGIN:VCALENDAR\nBEGIN:\nEND:VCALENDAR\n", 2},
      {"BEGIN:VCALENDAR\nEND;X=1:VCALENDAR\n", 2},
      {"BEGIN:VCALENDAR\nBEGIN:V EVENT\nEND:V EVENT\nEND:VCALENDAR\n", 2},
      {"PRODID:x\nBEGIN:VCALENDAR\nEND:VCALENDAR\n", 1},  // property outside a calendar
      {"BEGIN:VEVENT\nEND:VEVENT\n", 1},                  // component outside a calendar
      {"BEGIN:VCALENDAR\nEND:VCALENDAR\nSUMMARY:after\n", 3},
      {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nthis is not a content line\nEND:VEVENT\nEND:VCALENDAR\n", 3},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY;CN=\"open:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", 3},
      {"\xEF\xBB\xBF"
       "BEGIN:VCALENDAR\nEND:VCALENDAR\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().line, c.line) << r.error().reason;
  }
}

TEST(IcalRead, DeepNestingIsCheckedWithoutRecursion) {
  std::string text = "BEGIN:VCALENDAR\n";
  constexpr int depth = 50'000;
  // Each X is opened inside the one before it. A reader that called itself for each level could
  // run out of stack at this depth.
  for (int i = 0; i < depth; ++i) text += "BEGIN:X\n";
  for (int i = 0; i < depth; ++i) text += "END:X\n";
  text += "END:VCALENDAR\n";
  auto r = read(text);
  ASSERT_TRUE(r);
  // Only the outermost X lies directly inside the calendar. The other 49,999 are checked for
  // pairing but not delivered.
  EXPECT_EQ(r->size(), 1u);
}

}  // namespace
}  // namespace quillstow::ical
