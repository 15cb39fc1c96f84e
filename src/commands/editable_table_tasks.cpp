#include "commands/editable_table_tasks.hpp"

#include <array>

#include "commands/canvas_tasks.hpp"
#include "dispatch/dataset_dispatch.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;
namespace ds = dataset_dispatch;

constexpr std::array<Command, 4> tasks{{
    {"create_editable_table",
     on_worker<Takes<Arg::handle, Arg::req>, dto::decode_create_editable_table_request,
               ds::create_editable_table, instance_reply_text>},
    {"convert_to_editable", on_worker<Takes<Arg::handle, Arg::req>, dto::decode_convert_to_editable_request,
                                      ds::convert_to_editable, instance_reply_text>},
    {"create_form_target", on_worker<Takes<Arg::handle, Arg::req>, dto::decode_create_form_target_request,
                                     ds::create_form_target, instance_reply_text>},
    {"create_blank_form_target",
     on_worker<Takes<Arg::handle, Arg::req>, dto::decode_create_blank_form_target_request,
               ds::create_blank_form_target, instance_reply_text>},
}};

}  // namespace

std::span<const Command> editable_table_tasks() { return tasks; }

}  // namespace quillstow::commands
