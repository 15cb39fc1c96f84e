/*
 * Writes the replies about imported datasets, calendars and form answers as JSON. The calendar
 * part is the least direct: a listed event and a detailed event share one table of rows, made by
 * event_shape, and the event_of overloads let those rows reach the event whether the record is one
 * or holds one. The detail is therefore written flat, its event's members beside its own, not
 * nested under `event`. Import replies embed the instance shape of the canvas replies, and the
 * list and picker variants wrap the single shapes.
 */
#include "protocol/content_reply.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/containers.hpp"
#include "json/shape.hpp"
#include "protocol/canvas_reply.hpp"
#include "protocol/reply.hpp"

namespace quillstow::command_dto {

namespace {

// Reached only through attachment_list_shape(), which the event detail uses in turn, so a row
// added here shows up in both.
const json::Codec<AttachmentMeta>& attachment_shape() {
  static const json::Shape<AttachmentMeta> shape("AttachmentMeta",
                                                 {
                                                     json::member("filename", &AttachmentMeta::filename),
                                                     json::member("fmttype", &AttachmentMeta::fmttype),
                                                     json::member("uri", &AttachmentMeta::uri),
                                                 });
  return shape;
}

const json::Codec<CalendarAttendee>& attendee_shape() {
  static const json::Shape<CalendarAttendee> shape("CalendarAttendee",
                                                   {
                                                       json::member("value", &CalendarAttendee::value),
                                                       json::member("cn", &CalendarAttendee::cn),
                                                       json::member("role", &CalendarAttendee::role),
                                                       json::member("partstat", &CalendarAttendee::partstat),
                                                       json::member("rsvp", &CalendarAttendee::rsvp),
                                                   });
  return shape;
}

// The event itself, for a record that is the event or holds it as `event`.
const CalendarEventDto& event_of(const CalendarEventDto& event) { return event; }
// The overload is picked at compile time from the record type; a further record that holds an
// event needs its own overload here before event_shape can serve it.
const CalendarEventDto& event_of(const CalendarEventDetail& detail) { return detail.event; }

// A member of the event, written from a record that is or holds one.
template <class Rec, class M>
class EventMember final : public json::OutField<Rec> {
 public:
  // The names passed in are string literals, so the view stays valid for the whole run.
  EventMember(std::string_view name, M CalendarEventDto::*member)
      : json::OutField<Rec>(name), member_(member) {}
  // Two steps lead to the value: event_of finds the event, then the member pointer picks the
  // field. For a detail record, the row `uid` writes detail.event.uid; for a plain event it writes
  // event.uid.
  void write(json::Writer& out, const Rec& rec) const override { codec().write(out, event_of(rec).*member_); }
  void typescript(std::string& out) const override {
    // Reached through `this` because the base depends on a template parameter, where an
    // unqualified name() would not be looked up. Only the name, a colon and the type are appended;
    // no separator follows.
    out += this->name();
    out += ": ";
    codec().typescript(out);
  }

 private:
  // Chosen from the field's type alone, so a shared event row cannot be given a special codec the
  // way json::member can.
  static const json::Codec<M>& codec() { return json::codec_of<M>(); }
  // Points into CalendarEventDto and not into Rec: a C++ member pointer cannot name a field of a
  // nested member, which is why the detail's event fields need this class instead of json::member.
  M CalendarEventDto::*member_;
};

// M is deduced from the member pointer, but Rec appears only in the result, so callers must spell
// it out, as in event_member<Rec>("uid", &E::uid).
template <class Rec, class M>
json::OutRow<Rec> event_member(std::string_view name, M CalendarEventDto::*member) {
  return std::make_shared<EventMember<Rec, M>>(name, member);
}

// The members an event's listing and its detail share, in the reply's order, then `own`. A shape
// records its own address when made; returned as a prvalue it is made in the caller's static.
template <class Rec, class... Own>
json::Shape<Rec> event_shape(std::string_view name, Own... own) {
  using E = CalendarEventDto;
  // The plain listing passes no extra rows, so the pack expands to nothing and 12 rows remain; the
  // detail adds 12 of its own and gets 24. Keep this a direct return: a named local could be made
  // at another address and then moved.
  return json::Shape<Rec>(name, {
                                    event_member<Rec>("id", &E::id),
                                    event_member<Rec>("instance_id", &E::instance_id),
                                    event_member<Rec>("uid", &E::uid),
                                    event_member<Rec>("summary", &E::summary),
                                    event_member<Rec>("location", &E::location),
                                    event_member<Rec>("description", &E::description),
                                    event_member<Rec>("start_utc", &E::start_utc),
                                    event_member<Rec>("end_utc", &E::end_utc),
                                    event_member<Rec>("all_day", &E::all_day),
                                    event_member<Rec>("tzid", &E::tzid),
                                    event_member<Rec>("created_at", &E::created_at),
                                    event_member<Rec>("updated_at", &E::updated_at),
                                    std::move(own)...,
                                });
}

const json::Codec<CalendarEventDto>& calendar_event_shape() {
  static const json::Shape<CalendarEventDto> shape = event_shape<CalendarEventDto>("CalendarEventDto");
  return shape;
}

}  // namespace

// The instance is written with instance_shape(), so it matches the one in the canvas replies, and
// a member added there appears here as well. The counts and truncation members are copied from the
// reply as filled in, not worked out here.
const json::Codec<DatasetImportReply>& dataset_import_shape() {
  using R = DatasetImportReply;
  static const json::Shape<R> shape("DatasetImportReply",
                                    {
                                        json::member("instance", &R::instance, instance_shape()),
                                        json::member("row_count", &R::row_count),
                                        json::member("column_count", &R::column_count),
                                        json::member("rows_truncated", &R::rows_truncated),
                                        json::member("columns_truncated", &R::columns_truncated),
                                        json::member("cells_truncated", &R::cells_truncated),
                                    });
  return shape;
}

const json::Codec<std::optional<DatasetImportReply>>& picked_dataset_shape() {
  static const json::OptionalCodec<DatasetImportReply> picked(dataset_import_shape());
  return picked;
}

// Carries the skipped count beside the event count, so a calendar that was read only in part can
// be told from one read whole.
const json::Codec<IcsImportReply>& ics_import_shape() {
  using R = IcsImportReply;
  static const json::Shape<R> shape("IcsImportReply",
                                    {
                                        json::member("instance", &R::instance, instance_shape()),
                                        json::member("event_count", &R::event_count),
                                        json::member("skipped_count", &R::skipped_count),
                                    });
  return shape;
}

// An empty optional is a different answer from an import with an event_count of 0: the first has
// no reply at all, the second still has an instance.
const json::Codec<std::optional<IcsImportReply>>& picked_ics_shape() {
  static const json::OptionalCodec<IcsImportReply> picked(ics_import_shape());
  return picked;
}

// Uses the listing shape, so entries lack the detail's own members, such as attendees and the
// recurrence text.
const json::Codec<std::vector<CalendarEventDto>>& calendar_event_list_shape() {
  static const json::ListCodec<CalendarEventDto> list(calendar_event_shape());
  return list;
}

const json::Codec<std::vector<AttachmentMeta>>& attachment_list_shape() {
  static const json::ListCodec<AttachmentMeta> list(attachment_shape());
  return list;
}

const json::Codec<std::vector<CalendarAttendee>>& attendee_list_shape() {
  static const json::ListCodec<CalendarAttendee> list(attendee_shape());
  return list;
}

// Writes the shared event rows first and the detail's own rows after them. An empty optional
// stands for no event, so callers must handle that before reading any member.
const json::Codec<std::optional<CalendarEventDetail>>& calendar_event_detail_shape() {
  using D = CalendarEventDetail;
  // event_shape's result initialises the static directly, so the shape is built in its final
  // place; `attachments` and `attendees` name their list codecs, which are built on the way.
  static const json::Shape<D> shape = event_shape<D>(
      "CalendarEventDetailDto", json::member("source_ordinal", &D::source_ordinal),
      json::member("url", &D::url), json::member("organizer_value", &D::organizer_value),
      json::member("organizer_cn", &D::organizer_cn), json::member("status", &D::status),
      json::member("categories", &D::categories), json::member("rrule_text", &D::rrule_text),
      json::member("attachments", &D::attachments, attachment_list_shape()),
      json::member("attendees", &D::attendees, attendee_list_shape()),
      json::member("dtstamp_utc", &D::dtstamp_utc), json::member("last_modified_utc", &D::last_modified_utc),
      json::member("sequence", &D::sequence));
  // Declared after the shape it wraps, so it is destroyed first and never refers to a dead shape.
  static const json::OptionalCodec<D> found(shape);
  return found;
}

// All three members come straight from the reply, so whoever fills it must set `max_bytes`;
// nothing here derives it from the text or cuts the text to fit.
const json::Codec<FormAnswersReadReply>& form_answers_read_shape() {
  static const json::Shape<FormAnswersReadReply> shape(
      "", {
              json::member("path", &FormAnswersReadReply::path),
              json::member("text", &FormAnswersReadReply::text),
              json::member("max_bytes", &FormAnswersReadReply::max_bytes),
          });
  return shape;
}

// Answers with the path and `bytes` but not the text, so a caller that wants the stored content
// back needs the read reply.
const json::Codec<FormAnswersWriteReply>& form_answers_write_shape() {
  static const json::Shape<FormAnswersWriteReply> shape(
      "", {
              json::member("path", &FormAnswersWriteReply::path),
              json::member("bytes", &FormAnswersWriteReply::bytes),
          });
  return shape;
}

}  // namespace quillstow::command_dto
