/*
 * Builds the codecs for the arguments of the form answer file and calendar commands. Commands that
 * put something on a page wrap their fields in `with_placement`; the others list their fields in
 * full. Each codec is a function-local static shared by its callers.
 */
#include "protocol/form_calendar_requests.hpp"

#include "protocol/placement_fields.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;
using json::required;

// `format` is plain text at this level, so an unknown format still decodes; `destination` is a
// tagged object such as `{"kind":"bundle"}`.
const RecordCodec<ReadFormAnswersFileRequest>& read_form_answers_file_request_codec() {
  static const RecordCodec<ReadFormAnswersFileRequest> c(
      "ReadFormAnswersFileRequest",
      {
          required("page_id", &ReadFormAnswersFileRequest::page_id, json::text()),
          required("format", &ReadFormAnswersFileRequest::format, json::text()),
          required("destination", &ReadFormAnswersFileRequest::destination, form_file_destination_codec()),
      });
  return c;
}

// Has the addressing fields of the read request plus `text`. Keep those in step with the read, so
// that a client names a file the same way in both calls.
const RecordCodec<WriteFormAnswersFileRequest>& write_form_answers_file_request_codec() {
  static const RecordCodec<WriteFormAnswersFileRequest> c(
      "WriteFormAnswersFileRequest",
      {
          required("page_id", &WriteFormAnswersFileRequest::page_id, json::text()),
          required("format", &WriteFormAnswersFileRequest::format, json::text()),
          required("text", &WriteFormAnswersFileRequest::text, json::text()),
          required("destination", &WriteFormAnswersFileRequest::destination, form_file_destination_codec()),
      });
  return c;
}

// `path` is a member of the aliased `FilePlacementRequest`; the record name is this command's own.
const RecordCodec<AddIcsRequest>& add_ics_request_codec() {
  static const RecordCodec<AddIcsRequest> c("AddIcsRequest",
                                            with_placement<AddIcsRequest>({
                                                required("path", &AddIcsRequest::path, json::text()),
                                            }));
  return c;
}

// Asks for placement only: the file comes from a dialog, so the request has no path to give.
const RecordCodec<PickIcsRequest>& pick_ics_request_codec() {
  static const RecordCodec<PickIcsRequest> c("PickIcsRequest", with_placement<PickIcsRequest>({}));
  return c;
}

const RecordCodec<ListCalendarEventsRequest>& list_calendar_events_request_codec() {
  static const RecordCodec<ListCalendarEventsRequest> c(
      "ListCalendarEventsRequest",
      {
          required("instance_id", &ListCalendarEventsRequest::instance_id, json::text()),
      });
  return c;
}

const RecordCodec<GetCalendarEventDetailRequest>& get_calendar_event_detail_request_codec() {
  static const RecordCodec<GetCalendarEventDetailRequest> c(
      "GetCalendarEventDetailRequest",
      {
          required("event_id", &GetCalendarEventDetailRequest::event_id, json::text()),
      });
  return c;
}

}  // namespace quillstow::command_dto
