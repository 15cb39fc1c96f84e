/*
 * Binds the page's instance and group commands straight to the dispatch functions, with no adapter
 * between. Each row takes the notebook handle and then req, so an unmanaged notebook is reported
 * before a malformed request. The body runs on the task's worker thread, and its value is written
 * by the shape named last in the row.
 */
#include "commands/canvas_tasks.hpp"

#include <array>

#include "dispatch/group_dispatch.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "protocol/canvas_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

namespace inst = instance_dispatch;
namespace grp = group_dispatch;

// A row without a shape, such as delete_instance, falls back to json_text: its body must return
// either no value, answered as null, or finished JSON text. Creating, updating, archiving and
// retrieving share instance_shape, so a change to it reaches all four replies.
constexpr std::array<Command, 12> canvas_task_table{{
    {"list_instances", on_worker<Takes<Arg::handle, Arg::req>, dto::list_instances_request_codec,
                                 inst::list_instances, dto::instance_list_shape>},
    {"create_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::create_instance_request_codec,
                                  inst::create_instance, dto::instance_shape>},
    {"update_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::update_instance_request_codec,
                                  inst::update_instance, dto::instance_shape>},
    {"delete_instance",
     on_worker<Takes<Arg::handle, Arg::req>, dto::delete_instance_request_codec, inst::delete_instance>},
    {"resolve_canvas", on_worker<Takes<Arg::handle, Arg::req>, dto::resolve_canvas_request_codec,
                                 inst::resolve_canvas, dto::resolved_canvas_shape>},
    {"archive_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::archive_instance_request_codec,
                                   inst::archive_instance, dto::instance_shape>},
    {"retrieve_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::retrieve_instance_request_codec,
                                    inst::retrieve_instance, dto::instance_shape>},
    {"create_group", on_worker<Takes<Arg::handle, Arg::req>, dto::create_group_request_codec,
                               grp::create_group, dto::group_shape>},
    {"group_instances",
     on_worker<Takes<Arg::handle, Arg::req>, dto::group_membership_request_codec, grp::group_instances>},
    {"ungroup_instances",
     on_worker<Takes<Arg::handle, Arg::req>, dto::ungroup_instances_request_codec, grp::ungroup_instances>},
    {"delete_group", on_worker<Takes<Arg::handle, Arg::req>, dto::delete_group_request_codec,
                               grp::delete_group, dto::group_delete_shape>},
    {"list_groups_by_page", on_worker<Takes<Arg::handle, Arg::req>, dto::list_groups_request_codec,
                                      grp::list_groups_by_page, dto::group_list_shape>},
}};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Command> canvas_tasks() { return canvas_task_table; }

}  // namespace quillstow::commands
