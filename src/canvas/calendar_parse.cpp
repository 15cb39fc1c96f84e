/*
 * Checks the text for a calendar marker, has the content-line reader split it into components, and
 * turns the VEVENT ones into records in file order. An event needs a readable start and an end not
 * before it; otherwise it is counted as skipped and the rest of the file goes on. The small
 * readers for digits, dates, times, integers and durations report bad input as an empty optional,
 * which the event code treats either as a missing field or as a reason to drop the event. Text is
 * cut to the caps on its way into a record. Nothing is kept between calls.
 */
#include "canvas/calendar_parse.hpp"

#include <limits>
#include <utility>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow {

std::string_view ics_parse_error_name(IcsParseError e) {
  switch (e) {
    case IcsParseError::Empty:
      return "Empty";
    case IcsParseError::Malformed:
      return "Malformed";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function.
  return "Malformed";
}

namespace calendar_store {

namespace {

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::int64_t seconds_per_week = 604'800;

// Folds only a-z, independent of the locale; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// A plain range test, because std::isdigit is undefined for negative char values, which bytes of
// UTF-8 text can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` ASCII digits at `pos`.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // There is no bounds check here: the caller must know that `s` holds `pos + n` bytes. With at
  // most four digits asked for, the sum cannot overflow.
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table directly.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of the YYYYMMDD at the start of `s` (which holds at least 8 bytes).
std::optional<std::int64_t> date_days(std::string_view s) {
  auto year = digits(s, 0, 4);
  auto month = digits(s, 4, 2);
  auto day = digits(s, 6, 2);
  if (!year || !month || !day) return std::nullopt;
  // The month is tested before the day because days_in_month indexes by it. 20230229 is refused:
  // 2023 is not a leap year, so February ends at 28.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return days_from_civil(CivilDate{*year, *month, *day});
}

// Seconds into the day of the HHMMSS at `pos`.
std::optional<std::int64_t> time_seconds(std::string_view s, std::size_t pos) {
  auto h = digits(s, pos, 2);
  auto m = digits(s, pos + 2, 2);
  auto sec = digits(s, pos + 4, 2);
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
  // The largest result is for 235959: 82800 + 3540 + 59 = 86399, one second short of a full day.
  return static_cast<std::int64_t>(*h) * 3600 + *m * 60 + *sec;
}

// A decimal integer, optionally signed with "+" or "-", that fits in 64 signed bits.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Catches both an empty text and a sign with nothing after it.
  if (s.empty()) return std::nullopt;
  // Accumulated negatively so that the smallest value fits.
  std::int64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    // For "12", v goes from 0 to -1, then to -10 - 2 = -12, and is negated at the end. The
    // builtins report overflow instead of running into undefined signed arithmetic.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
  }
  // The smallest value has no positive counterpart, so 9223372036854775808 is refused while the
  // same digits after "-" are accepted.
  if (!negative && v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return negative ? v : -v;
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// A value trimmed, absent when empty, otherwise cut.
std::optional<std::string> trimmed_text(const ical::Property* p, std::size_t cap) {
  // Accepting null lets callers pass the result of a property lookup straight in.
  if (p == nullptr) return std::nullopt;
  const std::string_view t = trim_white_space(p->value);
  if (t.empty()) return std::nullopt;
  return truncate_chars(t, cap);
}

// Unlike trimmed_text, keeps surrounding white space and gives an empty string for a missing
// property, because the fields it fills are not optional.
std::string text_field(const ical::Component& event, std::string_view name, std::size_t cap) {
  const ical::Property* p = event.find(name);
  return p ? truncate_chars(p->value, cap) : std::string();
}

ParsedAttendee attendee_of(const ical::Property& p) {
  ParsedAttendee a;
  a.value = truncate_chars(trim_white_space(p.value), max_attendee_value);
  a.cn = param_text(p, "CN", max_attendee_cn);
  a.role = param_text(p, "ROLE", max_attendee_role);
  a.partstat = param_text(p, "PARTSTAT", max_attendee_partstat);
  const auto rsvp = param_text(p, "RSVP", 64);
  // A missing RSVP, or one with another value, counts as false.
  a.rsvp = rsvp && equals_ignoring_ascii_case(*rsvp, "true");
  return a;
}

AttachmentMeta attachment_of(const ical::Property& p) {
  AttachmentMeta m;
  m.filename = param_text(p, "FILENAME", max_attachment_filename);
  if (!m.filename) m.filename = param_text(p, "X-FILENAME", max_attachment_filename);
  const auto value_type = param_text(p, "VALUE", 64);
  const auto encoding = param_text(p, "ENCODING", 64);
  // Either parameter alone marks the value as embedded data. The URI then stays absent, so encoded
  // content is never stored as if it were an address.
  const bool inline_content = (value_type && equals_ignoring_ascii_case(*value_type, "binary")) ||
                              (encoding && equals_ignoring_ascii_case(*encoding, "base64"));
  if (!inline_content) m.uri = trimmed_text(&p, max_attachment_uri);
  m.fmttype = param_text(p, "FMTTYPE", max_attachment_fmttype);
  return m;
}

// Splits at commas and drops blank pieces: "work, ,home" adds "work" and "home". `out` carries
// over from earlier CATEGORIES properties, so the cap holds for the event as a whole.
void add_categories(std::vector<std::string>& out, std::string_view value) {
  std::size_t pos = 0;
  while (out.size() < max_categories) {
    const std::size_t comma = value.find(',', pos);
    const std::string_view piece =
        trim_white_space(value.substr(pos, comma == std::string_view::npos ? value.npos : comma - pos));
    if (!piece.empty()) out.push_back(truncate_chars(piece, max_category));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
}

// The end of an event that starts at `start`, or nothing when it overflows.
std::optional<std::int64_t> end_of(const ical::Component& event, const DateValue& start) {
  // A readable DTEND wins over DURATION. One that cannot be read does not fail the event; the next
  // rule is tried instead.
  if (const ical::Property* dtend = event.find("DTEND")) {
    if (auto end = date_value_to_utc(*dtend)) return end->unix_seconds;
  }
  if (const ical::Property* duration = event.find("DURATION")) {
    const std::string_view text = trim_white_space(duration->value);
    if (!text.empty()) {
      // A duration that can be read settles the end even when the sum overflows: the empty result
      // then makes event_of skip the event rather than use the default length.
      if (auto d = parse_duration(text)) return checked_add(start.unix_seconds, *d);
    }
  }
  // With no usable end, an all-day event lasts one day and a timed one ends at the moment it
  // starts.
  return checked_add(start.unix_seconds, start.all_day ? seconds_per_day : 0);
}

// The event's record, or nothing when it is to be skipped.
std::optional<ParsedEvent> event_of(const ical::Component& event, std::int64_t ordinal) {
  const ical::Property* dtstart = event.find("DTSTART");
  if (dtstart == nullptr) return std::nullopt;
  auto start = date_value_to_utc(*dtstart);
  if (!start) return std::nullopt;
  auto end = end_of(event, *start);
  // An end equal to the start is kept; an earlier one, as a negative duration gives, drops the
  // event.
  if (!end || *end < start->unix_seconds) return std::nullopt;

  ParsedEvent e;
  if (const ical::Property* uid = event.find("UID")) e.uid = truncate_chars(uid->value, max_uid);
  e.summary = text_field(event, "SUMMARY", max_summary);
  e.location = text_field(event, "LOCATION", max_location);
  e.description = text_field(event, "DESCRIPTION", max_description);
  e.start_utc = start->unix_seconds;
  e.end_utc = *end;
  e.all_day = start->all_day;
  if (start->tzid) e.tzid = truncate_chars(*start->tzid, max_tzid);
  e.source_ordinal = ordinal;
  e.url = trimmed_text(event.find("URL"), max_url);
  if (const ical::Property* organizer = event.find("ORGANIZER")) {
    e.organizer_value = trimmed_text(organizer, max_organizer_value);
    e.organizer_cn = param_text(*organizer, "CN", max_organizer_cn);
  }
  e.status = trimmed_text(event.find("STATUS"), max_status);
  e.rrule_text = trimmed_text(event.find("RRULE"), max_rrule);
  // From here on an unreadable value only leaves its field absent; the event itself is already
  // sure to be kept.
  e.dtstamp_utc = parse_ics_datetime(event, "DTSTAMP");
  e.last_modified_utc = parse_ics_datetime(event, "LAST-MODIFIED");
  if (const ical::Property* sequence = event.find("SEQUENCE"))
    e.sequence = parse_integer(trim_white_space(sequence->value));

  // One pass over the properties keeps the multi-valued ones in file order and stops building
  // once a list is full, however many the file holds.
  for (const ical::Property& p : event.properties) {
    if (p.name == "CATEGORIES") {
      if (e.categories.size() < max_categories) add_categories(e.categories, p.value);
    } else if (p.name == "ATTACH") {
      if (e.attachments.size() < max_attachments) e.attachments.push_back(attachment_of(p));
    } else if (p.name == "ATTENDEE") {
      if (e.attendees.size() < max_attendees) e.attendees.push_back(attendee_of(p));
    }
  }
  return e;
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
  return std::string(utf8::first_chars(text, n));
}

std::optional<std::string> param_text(const ical::Property& property, std::string_view name,
                                      std::size_t cap) {
  const ical::Parameter* p = property.parameter(name);
  if (p == nullptr) return std::nullopt;
  const std::string_view t = trim_white_space(p->value);
  if (t.empty()) return std::nullopt;
  // Cut after trimming, so leading padding uses up none of the cap.
  return truncate_chars(t, cap);
}

std::optional<std::int64_t> parse_date(std::string_view text) {
  // The exact length also guarantees the eight bytes date_days reads without checking.
  if (text.size() != 8) return std::nullopt;
  auto days = date_days(text);
  if (!days) return std::nullopt;
  return *days * seconds_per_day;
}

std::optional<std::int64_t> parse_local_date_time(std::string_view text) {
  // Fifteen bytes are eight of date, the "T" and six of time, so the reads below stay in bounds.
  // 19700102T000001 gives 86400 + 1 = 86401.
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  auto days = date_days(text);
  auto secs = time_seconds(text, 9);
  if (!days || !secs) return std::nullopt;
  return *days * seconds_per_day + *secs;
}

std::optional<std::int64_t> parse_utc_date_time(std::string_view text) {
  if (text.size() != 16 || text[15] != 'Z') return std::nullopt;
  return parse_local_date_time(text.substr(0, 15));
}

std::optional<DateValue> date_value_to_utc(const ical::Property& property) {
  const std::string_view v = property.value;
  auto as_date = [&]() -> std::optional<DateValue> {
    if (auto s = parse_date(v)) return DateValue{*s, true, std::nullopt};
    return std::nullopt;
  };
  const auto value_type = param_text(property, "VALUE", 64);
  // VALUE=DATE is binding: a date-time under it is refused. Other VALUE texts are ignored and the
  // form of the value decides.
  if (value_type && equals_ignoring_ascii_case(*value_type, "DATE")) return as_date();
  // With a TZID only the local form or a bare date is accepted, so a value ending in Z gives
  // nothing. A bare date does not keep the zone.
  if (auto tzid = param_text(property, "TZID", max_tzid)) {
    if (auto s = parse_local_date_time(v)) return DateValue{*s, false, std::move(tzid)};
    return as_date();
  }
  if (auto s = parse_local_date_time(v)) return DateValue{*s, false, std::nullopt};
  if (auto s = parse_utc_date_time(v)) return DateValue{*s, false, std::string("UTC")};
  return as_date();
}

std::optional<std::int64_t> parse_ics_datetime(const ical::Component& event, std::string_view name) {
  const ical::Property* p = event.find(name);
  if (p == nullptr) return std::nullopt;
  const std::string_view v = trim_white_space(p->value);
  // The two forms differ in length, so at most one of them can match.
  if (auto s = parse_utc_date_time(v)) return s;
  return parse_local_date_time(v);
}

std::optional<std::int64_t> parse_duration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Needing a byte after the "P" keeps the later calls to back() valid.
  if (text.size() < 2 || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);

  std::optional<std::int64_t> total;
  // Weeks stand alone: P2W is 2 * 604800 = 1209600, while P1W2D goes to the other branch and fails
  // on the "W" among the day digits.
  if (text.back() == 'W') {
    auto weeks = parse_integer(text.substr(0, text.size() - 1));
    if (!weeks) return std::nullopt;
    total = checked_mul(*weeks, seconds_per_week);
  } else {
    const std::size_t t = text.find('T');
    // Without a "T", `t` is npos and the date part is the whole text.
    const std::string_view date_part = text.substr(0, t);
    total = 0;
    if (!date_part.empty()) {
      if (date_part.back() != 'D') return std::nullopt;
      auto days = parse_integer(date_part.substr(0, date_part.size() - 1));
      if (!days) return std::nullopt;
      total = checked_mul(*days, seconds_per_day);
    }
    if (t != std::string_view::npos) {
      const std::string_view time_part = text.substr(t + 1);
      std::size_t i = 0;
      // Each round reads one number and its unit letter. For 1H30M the total goes from 0 to 3600,
      // then to 5400. An overflow empties `total`, which ends the loop and is turned into a
      // failure below.
      while (total && i < time_part.size()) {
        std::int64_t n = 0;
        const std::size_t first_digit = i;
        for (; i < time_part.size() && is_digit(time_part[i]); ++i) {
          if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, time_part[i] - '0', &n))
            return std::nullopt;
        }
        // Refuses a unit without a number, as in PTH, and a number without a unit, as in PT5.
        if (i == first_digit || i == time_part.size()) return std::nullopt;
        std::int64_t unit;
        switch (time_part[i++]) {
          case 'H':
            unit = 3600;
            break;
          case 'M':
            unit = 60;
            break;
          case 'S':
            unit = 1;
            break;
          default:
            return std::nullopt;
        }
        auto item = checked_mul(n, unit);
        total = item ? checked_add(*total, *item) : std::nullopt;
      }
    }
  }
  if (!total) return std::nullopt;
  if (negative) {
    // Negating the smallest 64-bit value would overflow, so it is refused first.
    if (*total == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -*total;
  }
  return total;
}

std::expected<ParsedCalendar, IcsParseError> parse_ics(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(IcsParseError::Empty);
  // The reader decodes each line once its folds are joined: decoding the whole text first would
  // turn a character folded between its bytes into two U+FFFD.
  std::string_view text = bytes;
  // Files saved by some editors start with a byte order mark, which the file check before us
  // lets through; it is no part of the first content line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  // Looked for on the unfolded lines: a writer may fold the marker line like any other.
  if (!ical::some_line_holds(text, "BEGIN:VCALENDAR")) return std::unexpected(IcsParseError::Malformed);

  auto components = ical::read(text);
  // A refusal by the reader fails the whole file, unlike a problem inside one event.
  if (!components) return std::unexpected(IcsParseError::Malformed);

  ParsedCalendar out;
  std::int64_t counter = 0;
  for (const ical::Component& c : *components) {
    if (c.name != "VEVENT") continue;
    // Skipped events use up an ordinal too: if the second of three is dropped, the kept ones have
    // 0 and 2.
    const std::int64_t ordinal = counter;
    if (counter < std::numeric_limits<std::int64_t>::max()) ++counter;
    std::optional<ParsedEvent> e;
    // Past the cap events are no longer parsed but still counted: 10,002 good ones give 10,000
    // records and 2 skipped.
    if (out.events.size() < max_events) e = event_of(c, ordinal);
    if (e) {
      out.events.push_back(std::move(*e));
    } else {
      ++out.skipped;
    }
  }
  return out;
}

}  // namespace calendar_store

}  // namespace quillstow
