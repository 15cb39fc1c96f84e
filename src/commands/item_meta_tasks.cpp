#include "commands/item_meta_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/tag_dispatch.hpp"
#include "protocol/tag_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// `ItemMetaDto`: the row without its folded value; a number that is none or not finite is null.
void write_meta_row(json::Writer& out, const MetaRow& row) {
  dto::begin_struct(out);
  dto::serialize_str_field(out, "key", row.key);
  dto::serialize_opt_str_field(out, "value_text", row.value_text);
  dto::serialize_opt_f64_field(out, "value_num", row.value_num);
  dto::serialize_opt_f64_field(out, "value_num2", row.value_num2);
  dto::serialize_str_field(out, "source", row.source);
  dto::end_struct(out);
}

constexpr auto get_item_meta_reply = [](json::Writer& out, const std::vector<MetaRow>& rows) {
  dto::serialize_list(out, std::span<const MetaRow>(rows), write_meta_row);
};

// `RemoveItemMetaReply`: the number of rows removed.
constexpr auto remove_item_meta_reply = [](json::Writer& out, std::uint64_t removed) {
  dto::begin_struct(out);
  dto::serialize_u64_field(out, "removed", removed);
  dto::end_struct(out);
};

constexpr std::array<Command, 2> tasks{{
    {"get_item_meta", on_worker<Takes<Arg::handle, Arg::req>, dto::get_item_meta_request_codec,
                                tag_dispatch::get_item_meta, get_item_meta_reply>},
    {"remove_item_meta", on_worker<Takes<Arg::handle, Arg::req>, dto::remove_item_meta_request_codec,
                                   tag_dispatch::remove_item_meta, remove_item_meta_reply>},
}};

}  // namespace

std::span<const Command> item_meta_tasks() { return tasks; }

}  // namespace quillstow::commands
