#include "commands/template_tasks.hpp"

#include <array>

#include "commands/notebook_task.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "dispatch/template_dispatch.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

void copy_page_canvases(shell::Application& app, Request request) {
  run_notebook_task(app, request, command_dto::decode_copy_page_canvases_request,
                    [](NotebookHandle& h, const command_dto::CopyPageCanvasesRequest& r) {
                      return task_result(
                          template_dispatch::copy_page_canvases(h, r),
                          [](std::uint32_t count) { return TaskResult(std::to_string(count)); });
                    });
}

constexpr std::array<WiredTask, 4> tasks{{
    {"make_template", node_task<command_dto::MakeTemplateRequest, template_dispatch::make_template,
                                command_dto::decode_make_template_request>},
    {"new_from_template", node_task<command_dto::NewFromTemplateRequest, template_dispatch::new_from_template,
                                    command_dto::decode_new_from_template_request>},
    {"copy_page_canvases", copy_page_canvases},
    {"set_template_flag",
     node_task<command_dto::SetTemplateFlagRequest, hierarchy_dispatch::set_template_flag,
               command_dto::decode_set_template_flag_request>},
}};

}  // namespace

std::span<const WiredTask> template_tasks() { return tasks; }

}  // namespace quillstow::commands
