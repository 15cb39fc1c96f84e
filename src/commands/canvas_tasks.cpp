#include "commands/canvas_tasks.hpp"

#include <array>

#include "dispatch/group_dispatch.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "protocol/canvas_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

std::string write_instances(const std::vector<InstanceDto>& instances) {
  return dto::encode_reply([&](json::Writer& out) { dto::serialize_instance_list(out, instances); });
}

std::string write_resolved(const instance_dispatch::ResolveCanvasReply& reply) {
  return dto::encode_reply([&](json::Writer& out) {
    dto::begin_struct(out);
    dto::serialize_opt_str_field(out, "page_id", reply.page_id);
    dto::end_struct(out);
  });
}

std::string write_group(const GroupDto& group) {
  return dto::encode_reply([&](json::Writer& out) { dto::serialize_group(out, group); });
}

std::string write_groups(const std::vector<GroupDto>& groups) {
  return dto::encode_reply([&](json::Writer& out) { dto::serialize_group_list(out, groups); });
}

std::string write_group_delete(const GroupDeleteOutcome& outcome) {
  return dto::encode_reply([&](json::Writer& out) {
    dto::begin_struct(out);
    dto::serialize_u64_field(out, "cascaded_child_groups", outcome.cascaded_child_groups);
    dto::serialize_u64_field(out, "ungrouped_instances", outcome.ungrouped_instances);
    dto::end_struct(out);
  });
}

namespace inst = instance_dispatch;
namespace grp = group_dispatch;

constexpr std::array<Command, 12> tasks{{
    {"list_instances", on_worker<Takes<Arg::handle, Arg::req>, dto::list_instances_request_codec,
                                 inst::list_instances, write_instances>},
    {"create_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::create_instance_request_codec,
                                  inst::create_instance, instance_reply_text>},
    {"update_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::update_instance_request_codec,
                                  inst::update_instance, instance_reply_text>},
    {"delete_instance",
     on_worker<Takes<Arg::handle, Arg::req>, dto::delete_instance_request_codec, inst::delete_instance>},
    {"resolve_canvas", on_worker<Takes<Arg::handle, Arg::req>, dto::resolve_canvas_request_codec,
                                 inst::resolve_canvas, write_resolved>},
    {"archive_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::archive_instance_request_codec,
                                   inst::archive_instance, instance_reply_text>},
    {"retrieve_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::retrieve_instance_request_codec,
                                    inst::retrieve_instance, instance_reply_text>},
    {"create_group", on_worker<Takes<Arg::handle, Arg::req>, dto::create_group_request_codec,
                               grp::create_group, write_group>},
    {"group_instances",
     on_worker<Takes<Arg::handle, Arg::req>, dto::group_membership_request_codec, grp::group_instances>},
    {"ungroup_instances",
     on_worker<Takes<Arg::handle, Arg::req>, dto::ungroup_instances_request_codec, grp::ungroup_instances>},
    {"delete_group", on_worker<Takes<Arg::handle, Arg::req>, dto::delete_group_request_codec,
                               grp::delete_group, write_group_delete>},
    {"list_groups_by_page", on_worker<Takes<Arg::handle, Arg::req>, dto::list_groups_request_codec,
                                      grp::list_groups_by_page, write_groups>},
}};

}  // namespace

std::span<const Command> canvas_tasks() { return tasks; }

std::string instance_reply_text(const InstanceDto& instance) {
  return command_dto::encode_reply(
      [&](json::Writer& out) { command_dto::serialize_instance(out, instance); });
}

}  // namespace quillstow::commands
