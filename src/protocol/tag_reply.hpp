// The replies of the tag and item-fact commands: `TagDto` (alone, listed, and in a
// `TagWithCountDto` row), `TagAliasDto`, `MergeTagsReply` and `ItemMetaDto`.
#pragma once

#include <cstdint>
#include <vector>

#include "json/codec.hpp"
#include "tags/item_meta.hpp"
#include "tags/tag_aliases.hpp"
#include "tags/tag_store.hpp"

namespace quillstow::command_dto {

// id, name, name_folded, color, description (null when none).
const json::Codec<tags::TagDto>& tag_reply();
const json::Codec<std::vector<tags::TagDto>>& tag_list_reply();
// `{"tag":…,"application_count":…}` rows.
const json::Codec<std::vector<tags::TagWithCount>>& tag_with_count_list_reply();
const json::Codec<std::vector<tags::AliasDto>>& tag_alias_list_reply();
const json::Codec<tags::MergeCounts>& merge_tags_reply();
// The row without its folded value; a number that is none or not finite is null.
const json::Codec<std::vector<MetaRow>>& item_meta_list_reply();

// `{"newly_applied":…}`: whether the tag was not on the item before.
const json::Codec<bool>& newly_applied_reply();
// `{"removed":…}`: whether there was something to remove.
const json::Codec<bool>& removed_reply();
// `RemoveItemMetaReply`: `{"removed":…}`, the number of rows removed.
const json::Codec<std::uint64_t>& remove_item_meta_reply();

}  // namespace quillstow::command_dto
