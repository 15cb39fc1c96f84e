/*
 * Serves the calendar commands on the task's own worker thread. An import has two ways in, the
 * file dialog of pick_ics and a request sent straight to add_ics, and both end in
 * calendar_dispatch::add_ics with the notebook and the drop allow list. The two reading commands
 * only unwrap an id from their request before calling the dispatch layer.
 */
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
std::expected<std::optional<dto::IcsImportReply>, std::string> pick_ics(commands::Application& app,
                                                                        NotebookHandle& handle,
                                                                        DropEventAllowList& drops,
                                                                        const dto::PickIcsRequest& req) {
  // The callback captures handle, drops and req by reference, so it may run only before this
  // function returns; the frame keeps the taken values alive until then.
  return pick_and_import(
      app, drops, calendar_picker,
      [&](std::string path) {
        return calendar_dispatch::add_ics(handle, drops, placed_file(std::move(path), req));
      },
      new_instance_id);
}

// The dispatch function wants the bare id, while the frame passes the whole record. A lambda
// without captures can serve as the template argument a row needs.
constexpr auto list_calendar_events_body = [](NotebookHandle& handle,
                                              const dto::ListCalendarEventsRequest& req) {
  return calendar_dispatch::list_calendar_events(handle, req.instance_id);
};

// The event is looked up by its own id alone; no instance id is passed.
constexpr auto get_calendar_event_detail_body = [](NotebookHandle& handle,
                                                   const dto::GetCalendarEventDetailRequest& req) {
  return calendar_dispatch::get_calendar_event_detail(handle, req.event_id);
};

constexpr std::array<Command, 4> calendar_task_table{{
    {"pick_ics", on_worker<Takes<Arg::app, Arg::handle, Arg::drop_list, Arg::req>,
                           dto::pick_ics_request_codec, pick_ics, dto::picked_ics_shape>},
    {"add_ics", on_worker<Takes<Arg::handle, Arg::drop_list, Arg::req>, dto::add_ics_request_codec,
                          calendar_dispatch::add_ics, dto::ics_import_shape>},
    {"list_calendar_events", on_worker<Takes<Arg::handle, Arg::req>, dto::list_calendar_events_request_codec,
                                       list_calendar_events_body, dto::calendar_event_list_shape>},
    {"get_calendar_event_detail",
     on_worker<Takes<Arg::handle, Arg::req>, dto::get_calendar_event_detail_request_codec,
               get_calendar_event_detail_body, dto::calendar_event_detail_shape>},
}};

}  // namespace

std::span<const Command> calendar_tasks() { return calendar_task_table; }

}  // namespace quillstow::commands
