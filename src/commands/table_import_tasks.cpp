/*
 * Ties three ways of importing a table to dataset_dispatch. A dropped file and pasted text go
 * there directly, while pick_dataset first gets a path through the dialog and then calls the same
 * add_dataset as the dropped file, so both file routes share one import body.
 */
#include "commands/table_import_tasks.hpp"

#include <array>

#include "commands/picked_file.hpp"
#include "dispatch/dataset_dispatch.hpp"
#include "protocol/content_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

const FilePicker dataset_picker{{"Data table", {"csv", "json"}}, dataset_dispatch::stream, "table"};

// The dialog holds no lock while it is open; the notebook is locked only by the import body.
std::expected<std::optional<dto::DatasetImportReply>, std::string> pick_dataset(
    commands::Application& app, NotebookHandle& handle, DropEventAllowList& drops,
    const dto::PickDatasetRequest& req) {
  return pick_and_import(
      app, drops, dataset_picker,
      [&](std::string path) {
        // This body captures handle, drops and req by reference, so it has to run before
        // pick_dataset returns.
        return dataset_dispatch::add_dataset(handle, drops, placed_file(std::move(path), req));
      },
      new_instance_id);
}

// The order inside Takes is the parameter order of the body: pick_dataset lists app, handle,
// drop_list, req.
constexpr std::array<Command, 3> table_import_task_table{{
    {"add_dataset", on_worker<Takes<Arg::handle, Arg::drop_list, Arg::req>, dto::add_dataset_request_codec,
                              dataset_dispatch::add_dataset, dto::dataset_import_shape>},
    {"pick_dataset", on_worker<Takes<Arg::app, Arg::handle, Arg::drop_list, Arg::req>,
                               dto::pick_dataset_request_codec, pick_dataset, dto::picked_dataset_shape>},
    {"paste_dataset", on_worker<Takes<Arg::handle, Arg::req>, dto::paste_dataset_request_codec,
                                dataset_dispatch::paste_dataset, dto::dataset_import_shape>},
}};

}  // namespace

std::span<const Command> table_import_tasks() { return table_import_task_table; }

}  // namespace quillstow::commands
