#include "commands/tag_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/tag_dispatch.hpp"
#include "protocol/content_reply.hpp"
#include "protocol/tag_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// A reply of one boolean member, `{"<name>":true}`.
template <const std::string_view& member>
void write_flag(json::Writer& out, bool value) {
  dto::begin_struct(out);
  dto::serialize_bool_field(out, member, value);
  dto::end_struct(out);
}

constexpr std::string_view newly_applied = "newly_applied";
constexpr std::string_view removed = "removed";

void write_tag_list(json::Writer& out, const std::vector<tags::TagDto>& tags) {
  dto::serialize_tag_list(out, tags);
}

void write_merge_counts(json::Writer& out, const tags::MergeCounts& counts) {
  dto::begin_struct(out);
  dto::serialize_u64_field(out, "applications_repointed", counts.applications_repointed);
  dto::serialize_u64_field(out, "duplicate_applications_dropped", counts.duplicate_applications_dropped);
  dto::serialize_u64_field(out, "aliases_repointed", counts.aliases_repointed);
  dto::serialize_u64_field(out, "redundant_aliases_dropped", counts.redundant_aliases_dropped);
  dto::end_struct(out);
}

void write_alias_list(json::Writer& out, const std::vector<tags::AliasDto>& aliases) {
  dto::serialize_list(out, std::span<const tags::AliasDto>(aliases),
                      [](json::Writer& w, const tags::AliasDto& alias) {
                        dto::begin_struct(w);
                        dto::serialize_str_field(w, "alias_name", alias.alias_name);
                        dto::serialize_str_field(w, "alias_folded", alias.alias_folded);
                        dto::end_struct(w);
                      });
}

constexpr auto list_all_tags_body = [](NotebookHandle& handle, const dto::ListAllTagsRequest&) {
  return tag_dispatch::list_all_tags(handle);
};

constexpr auto list_all_tags_reply = [](json::Writer& out, const std::vector<tags::TagWithCount>& rows) {
  dto::serialize_tag_with_count_list(out, rows);
};

constexpr std::array<Command, 11> tasks{{
    {"list_all_tags", on_worker<Takes<Arg::handle, Arg::req>, dto::list_all_tags_request_codec,
                                list_all_tags_body, list_all_tags_reply>},
    {"create_or_get_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::create_or_get_tag_request_codec,
                                    tag_dispatch::create_or_get_tag, dto::serialize_tag>},
    {"rename_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::rename_tag_request_codec,
                             tag_dispatch::rename_tag, dto::serialize_tag>},
    {"delete_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::delete_tag_request_codec,
                             tag_dispatch::delete_tag, nullptr>},
    {"merge_tags", on_worker<Takes<Arg::handle, Arg::req>, dto::merge_tags_request_codec,
                             tag_dispatch::merge_tags, write_merge_counts>},
    {"apply_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::apply_tag_request_codec,
                            tag_dispatch::apply_tag, write_flag<newly_applied>>},
    {"remove_tag", on_worker<Takes<Arg::handle, Arg::req>, dto::remove_tag_request_codec,
                             tag_dispatch::remove_tag, write_flag<removed>>},
    {"list_tags_for_item", on_worker<Takes<Arg::handle, Arg::req>, dto::list_tags_for_item_request_codec,
                                     tag_dispatch::list_tags_for_item, write_tag_list>},
    {"create_tag_alias", on_worker<Takes<Arg::handle, Arg::req>, dto::create_tag_alias_request_codec,
                                   tag_dispatch::create_tag_alias, nullptr>},
    {"delete_tag_alias", on_worker<Takes<Arg::handle, Arg::req>, dto::delete_tag_alias_request_codec,
                                   tag_dispatch::delete_tag_alias, write_flag<removed>>},
    {"list_tag_aliases", on_worker<Takes<Arg::handle, Arg::req>, dto::list_tag_aliases_request_codec,
                                   tag_dispatch::list_tag_aliases, write_alias_list>},
}};

}  // namespace

std::span<const Command> tag_tasks() { return tasks; }

}  // namespace quillstow::commands
