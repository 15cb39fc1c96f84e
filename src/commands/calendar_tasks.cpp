#include "commands/calendar_tasks.hpp"

#include <array>

#include "commands/picked_file.hpp"
#include "commands/worker_task.hpp"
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
void pick_ics(shell::Application& app, Request request) {
  auto args = take_import_arguments(app, request, dto::decode_pick_ics_request);
  if (!args) return;
  auto& [handle, drops, req] = *args;
  serve_picked_file(
      app, *drops, calendar_picker, request.reply,
      [&](std::string path) {
        return calendar_dispatch::add_ics(*handle, *drops, placed_file(std::move(path), req));
      },
      write_ics_import);
}

void add_ics(shell::Application& app, Request request) {
  auto args = take_import_arguments(app, request, dto::decode_add_ics_request);
  if (!args) return;
  auto& [handle, drops, req] = *args;
  auto imported = calendar_dispatch::add_ics(*handle, *drops, req);
  if (!imported) return request.reply.fail(imported.error());
  request.reply.ok(dto::encode_reply([&](json::Writer& out) { write_ics_import(out, *imported); }));
}

void list_calendar_events(shell::Application& app, Request request) {
  serve_on_worker(
      app, std::move(request), dto::decode_list_calendar_events_request,
      [](NotebookHandle& handle, const dto::ListCalendarEventsRequest& req) {
        return calendar_dispatch::list_calendar_events(handle, req.instance_id);
      },
      [](json::Writer& out, const std::vector<CalendarEventDto>& events) {
        dto::serialize_list(out, std::span<const CalendarEventDto>(events), write_event);
      });
}

void get_calendar_event_detail(shell::Application& app, Request request) {
  serve_on_worker(
      app, std::move(request), dto::decode_get_calendar_event_detail_request,
      [](NotebookHandle& handle, const dto::GetCalendarEventDetailRequest& req) {
        return calendar_dispatch::get_calendar_event_detail(handle, req.event_id);
      },
      write_event_detail);
}

constexpr std::array<WiredTask, 4> tasks{{
    {"pick_ics", pick_ics},
    {"add_ics", add_ics},
    {"list_calendar_events", list_calendar_events},
    {"get_calendar_event_detail", get_calendar_event_detail},
}};

}  // namespace

std::span<const WiredTask> calendar_tasks() { return tasks; }

}  // namespace quillstow::commands
