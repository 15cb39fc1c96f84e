// The request records of the form answer file commands and of the calendar commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/placement_fields.hpp"

namespace quillstow::command_dto {

// A default-built record points at `Bundle`, because that is the first alternative of
// `FormFileDestination`; reordering the variant would change this.
struct ReadFormAnswersFileRequest {
  std::string page_id;
  std::string format;
  FormFileDestination destination;
  friend bool operator==(const ReadFormAnswersFileRequest&, const ReadFormAnswersFileRequest&) = default;
};

// Repeats the read request's members instead of deriving from it, so a change to how a file is
// addressed has to be made in both.
struct WriteFormAnswersFileRequest {
  std::string page_id;
  std::string format;
  std::string text;  // the whole file content
  FormFileDestination destination;
  friend bool operator==(const WriteFormAnswersFileRequest&, const WriteFormAnswersFileRequest&) = default;
};

using AddIcsRequest = FilePlacementRequest;  // `path`: an iCalendar file
using PickIcsRequest = PagePlacementRequest;

struct ListCalendarEventsRequest {
  std::string instance_id;
  friend bool operator==(const ListCalendarEventsRequest&, const ListCalendarEventsRequest&) = default;
};

// Carries no calendar instance id, so the event id alone must identify the event. An unknown id is
// answered with null.
struct GetCalendarEventDetailRequest {
  std::string event_id;
  friend bool operator==(const GetCalendarEventDetailRequest&,
                         const GetCalendarEventDetailRequest&) = default;
};

// The two ics requests are aliases, so the compiler sees just the shared placement types. Choose
// these codecs by function name; an overload or specialization on `AddIcsRequest` would apply to
// every use of `FilePlacementRequest`.
const json::RecordCodec<ReadFormAnswersFileRequest>& read_form_answers_file_request_codec();
const json::RecordCodec<WriteFormAnswersFileRequest>& write_form_answers_file_request_codec();
const json::RecordCodec<AddIcsRequest>& add_ics_request_codec();
const json::RecordCodec<PickIcsRequest>& pick_ics_request_codec();
const json::RecordCodec<ListCalendarEventsRequest>& list_calendar_events_request_codec();
const json::RecordCodec<GetCalendarEventDetailRequest>& get_calendar_event_detail_request_codec();

}  // namespace quillstow::command_dto
