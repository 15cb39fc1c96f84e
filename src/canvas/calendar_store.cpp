/*
 * Checks parsed calendar events, writes them to SQLite with their attendees, and reads them back
 * as a listing or as one full event. A write first passes the whole batch through broken_rule,
 * then hands it to write_all, which inserts one row per event and one per attendee inside a single
 * transaction. Categories and attachments have no tables here: they travel as JSON text in two
 * columns of the event row, encoded on insert and decoded on a detail read. Reading goes by column
 * position, so the column lists, the SELECTs built from them and the index numbers must change
 * together. No state is kept between calls; the caller supplies the connection.
 */
#include "canvas/calendar_store.hpp"

#include <unordered_set>
#include <utility>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quillstow {

// The case numbers are positions in CalendarStoreError::Variant, so reordering its alternatives
// would give errors the wrong name without a compile error.
std::string_view CalendarStoreError::name() const {
  switch (v_.index()) {
    case 0:
      return "Database";
    case 1:
      return "Invalid";
    default:
      return "TooManyEvents";
  }
}

// Database and Invalid carry finished text; the limit message is put together here, so a count of
// 12 against a max of 10 reads "too many events: 12 (max 10)".
std::string CalendarStoreError::message() const {
  if (auto* e = get_if<Database>()) return e->text;
  if (auto* e = get_if<Invalid>()) return e->text;
  const auto& e = std::get<TooManyEvents>(v_);
  return "too many events: " + std::to_string(e.count) + " (max " + std::to_string(e.max) + ")";
}

namespace calendar_store {

namespace {

// event_row reads these twelve columns as indexes 0 to 11, in this order. A new column goes at the
// end of later_columns instead, or each index after it has to move.
constexpr std::string_view base_columns =
    "id, instance_id, uid, summary, location, description, start_utc, end_utc, all_day, tzid, created_at, "
    "updated_at";
// These follow base_columns in the detail SELECT and so take indexes 12 to 22. The listing leaves
// them out, which also spares it the JSON decoding.
constexpr std::string_view later_columns =
    "source_ordinal, url, organizer_value, organizer_cn, status, categories, rrule_text, attachments, "
    "dtstamp_utc, "
    "last_modified_utc, sequence_no";

// There are 23 columns but 21 parameters, because created_at and updated_at are filled by
// unixepoch(). The numbering therefore steps from ?10 for tzid straight to ?11 for source_ordinal,
// and insert_event must bind its values in that order.
constexpr std::string_view insert_event_sql =
    "INSERT INTO calendar_events (id, instance_id, uid, summary, location, description, start_utc, end_utc, "
    "all_day, tzid, created_at, updated_at, source_ordinal, url, organizer_value, organizer_cn, status, "
    "categories, rrule_text, attachments, dtstamp_utc, last_modified_utc, sequence_no) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, unixepoch(), unixepoch(), ?11, ?12, ?13, ?14, ?15, "
    "?16, "
    "?17, ?18, ?19, ?20, ?21)";
// Eight bound values for ten columns; the two timestamps again come from SQLite's own clock.
constexpr std::string_view insert_attendee_sql =
    "INSERT INTO calendar_event_attendees (id, event_id, ordinal, value, cn, role, partstat, rsvp, "
    "created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, unixepoch(), unixepoch())";

CalendarStoreError database(const sqlite::Error& e) { return CalendarStoreError::Database{e.message}; }

// The first rule that `e` breaks, as its message.
std::optional<std::string> broken_rule(const ParsedEvent& e) {
  // Holds the first failure. Once it is set the helpers below do nothing, so the order of the
  // calls decides which rule gets reported when an event breaks several.
  std::optional<std::string> broken;
  auto length = [&](std::string_view what, std::string_view text, std::size_t max) {
    if (broken) return;
    // Limits apply to the count from utf8::count_chars, not to the byte size, so text outside
    // ASCII is not penalised for its longer encoding.
    const std::size_t n = utf8::count_chars(text);
    if (n > max)
      broken =
          std::string(what) + " too long: " + std::to_string(n) + " chars (max " + std::to_string(max) + ")";
  };
  // An absent value breaks no length rule; a present but empty one is measured like any other
  // text.
  auto optional_length = [&](std::string_view what, const std::optional<std::string>& text, std::size_t max) {
    if (text) length(what, *text, max);
  };
  auto count = [&](std::string_view what, std::size_t n, std::size_t max) {
    if (!broken && n > max)
      broken =
          "too many " + std::string(what) + ": " + std::to_string(n) + " (max " + std::to_string(max) + ")";
  };

  // Equal times pass, so an event of zero length can be stored. Returning at once is fine here
  // because no earlier rule can have set `broken`.
  if (e.end_utc < e.start_utc)
    return "end_utc " + std::to_string(e.end_utc) + " < start_utc " + std::to_string(e.start_utc);
  length("summary", e.summary, max_summary);
  length("location", e.location, max_location);
  length("description", e.description, max_description);
  optional_length("uid", e.uid, max_uid);
  optional_length("tzid", e.tzid, max_tzid);
  // This check returns directly instead of going through a helper, so it has to test `broken`
  // itself; otherwise a negative ordinal would hide an earlier failure such as an overlong
  // summary.
  if (!broken && e.source_ordinal < 0)
    return "source_ordinal " + std::to_string(e.source_ordinal) + " is negative";
  optional_length("url", e.url, max_url);
  optional_length("organizer_value", e.organizer_value, max_organizer_value);
  optional_length("organizer_cn", e.organizer_cn, max_organizer_cn);
  optional_length("status", e.status, max_status);
  optional_length("rrule_text", e.rrule_text, max_rrule);
  // The list's size is tested before its elements, so an oversized list is reported as such even
  // when one of its entries is too long as well.
  count("categories", e.categories.size(), max_categories);
  for (const std::string& c : e.categories) length("category", c, max_category);
  count("attendees", e.attendees.size(), max_attendees);
  // The loop still visits the remaining attendees after a failure, but each call then returns
  // before measuring anything.
  for (const ParsedAttendee& a : e.attendees) {
    length("attendee.value", a.value, max_attendee_value);
    optional_length("attendee.cn", a.cn, max_attendee_cn);
    optional_length("attendee.role", a.role, max_attendee_role);
    optional_length("attendee.partstat", a.partstat, max_attendee_partstat);
  }
  count("attachments", e.attachments.size(), max_attachments);
  for (const AttachmentMeta& m : e.attachments) {
    optional_length("attachment.filename", m.filename, max_attachment_filename);
    optional_length("attachment.fmttype", m.fmttype, max_attachment_fmttype);
    optional_length("attachment.uri", m.uri, max_attachment_uri);
  }
  return broken;
}

sqlite::Result<void> insert_event(sqlite::Statement& st, std::string_view id, std::string_view instance_id,
                                  const ParsedEvent& e) {
  // The same prepared statement serves each row of the batch. SQLite refuses new bindings on a
  // statement that has been stepped and not reset, so this comes before the bind.
  st.reset();
  // Arguments are matched to ?1 to ?21 by position alone. The all_day flag goes in as 0 or 1, and
  // event_row turns it back with a comparison against 0.
  auto bound = st.bind_all(id, instance_id, e.uid, e.summary, e.location, e.description, e.start_utc,
                           e.end_utc, e.all_day ? 1 : 0, e.tzid, e.source_ordinal, e.url, e.organizer_value,
                           e.organizer_cn, e.status, encode_categories(e.categories), e.rrule_text,
                           encode_attachments(e.attachments), e.dtstamp_utc, e.last_modified_utc, e.sequence);
  if (!bound) return bound;
  return st.run();
}

// Works as insert_event does, for ?1 to ?8: reset, bind by position, run. The caller chooses the
// ordinal, which is what list_attendees later sorts by.
sqlite::Result<void> insert_attendee(sqlite::Statement& st, std::string_view id, std::string_view event_id,
                                     std::int64_t ordinal, const ParsedAttendee& a) {
  st.reset();
  auto bound = st.bind_all(id, event_id, ordinal, a.value, a.cn, a.role, a.partstat, a.rsvp ? 1 : 0);
  if (!bound) return bound;
  return st.run();
}

sqlite::Result<void> write_all(const sqlite::Database& db, std::string_view instance_id,
                               const std::vector<ParsedEvent>& events) {
  // The guard is declared before the statements, so on an early return they are destroyed first
  // and the rollback comes last. A deferred transaction takes SQLite's write lock at the first
  // insert, so an empty batch begins and commits without taking it.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Deferred);
  if (!tx) return std::unexpected(tx.error());
  // Both statements are prepared once, outside the loop, so SQLite parses each INSERT a single
  // time however many events there are.
  auto event_st = db.prepare(insert_event_sql);
  if (!event_st) return std::unexpected(event_st.error());
  auto attendee_st = db.prepare(insert_attendee_sql);
  if (!attendee_st) return std::unexpected(attendee_st.error());
  for (const ParsedEvent& e : events) {
    // Kept in a variable because the attendee rows below store the same id as their event_id; that
    // is the link list_attendees follows.
    const std::string event_id = uuid::new_v7();
    if (auto r = insert_event(*event_st, event_id, instance_id, e); !r) return r;
    // Restarts at 0 for each event, so three attendees get 0, 1 and 2 in the order the parser gave
    // them.
    std::int64_t ordinal = 0;
    for (const ParsedAttendee& a : e.attendees) {
      // A failure on any attendee leaves the function before the commit, so the events already
      // inserted in this call go too.
      if (auto r = insert_attendee(*attendee_st, uuid::new_v7(), event_id, ordinal++, a); !r) return r;
    }
  }
  // Statements are finished before COMMIT so that it never meets a statement still running.
  event_st->reset();
  attendee_st->reset();
  return tx->commit();
}

// Reads the current row by the positions of base_columns, for both the listing and the detail
// query. Call it only after a step that reported a row. Of these columns only uid and tzid are
// read as nullable.
CalendarEventDto event_row(const sqlite::Statement& st) {
  CalendarEventDto d;
  d.id = st.column<std::string>(0);
  d.instance_id = st.column<std::string>(1);
  d.uid = st.column<std::optional<std::string>>(2);
  d.summary = st.column<std::string>(3);
  d.location = st.column<std::string>(4);
  d.description = st.column<std::string>(5);
  d.start_utc = st.column<std::int64_t>(6);
  d.end_utc = st.column<std::int64_t>(7);
  d.all_day = st.column<std::int64_t>(8) != 0;
  d.tzid = st.column<std::optional<std::string>>(9);
  d.created_at = st.column<std::int64_t>(10);
  d.updated_at = st.column<std::int64_t>(11);
  return d;
}

// A string or null member value; false on anything else.
bool read_optional_string(json::Reader& in, std::optional<std::string>& out) {
  const auto c = in.peek_non_white();
  if (!c) return false;
  // One character is enough to choose the branch; read_ident then has to match the whole word, so
  // something like "nope" is still a fault.
  if (*c == 'n') {
    out.reset();
    return static_cast<bool>(in.read_ident("null"));
  }
  if (*c != '"') return false;
  auto s = in.read_string();
  if (!s) return false;
  out = std::move(*s);
  return true;
}

// Runs `element` for each element of the array that is the whole of `text`; false on any fault.
template <class F>
bool for_each_element(std::string_view text, F&& element) {
  json::Reader in(text);
  const auto c = in.peek_non_white();
  // The first character is tested before entering, so a bare string, number or object is refused
  // without being read as a list.
  if (!c || *c != '[' || !in.enter()) return false;
  bool first = true;
  while (true) {
    auto more = in.next_element(first);
    if (!more) return false;
    if (!*more) break;
    // Elements handed over before a fault are not taken back. A caller that collects them has to
    // discard its collection when the result is false, as both decoders do.
    if (!element(in)) return false;
  }
  in.leave();
  // Text after the closing bracket counts as a fault too: `["a"] x` gives false although its one
  // element was read.
  return in.end_array() && in.end_of_text();
}

bool read_attachment(json::Reader& in, AttachmentMeta& m) {
  const auto c = in.peek_non_white();
  if (!c || *c != '{' || !in.enter()) return false;
  // Holds the keys met in this object, including unknown ones, so that a repeated key is refused
  // instead of letting the later value win: {"uri":"a","uri":"b"} fails.
  std::unordered_set<std::string> seen;
  bool first = true;
  std::string key;
  while (true) {
    auto more = in.next_key(first, key);
    if (!more) return false;
    if (!*more) break;
    if (!seen.insert(key).second) return false;
    if (!in.object_colon()) return false;
    bool ok;
    if (key == "filename") {
      ok = read_optional_string(in, m.filename);
    } else if (key == "uri") {
      ok = read_optional_string(in, m.uri);
    } else if (key == "fmttype") {
      ok = read_optional_string(in, m.fmttype);
    } else {
      // An unknown member is stepped over, so text with additional keys still decodes. Its value
      // must still get past the reader, or the object fails.
      ok = static_cast<bool>(in.skip_value());
    }
    if (!ok) return false;
  }
  in.leave();
  return static_cast<bool>(in.end_object());
}

}  // namespace

std::optional<std::string> encode_categories(const std::vector<std::string>& categories) {
  // The decoders turn both NULL and "[]" into an empty list, so nothing is lost by storing NULL.
  if (categories.empty()) return std::nullopt;
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const std::string& c : categories) w.string(c);
  w.end_array();
  return w.take();
}

std::optional<std::string> encode_attachments(const std::vector<AttachmentMeta>& attachments) {
  if (attachments.empty()) return std::nullopt;
  json::Writer w(json::Style::Compact);
  // An absent value is written as an explicit null, so the three keys are present in each object.
  // A lone filename gives {"filename":"a.pdf","fmttype":null,"uri":null}, which
  // read_optional_string turns back into two absent values.
  auto member = [&](std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) {
      w.string(*v);
    } else {
      w.null();
    }
  };
  w.begin_array();
  for (const AttachmentMeta& m : attachments) {
    w.begin_object();
    member("filename", m.filename);
    member("fmttype", m.fmttype);
    member("uri", m.uri);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::vector<std::string> decode_categories(const std::optional<std::string>& text) {
  if (!text) return {};
  std::vector<std::string> out;
  // Accepts string elements only. For `["a",1]` the callback stores "a" and then fails on the
  // number.
  const bool ok = for_each_element(*text, [&](json::Reader& in) {
    const auto c = in.peek_non_white();
    if (!c || *c != '"') return false;
    auto s = in.read_string();
    if (!s) return false;
    out.push_back(std::move(*s));
    return true;
  });
  // Drops what was collected before the fault, so a caller sees the complete list or an empty one,
  // not a part of it.
  if (!ok) return {};
  return out;
}

std::vector<AttachmentMeta> decode_attachments(const std::optional<std::string>& text) {
  if (!text) return {};
  std::vector<AttachmentMeta> out;
  const bool ok = for_each_element(*text, [&](json::Reader& in) {
    // A fresh value per element keeps one attachment's fields out of the next. A member missing
    // from the object stays absent, so even {} counts as an attachment.
    AttachmentMeta m;
    if (!read_attachment(in, m)) return false;
    out.push_back(std::move(m));
    return true;
  });
  if (!ok) return {};
  return out;
}

std::expected<std::size_t, CalendarStoreError> replace_events(const sqlite::Database& db,
                                                              std::string_view instance_id,
                                                              const std::vector<ParsedEvent>& events) {
  // Exactly max_events is accepted. The count is tested first, so an oversized batch is turned
  // away without measuring its texts.
  if (events.size() > max_events)
    return std::unexpected(CalendarStoreError::TooManyEvents{events.size(), max_events});
  // One bad event refuses the whole batch, and the checks finish before write_all starts a
  // transaction, so a refusal touches no rows.
  for (const ParsedEvent& e : events) {
    if (auto broken = broken_rule(e)) return std::unexpected(CalendarStoreError::Invalid{std::move(*broken)});
  }
  // The transaction's guard rolls back whatever a failure leaves open.
  if (auto r = write_all(db, instance_id, events); !r) return std::unexpected(database(r.error()));
  return events.size();
}

std::expected<std::vector<CalendarEventDto>, CalendarStoreError> list_events(const sqlite::Database& db,
                                                                             std::string_view instance_id) {
  // Events with the same start have no promised order between them, since start_utc is the sole
  // sort key.
  auto st = db.prepare(std::string("SELECT ")
                           .append(base_columns)
                           .append(" FROM calendar_events WHERE instance_id = ?1 ORDER BY start_utc"));
  if (!st) return std::unexpected(database(st.error()));
  if (auto b = st->bind(1, instance_id); !b) return std::unexpected(database(b.error()));
  std::vector<CalendarEventDto> out;
  while (true) {
    // A step has three outcomes: an error, false when the rows are used up, or true with a row
    // ready for event_row.
    auto row = st->step();
    if (!row) return std::unexpected(database(row.error()));
    if (!*row) break;
    out.push_back(event_row(*st));
  }
  return out;
}

std::expected<std::optional<CalendarEventDetail>, CalendarStoreError> get_event_detail(
    const sqlite::Database& db, std::string_view event_id) {
  auto st = db.prepare(std::string("SELECT ")
                           .append(base_columns)
                           .append(", ")
                           .append(later_columns)
                           .append(" FROM calendar_events WHERE id = ?1"));
  if (!st) return std::unexpected(database(st.error()));
  if (auto b = st->bind(1, event_id); !b) return std::unexpected(database(b.error()));
  auto row = st->step();
  if (!row) return std::unexpected(database(row.error()));
  // An unknown id is a successful result holding nothing, which keeps it apart from a database
  // error.
  if (!*row) return std::optional<CalendarEventDetail>();

  CalendarEventDetail d;
  d.event = event_row(*st);
  // Indexes go on from the twelve base columns: 12 is source_ordinal and 22 is sequence_no, in the
  // order of later_columns. They are read as nullable because rows stored before these columns
  // existed have no values in them.
  d.source_ordinal = st->column<std::optional<std::int64_t>>(12);
  d.url = st->column<std::optional<std::string>>(13);
  d.organizer_value = st->column<std::optional<std::string>>(14);
  d.organizer_cn = st->column<std::optional<std::string>>(15);
  d.status = st->column<std::optional<std::string>>(16);
  // Damaged JSON in this column or in attachments gives an empty list, so it does not stop the
  // rest of the event from loading.
  d.categories = decode_categories(st->column<std::optional<std::string>>(17));
  d.rrule_text = st->column<std::optional<std::string>>(18);
  d.attachments = decode_attachments(st->column<std::optional<std::string>>(19));
  d.dtstamp_utc = st->column<std::optional<std::int64_t>>(20);
  d.last_modified_utc = st->column<std::optional<std::int64_t>>(21);
  d.sequence = st->column<std::optional<std::int64_t>>(22);
  // The single row has been copied into `d`, and no second step is made, so the reset ends this
  // read before list_attendees runs its own query on the same connection.
  st->reset();

  auto attendees = list_attendees(db, event_id);
  // Already a CalendarStoreError, so it is passed on without going through database() again.
  if (!attendees) return std::unexpected(attendees.error());
  d.attendees = std::move(*attendees);
  return d;
}

// The event itself is not looked up, so an unknown id gives an empty list just as an event without
// attendees does.
std::expected<std::vector<CalendarAttendee>, CalendarStoreError> list_attendees(const sqlite::Database& db,
                                                                                std::string_view event_id) {
  auto st = db.prepare(
      "SELECT id, event_id, ordinal, value, cn, role, partstat, rsvp FROM calendar_event_attendees "
      "WHERE event_id = ?1 ORDER BY ordinal");
  if (!st) return std::unexpected(database(st.error()));
  if (auto b = st->bind(1, event_id); !b) return std::unexpected(database(b.error()));
  std::vector<CalendarAttendee> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(database(row.error()));
    if (!*row) break;
    CalendarAttendee a;
    a.id = st->column<std::string>(0);
    a.event_id = st->column<std::string>(1);
    a.ordinal = st->column<std::int64_t>(2);
    a.value = st->column<std::string>(3);
    a.cn = st->column<std::optional<std::string>>(4);
    a.role = st->column<std::optional<std::string>>(5);
    a.partstat = st->column<std::optional<std::string>>(6);
    a.rsvp = st->column<std::int64_t>(7) != 0;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace calendar_store

}  // namespace quillstow
