#include "commands/table_import_tasks.hpp"

#include <array>

#include "commands/notebook_request_task.hpp"
#include "commands/picked_file.hpp"
#include "dispatch/dataset_dispatch.hpp"
#include "protocol/content_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

const FilePicker dataset_picker{{"Data table", {"csv", "json"}}, dataset_dispatch::stream, "table"};

std::string write_import(const dto::DatasetImportReply& reply) {
  return dto::encode_reply([&](json::Writer& out) { dto::serialize_dataset_import(out, reply); });
}

void add_dataset(shell::Application& app, Request request) {
  auto args = take_import_arguments(app, request, dto::decode_add_dataset_request);
  if (!args) return;
  auto& [handle, drops, req] = *args;
  answer(request.reply,
         task_result(dataset_dispatch::add_dataset(*handle, *drops, req),
                     [](const dto::DatasetImportReply& r) { return TaskResult(write_import(r)); }));
}

// The dialog holds no lock while it is open; the notebook is locked only by the import body.
void pick_dataset(shell::Application& app, Request request) {
  auto args = take_import_arguments(app, request, dto::decode_pick_dataset_request);
  if (!args) return;
  auto& [handle, drops, req] = *args;
  serve_picked_file(
      app, *drops, dataset_picker, request.reply,
      [&](std::string path) {
        return dataset_dispatch::add_dataset(*handle, *drops, placed_file(std::move(path), req));
      },
      dto::serialize_dataset_import);
}

constexpr std::array<WiredTask, 3> tasks{{
    {"add_dataset", add_dataset},
    {"pick_dataset", pick_dataset},
    {"paste_dataset",
     notebook_request_task<dto::decode_paste_dataset_request, dataset_dispatch::paste_dataset, write_import>},
}};

}  // namespace

std::span<const WiredTask> table_import_tasks() { return tasks; }

}  // namespace quillstow::commands
