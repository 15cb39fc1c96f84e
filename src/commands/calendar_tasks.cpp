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

// Nothing is shown before `req` has been decoded; the dialog holds no lock while it is open.
void pick_ics(Request& request, shell::Application& app, NotebookHandle& handle, DropEventAllowList& drops,
              const dto::PickIcsRequest& req) {
  serve_picked_file(
      app, drops, calendar_picker, request.reply,
      [&](std::string path) {
        return calendar_dispatch::add_ics(handle, drops, placed_file(std::move(path), req));
      },
      dto::ics_import_shape());
}

constexpr auto list_calendar_events_body = [](NotebookHandle& handle,
                                              const dto::ListCalendarEventsRequest& req) {
  return calendar_dispatch::list_calendar_events(handle, req.instance_id);
};

constexpr auto get_calendar_event_detail_body = [](NotebookHandle& handle,
                                                   const dto::GetCalendarEventDetailRequest& req) {
  return calendar_dispatch::get_calendar_event_detail(handle, req.event_id);
};

struct PickIcsSteps : Steps {
  static constexpr auto reply = &dto::picked_ics_shape;
};

constexpr std::array<Command, 4> tasks{{
    {"pick_ics", on_worker<Takes<Arg::app, Arg::handle, Arg::drop_list, Arg::req>,
                           dto::pick_ics_request_codec, pick_ics, replies_itself, PickIcsSteps>},
    {"add_ics", on_worker<Takes<Arg::handle, Arg::drop_list, Arg::req>, dto::add_ics_request_codec,
                          calendar_dispatch::add_ics, dto::ics_import_shape>},
    {"list_calendar_events", on_worker<Takes<Arg::handle, Arg::req>, dto::list_calendar_events_request_codec,
                                       list_calendar_events_body, dto::calendar_event_list_shape>},
    {"get_calendar_event_detail",
     on_worker<Takes<Arg::handle, Arg::req>, dto::get_calendar_event_detail_request_codec,
               get_calendar_event_detail_body, dto::calendar_event_detail_shape>},
}};

}  // namespace

std::span<const Command> calendar_tasks() { return tasks; }

}  // namespace quillstow::commands
