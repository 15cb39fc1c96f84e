/*
 * Serves the tag commands by pairing each name with a tag_dispatch function and the codecs around
 * it. The entries go through on_worker with the same two inputs, the notebook handle and the
 * decoded request, so a body must accept both; list_all_tags gets a small adapter because its
 * function is called with the handle alone. Nothing is stored here apart from the constant table
 * that tag_tasks lends out.
 */
#include "commands/tag_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/tag_dispatch.hpp"
#include "protocol/tag_reply.hpp"
#include "protocol/tag_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// The request parameter has no name because nothing in it is read, yet it must stay: Takes lists
// req, so the body is called with two arguments. Having no captures, the lambda can be constexpr
// and so serve as a template argument.
constexpr auto list_all_tags_body = [](NotebookHandle& handle, const dto::ListAllTagsRequest&) {
  return tag_dispatch::list_all_tags(handle);
};

// A nullptr in the last place, as for delete_tag and create_tag_alias, stands where the other
// entries name a reply writer.
constexpr std::array<Command, 11> tag_task_table{{
    {"list_all_tags", on_worker<Takes<Arg::handle, Arg::req>, dto::list_all_tags_request_codec,
                                list_all_tags_body, dto::tag_with_count_list_reply>},
    {"create_or_get_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::create_or_get_tag_request_codec,
                                    tag_dispatch::create_or_get_tag, dto::tag_reply>},
    {"rename_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::rename_tag_request_codec,
                             tag_dispatch::rename_tag, dto::tag_reply>},
    {"delete_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::delete_tag_request_codec,
                             tag_dispatch::delete_tag, nullptr>},
    {"merge_tags", on_worker<Takes<Arg::handle, Arg::req>, dto::merge_tags_request_codec,
                             tag_dispatch::merge_tags, dto::merge_tags_reply>},
    {"apply_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::apply_tag_request_codec,
                            tag_dispatch::apply_tag, dto::newly_applied_reply>},
    {"remove_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::remove_tag_request_codec,
                             tag_dispatch::remove_tag, dto::removed_reply>},
    {"list_tags_for_item", on_worker<Takes<Arg::handle, Arg::req>, dto::list_tags_for_item_request_codec,
                                     tag_dispatch::list_tags_for_item, dto::tag_list_reply>},
    {"create_tag_alias", on_worker<Takes<Arg::handle, Arg::req>, dto::create_tag_alias_request_codec,
                                   tag_dispatch::create_tag_alias, nullptr>},
    {"delete_tag_alias", on_worker<Takes<Arg::handle, Arg::req>, dto::delete_tag_alias_request_codec,
                                   tag_dispatch::delete_tag_alias, dto::removed_reply>},
    {"list_tag_aliases", on_worker<Takes<Arg::handle, Arg::req>, dto::list_tag_aliases_request_codec,
                                   tag_dispatch::list_tag_aliases, dto::tag_alias_list_reply>},
}};

}  // namespace

std::span<const Command> tag_tasks() { return tag_task_table; }

}  // namespace quillstow::commands
