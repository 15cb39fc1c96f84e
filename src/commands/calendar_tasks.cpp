#include "commands/calendar_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "commands/picked_file.hpp"
#include "dispatch/calendar_dispatch.hpp"
#include "protocol/content_reply.hpp"
#include "protocol/form_calendar_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

const FilePicker calendar_picker{{"Calendar", {"ics"}}, calendar_dispatch::stream, "calendar"};

void write_ics_import(json::Writer& out, const calendar_dispatch::IcsImportReply& reply) {
  dto::serialize_ics_import(out, {reply.instance, reply.event_count, reply.skipped_count});
}

// The members an event's listing and its detail share, in the reply's order.
void write_event_members(json::Writer& out, const CalendarEventDto& event) {
  dto::serialize_str_field(out, "id", event.id);
  dto::serialize_str_field(out, "instance_id", event.instance_id);
  dto::serialize_opt_str_field(out, "uid", event.uid);
  dto::serialize_str_field(out, "summary", event.summary);
  dto::serialize_str_field(out, "location", event.location);
  dto::serialize_str_field(out, "description", event.description);
  dto::serialize_i64_field(out, "start_utc", event.start_utc);
  dto::serialize_i64_field(out, "end_utc", event.end_utc);
  dto::serialize_bool_field(out, "all_day", event.all_day);
  dto::serialize_opt_str_field(out, "tzid", event.tzid);
  dto::serialize_i64_field(out, "created_at", event.created_at);
  dto::serialize_i64_field(out, "updated_at", event.updated_at);
}

void write_event(json::Writer& out, const CalendarEventDto& event) {
  dto::begin_struct(out);
  write_event_members(out, event);
  dto::end_struct(out);
}

// `CalendarEventDetailDto`, or null for an unknown event.
void write_event_detail(json::Writer& out, const std::optional<CalendarEventDetail>& found) {
  if (!found) return out.null();
  const CalendarEventDetail& d = *found;
  dto::begin_struct(out);
  write_event_members(out, d.event);
  dto::serialize_opt_i64_field(out, "source_ordinal", d.source_ordinal);
  dto::serialize_opt_str_field(out, "url", d.url);
  dto::serialize_opt_str_field(out, "organizer_value", d.organizer_value);
  dto::serialize_opt_str_field(out, "organizer_cn", d.organizer_cn);
  dto::serialize_opt_str_field(out, "status", d.status);
  dto::serialize_str_list_field(out, "categories", d.categories);
  dto::serialize_opt_str_field(out, "rrule_text", d.rrule_text);
  dto::serialize_attachments(out, d.attachments);
  dto::serialize_attendees(out, d.attendees);
  dto::serialize_opt_i64_field(out, "dtstamp_utc", d.dtstamp_utc);
  dto::serialize_opt_i64_field(out, "last_modified_utc", d.last_modified_utc);
  dto::serialize_opt_i64_field(out, "sequence", d.sequence);
  dto::end_struct(out);
}

// Nothing is shown before `req` has been decoded; the dialog holds no lock while it is open.
void pick_ics(Request& request, shell::Application& app, NotebookHandle& handle, DropEventAllowList& drops,
              const dto::PickIcsRequest& req) {
  serve_picked_file(
      app, drops, calendar_picker, request.reply,
      [&](std::string path) {
        return calendar_dispatch::add_ics(handle, drops, placed_file(std::move(path), req));
      },
      write_ics_import);
}

constexpr auto list_calendar_events_body = [](NotebookHandle& handle,
                                              const dto::ListCalendarEventsRequest& req) {
  return calendar_dispatch::list_calendar_events(handle, req.instance_id);
};

constexpr auto list_calendar_events_reply = [](json::Writer& out,
                                               const std::vector<CalendarEventDto>& events) {
  dto::serialize_list(out, std::span<const CalendarEventDto>(events), write_event);
};

constexpr auto get_calendar_event_detail_body = [](NotebookHandle& handle,
                                                   const dto::GetCalendarEventDetailRequest& req) {
  return calendar_dispatch::get_calendar_event_detail(handle, req.event_id);
};

constexpr std::array<Command, 4> tasks{{
    {"pick_ics", on_worker<Takes<Arg::app, Arg::handle, Arg::drop_list, Arg::req>,
                           dto::pick_ics_request_codec, pick_ics, replies_itself>},
    {"add_ics", on_worker<Takes<Arg::handle, Arg::drop_list, Arg::req>, dto::add_ics_request_codec,
                          calendar_dispatch::add_ics, write_ics_import>},
    {"list_calendar_events", on_worker<Takes<Arg::handle, Arg::req>, dto::list_calendar_events_request_codec,
                                       list_calendar_events_body, list_calendar_events_reply>},
    {"get_calendar_event_detail",
     on_worker<Takes<Arg::handle, Arg::req>, dto::get_calendar_event_detail_request_codec,
               get_calendar_event_detail_body, write_event_detail>},
}};

}  // namespace

std::span<const Command> calendar_tasks() { return tasks; }

}  // namespace quillstow::commands
