/*
 * Connects four template commands to their bodies, three in template_dispatch and the flag setter
 * in hierarchy_dispatch. All of them take the notebook handle and a decoded request; the reply is
 * a node except for copy_page_canvases, which answers a plain u32 number.
 */
#include "commands/template_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "dispatch/template_dispatch.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;
using enum Arg;

// The three template_dispatch functions pass through taking with the request type spelled out, and
// that type has to agree with the codec named in the same entry.
constexpr std::array<Command, 4> template_task_table{{
    {"make_template",
     on_worker<Takes<handle, req>, dto::make_template_request_codec,
               taking<dto::MakeTemplateRequest>(template_dispatch::make_template), dto::node_reply>},
    {"new_from_template",
     on_worker<Takes<handle, req>, dto::new_from_template_request_codec,
               taking<dto::NewFromTemplateRequest>(template_dispatch::new_from_template), dto::node_reply>},
    {"copy_page_canvases",
     on_worker<Takes<handle, req>, dto::copy_page_canvases_request_codec,
               taking<dto::CopyPageCanvasesRequest>(template_dispatch::copy_page_canvases), json::u32>},
    {"set_template_flag", on_worker<Takes<handle, req>, dto::set_template_flag_request_codec,
                                    hierarchy_dispatch::set_template_flag, dto::node_reply>},
}};

}  // namespace

std::span<const Command> template_tasks() { return template_task_table; }

}  // namespace quillstow::commands
