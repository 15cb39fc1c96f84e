// The events of calendar instances in the notebook database: writing one import's events with
// their attendees in one transaction, listing an instance's events by start, and one event in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "canvas/calendar_parse.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

// One event as an instance's listing shows it.
struct CalendarEventDto {
  std::string id;
  std::string instance_id;
  std::optional<std::string> uid;
  std::string summary;
  std::string location;
  std::string description;
  std::int64_t start_utc = 0;
  std::int64_t end_utc = 0;
  bool all_day = false;
  std::optional<std::string> tzid;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const CalendarEventDto&, const CalendarEventDto&) = default;
};

struct CalendarAttendee {
  std::string id;
  std::string event_id;
  std::int64_t ordinal = 0;
  std::string value;
  std::optional<std::string> cn;
  std::optional<std::string> role;
  std::optional<std::string> partstat;
  bool rsvp = false;

  friend bool operator==(const CalendarAttendee&, const CalendarAttendee&) = default;
};

// One event with everything stored for it. Events stored before the later columns existed show
// absent values and empty lists.
struct CalendarEventDetail {
  CalendarEventDto event;
  std::optional<std::int64_t> source_ordinal;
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
  std::vector<CalendarAttendee> attendees;

  friend bool operator==(const CalendarEventDetail&, const CalendarEventDetail&) = default;
};

class CalendarStoreError {
 public:
  // A database failure, with the database's own message.
  struct Database {
    std::string text;
    friend bool operator==(const Database&, const Database&) = default;
  };
  // An event breaks a rule of the store.
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct TooManyEvents {
    std::size_t count;
    std::size_t max;
    friend bool operator==(const TooManyEvents&, const TooManyEvents&) = default;
  };
  using Variant = std::variant<Database, Invalid, TooManyEvents>;

  CalendarStoreError(Database v) : v_(std::move(v)) {}
  CalendarStoreError(Invalid v) : v_(std::move(v)) {}
  CalendarStoreError(TooManyEvents v) : v_(v) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  // The variant's name ("TooManyEvents").
  std::string_view name() const;
  // The display text: the database's message, the broken rule, or the count and the limit.
  std::string message() const;

  friend bool operator==(const CalendarStoreError&, const CalendarStoreError&) = default;

 private:
  Variant v_;
};

namespace calendar_store {

// Checks every event against the store's limits and writes them all, with their attendees, in one
// transaction on the locked connection `db`, each event and attendee under a new version-7 id.
// Only inserts: events already stored for the instance stay. Returns the number written. Too many
// events or a broken rule is reported before anything is begun; a database failure rolls the
// whole call back.
std::expected<std::size_t, CalendarStoreError> replace_events(const sqlite::Database& db,
                                                              std::string_view instance_id,
                                                              const std::vector<ParsedEvent>& events);

// The events of an instance ordered by start (empty when it has none).
std::expected<std::vector<CalendarEventDto>, CalendarStoreError> list_events(const sqlite::Database& db,
                                                                             std::string_view instance_id);

// One event with its later columns and attendees; nothing when no event has that id.
std::expected<std::optional<CalendarEventDetail>, CalendarStoreError> get_event_detail(
    const sqlite::Database& db, std::string_view event_id);

// The attendees of an event in their order.
std::expected<std::vector<CalendarAttendee>, CalendarStoreError> list_attendees(const sqlite::Database& db,
                                                                                std::string_view event_id);

// The stored forms of the two list columns: compact JSON arrays, NULL (nothing) for an empty
// list. Attachment objects carry "filename", "fmttype" and "uri" in that order, null when absent.
std::optional<std::string> encode_categories(const std::vector<std::string>& categories);
std::optional<std::string> encode_attachments(const std::vector<AttachmentMeta>& attachments);

// The lists back from those columns; NULL or any text that is not an array of the expected
// elements gives an empty list. Never fails.
std::vector<std::string> decode_categories(const std::optional<std::string>& text);
std::vector<AttachmentMeta> decode_attachments(const std::optional<std::string>& text);

}  // namespace calendar_store

}  // namespace quillstow
