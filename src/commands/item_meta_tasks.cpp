/*
 * Binds the reading and the removal of item metadata directly to tag_dispatch, each with its own
 * request codec and reply encoder.
 */
#include "commands/item_meta_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/tag_dispatch.hpp"
#include "protocol/tag_reply.hpp"
#include "protocol/tag_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// The matching write, set_item_meta, has its row among the document commands, so a change to
// metadata handling touches both tables.
constexpr std::array<Command, 2> item_meta_task_table{{
    {"get_item_meta", on_worker<Takes<Arg::handle, Arg::req>, dto::get_item_meta_request_codec,
                                tag_dispatch::get_item_meta, dto::item_meta_list_reply>},
    {"remove_item_meta", on_worker<Takes<Arg::handle, Arg::req>, dto::remove_item_meta_request_codec,
                                   tag_dispatch::remove_item_meta, dto::remove_item_meta_reply>},
}};

}  // namespace

std::span<const Command> item_meta_tasks() { return item_meta_task_table; }

}  // namespace quillstow::commands
