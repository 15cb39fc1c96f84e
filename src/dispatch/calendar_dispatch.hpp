// The calendar bodies: importing a dropped or picked iCalendar file as a calendar canvas with its
// events, listing an instance's events, and one event in full.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/calendar_store.hpp"
#include "canvas/instances.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/content_reply.hpp"
#include "protocol/form_calendar_requests.hpp"

// An import answers its reply or the message alone, and every refusal after the frame records
// "calendar_rejected" with the reason word on "quillstow.calendar_mutation_failed"; the frame's
// refusals and a blob store that cannot be opened record nothing. The reads record nothing.
namespace quillstow::calendar_dispatch {

inline constexpr std::string_view stream = "quillstow.calendar_mutation";
inline constexpr std::string_view failed_stream = "quillstow.calendar_mutation_failed";
inline constexpr std::size_t max_settings_bytes = 65536;
// The head of a refused file's answer ("calendar rejected: not_a_calendar"), which the page looks for.
inline constexpr std::string_view calendar_rejected_text = "calendar rejected";
// Descriptions in a listing are cut to this many characters; the detail keeps them whole.
inline constexpr std::size_t listed_description_chars = 512;

// Records "calendar_rejected" with `reason`.
void emit_calendar_rejected(std::string_view reason);

// Checks the arguments, admits the path through the allow-list (before the notebook is locked),
// then `import_ics`.
std::expected<command_dto::IcsImportReply, std::string> add_ics(NotebookHandle& handle,
                                                                DropEventAllowList& drops,
                                                                const command_dto::AddIcsRequest& args);

// Reads, parses and stores the canonical `source`, creates the calendar instance on the page and
// stores its events; when the events cannot be stored the instance is deleted again. A read-only
// notebook is refused after the file was parsed and before anything is written.
std::expected<command_dto::IcsImportReply, std::string> import_ics(NotebookHandle& handle,
                                                                   const std::filesystem::path& source,
                                                                   const command_dto::AddIcsRequest& args);

// The instance's events by start, descriptions cut; an unknown instance has none.
std::expected<std::vector<CalendarEventDto>, std::string> list_calendar_events(NotebookHandle& handle,
                                                                               std::string_view instance_id);

// One event with everything stored for it; nothing for an unknown id.
std::expected<std::optional<CalendarEventDetail>, std::string> get_calendar_event_detail(
    NotebookHandle& handle, std::string_view event_id);

}  // namespace quillstow::calendar_dispatch
