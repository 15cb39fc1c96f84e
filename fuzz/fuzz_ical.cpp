// The iCalendar reader and event parser on arbitrary bytes: every input gets an answer, and every
// event kept is one the event store accepts (end not before start, texts and lists within limits).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"
#include "canvas/calendar_parse.hpp"
#include "canvas/ical_reader.hpp"

namespace {

using namespace quillstow;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool within(const std::optional<std::string>& text, std::size_t cap) {
  return !text || (utf8::is_valid(*text) && utf8::count_chars(*text) <= cap);
}

bool within(const std::string& text, std::size_t cap) {
  return utf8::is_valid(text) && utf8::count_chars(text) <= cap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow::calendar_store;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The reader alone, so that texts without the calendar marker reach it too.
  (void)ical::read(bytes);

  auto parsed = parse_ics(bytes);
  if (!parsed) return 0;
  check(parsed->events.size() <= max_events);
  std::int64_t last_ordinal = -1;
  for (const ParsedEvent& e : parsed->events) {
    check(e.end_utc >= e.start_utc);
    check(e.source_ordinal > last_ordinal);
    last_ordinal = e.source_ordinal;
    check(within(e.uid, max_uid) && within(e.summary, max_summary) && within(e.location, max_location) &&
          within(e.description, max_description) && within(e.tzid, max_tzid) && within(e.url, max_url) &&
          within(e.organizer_value, max_organizer_value) && within(e.organizer_cn, max_organizer_cn) &&
          within(e.status, max_status) && within(e.rrule_text, max_rrule));
    check(e.categories.size() <= max_categories && e.attachments.size() <= max_attachments &&
          e.attendees.size() <= max_attendees);
    for (const std::string& c : e.categories) check(!c.empty() && within(c, max_category));
    for (const AttachmentMeta& a : e.attachments)
      check(within(a.filename, max_attachment_filename) && within(a.fmttype, max_attachment_fmttype) &&
            within(a.uri, max_attachment_uri));
    for (const ParsedAttendee& a : e.attendees)
      check(within(a.value, max_attendee_value) && within(a.cn, max_attendee_cn) &&
            within(a.role, max_attendee_role) && within(a.partstat, max_attendee_partstat));
  }
  return 0;
}
