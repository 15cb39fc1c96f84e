// Turning the bytes of an iCalendar file into the events a calendar instance shows: the event
// records, the date, date-time and duration rules, and the caps that keep every result storable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/ical_reader.hpp"

namespace quillstow {

// One attachment of an event; inline content is never kept, only where it can be found.
struct AttachmentMeta {
  std::optional<std::string> filename;
  std::optional<std::string> uri;
  std::optional<std::string> fmttype;

  friend bool operator==(const AttachmentMeta&, const AttachmentMeta&) = default;
};

struct ParsedAttendee {
  std::string value;
  std::optional<std::string> cn;
  std::optional<std::string> role;
  std::optional<std::string> partstat;
  bool rsvp = false;

  friend bool operator==(const ParsedAttendee&, const ParsedAttendee&) = default;
};

// One retained VEVENT, its fields in the order of the columns they fill.
struct ParsedEvent {
  std::optional<std::string> uid;
  std::string summary;
  std::string location;
  std::string description;
  std::int64_t start_utc = 0;
  std::int64_t end_utc = 0;
  bool all_day = false;
  std::optional<std::string> tzid;
  std::int64_t source_ordinal = 0;
  std::optional<std::string> url;
  std::optional<std::string> organizer_value;
  std::optional<std::string> organizer_cn;
  std::optional<std::string> status;
  std::vector<std::string> categories;
  std::optional<std::string> rrule_text;
  std::vector<AttachmentMeta> attachments;
  std::optional<std::int64_t> dtstamp_utc;
  std::optional<std::int64_t> last_modified_utc;
  std::optional<std::int64_t> sequence;
  std::vector<ParsedAttendee> attendees;

  friend bool operator==(const ParsedEvent&, const ParsedEvent&) = default;
};

struct ParsedCalendar {
  std::vector<ParsedEvent> events;
  // VEVENT components that were not retained.
  std::uint64_t skipped = 0;
};

enum class IcsParseError {
  Empty,      // zero bytes
  Malformed,  // no calendar marker, or the content-line reader refused the text
};
std::string_view ics_parse_error_name(IcsParseError e);

namespace calendar_store {

// Limits shared with the event store: whatever the parser keeps, the store accepts.
inline constexpr std::size_t max_events = 10'000;
inline constexpr std::size_t max_uid = 512;
inline constexpr std::size_t max_summary = 1024;
inline constexpr std::size_t max_location = 1024;
inline constexpr std::size_t max_description = 16384;
inline constexpr std::size_t max_tzid = 128;
inline constexpr std::size_t max_url = 2048;
inline constexpr std::size_t max_organizer_value = 512;
inline constexpr std::size_t max_organizer_cn = 512;
inline constexpr std::size_t max_status = 64;
inline constexpr std::size_t max_rrule = 1024;
inline constexpr std::size_t max_categories = 64;
inline constexpr std::size_t max_category = 256;
inline constexpr std::size_t max_attendees = 512;
inline constexpr std::size_t max_attendee_value = 512;
inline constexpr std::size_t max_attendee_cn = 512;
inline constexpr std::size_t max_attendee_role = 64;
inline constexpr std::size_t max_attendee_partstat = 64;
inline constexpr std::size_t max_attachments = 64;
inline constexpr std::size_t max_attachment_filename = 512;
inline constexpr std::size_t max_attachment_fmttype = 128;
inline constexpr std::size_t max_attachment_uri = 2048;

// The events of an iCalendar file in file order. Reads nothing else and writes nothing; the same
// bytes always give the same result. A problem inside one event skips that event only.
std::expected<ParsedCalendar, IcsParseError> parse_ics(std::string_view bytes);

// The first `n` characters of well-formed UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t n);

// A parameter of `property` found by its exact name, trimmed of White_Space; absent when missing
// or empty, otherwise cut to `cap` characters.
std::optional<std::string> param_text(const ical::Property& property, std::string_view name, std::size_t cap);

// A DTSTART or DTEND value read by its VALUE and TZID parameters: the Unix seconds (wall-clock
// times taken as UTC, with no zone conversion), whether it is a date alone, and the zone it names
// ("UTC" for a trailing Z). Nothing when the value has none of the accepted forms.
struct DateValue {
  std::int64_t unix_seconds;
  bool all_day;
  std::optional<std::string> tzid;

  friend bool operator==(const DateValue&, const DateValue&) = default;
};
std::optional<DateValue> date_value_to_utc(const ical::Property& property);

// DTSTAMP or LAST-MODIFIED of `event`: a UTC or local date-time (taken as UTC); nothing for
// anything else, a date alone included.
std::optional<std::int64_t> parse_ics_datetime(const ical::Component& event, std::string_view name);

// A DURATION value (already trimmed) in seconds; nothing when it cannot be read or overflows.
std::optional<std::int64_t> parse_duration(std::string_view text);

// Strict basic forms: YYYYMMDD, YYYYMMDDTHHMMSS, YYYYMMDDTHHMMSSZ, as Unix seconds with the
// wall clock taken as UTC. Calendar-checked (months, month lengths, leap years); seconds 00-59.
std::optional<std::int64_t> parse_date(std::string_view text);
std::optional<std::int64_t> parse_local_date_time(std::string_view text);
std::optional<std::int64_t> parse_utc_date_time(std::string_view text);

}  // namespace calendar_store

}  // namespace quillstow
