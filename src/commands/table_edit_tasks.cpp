/*
 * Maps each table command name to a function of dataset_dispatch. An entry hands on_worker the
 * inputs its body takes, the codec of its request and the body itself, so no table logic lives
 * here. list_dataset is the one entry that also names a reply shape.
 */
#include "commands/table_edit_tasks.hpp"

#include <array>

#include "dispatch/dataset_dispatch.hpp"
#include "protocol/table_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;
namespace ds = dataset_dispatch;

// The count is part of the type, so a ninth command needs the 8 raised as well or the table does
// not compile.
constexpr std::array<Command, 8> table_edit_task_table{{
    {"list_dataset", on_worker<Takes<Arg::handle, Arg::req>, dto::list_dataset_request_codec,
                               ds::list_dataset, dto::dataset_listing_shape>},
    {"add_column", on_worker<Takes<Arg::handle, Arg::req>, dto::add_column_request_codec, ds::add_column>},
    {"delete_column",
     on_worker<Takes<Arg::handle, Arg::req>, dto::delete_column_request_codec, ds::delete_column>},
    {"rename_column",
     on_worker<Takes<Arg::handle, Arg::req>, dto::rename_column_request_codec, ds::rename_column>},
    {"reorder_column",
     on_worker<Takes<Arg::handle, Arg::req>, dto::reorder_column_request_codec, ds::reorder_column>},
    {"insert_row", on_worker<Takes<Arg::handle, Arg::req>, dto::insert_row_request_codec, ds::insert_row>},
    {"delete_row", on_worker<Takes<Arg::handle, Arg::req>, dto::delete_row_request_codec, ds::delete_row>},
    {"update_cell", on_worker<Takes<Arg::handle, Arg::req>, dto::update_cell_request_codec, ds::update_cell>},
}};

}  // namespace

std::span<const Command> table_edit_tasks() { return table_edit_task_table; }

}  // namespace quillstow::commands
