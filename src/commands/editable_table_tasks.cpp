/*
 * Binds four commands that make editable tables straight to dataset_dispatch, with no adapter
 * between: each row decodes its own request type, passes it on with the notebook handle and
 * answers in the same instance shape.
 */
#include "commands/editable_table_tasks.hpp"

#include <array>

#include "dispatch/dataset_dispatch.hpp"
#include "protocol/canvas_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;
namespace ds = dataset_dispatch;

// A row works without a wrapper only while the dispatcher's function accepts the handle and the
// decoded request as they are; otherwise it needs a body like set_item_meta's in the document
// commands.
constexpr std::array<Command, 4> editable_table_task_table{{
    {"create_editable_table",
     on_worker<Takes<Arg::handle, Arg::req>, dto::create_editable_table_request_codec,
               ds::create_editable_table, dto::instance_shape>},
    {"convert_to_editable", on_worker<Takes<Arg::handle, Arg::req>, dto::convert_to_editable_request_codec,
                                      ds::convert_to_editable, dto::instance_shape>},
    {"create_form_target", on_worker<Takes<Arg::handle, Arg::req>, dto::create_form_target_request_codec,
                                     ds::create_form_target, dto::instance_shape>},
    {"create_blank_form_target",
     on_worker<Takes<Arg::handle, Arg::req>, dto::create_blank_form_target_request_codec,
               ds::create_blank_form_target, dto::instance_shape>},
}};

}  // namespace

std::span<const Command> editable_table_tasks() { return editable_table_task_table; }

}  // namespace quillstow::commands
