// The command bodies of tags and item metadata: ten that change something and four reads, each
// run in the open-notebook frame, with their audit events and the upkeep of the tag and metadata
// search rows, and the four small operations they share.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/notebook_handle.hpp"
#include "dispatch/tag_dispatch_purge.hpp"
#include "dispatch/tag_dispatch_reindex.hpp"
#include "protocol/document_requests.hpp"
#include "protocol/tag_requests.hpp"
#include "tags/item_meta.hpp"
#include "tags/tag_aliases.hpp"
#include "tags/tag_store.hpp"

// Every body holds the `NotebookHandle` lock for its whole run and takes the connection lock only
// around each store call or index query. It answers its reply or one error text: "no active
// notebook", "internal: notebook db unavailable", the read-only message (changing bodies only),
// "sqlite error: ..." (lock or existence query), "target item not found", or the display text of
// the store's `TagError`. Texts reach the stores exactly as received.
namespace quillstow::tag_dispatch {

inline constexpr std::string_view stream = "quillstow.tag_mutation";
inline constexpr std::string_view failed_stream = "quillstow.tag_mutation_failed";
inline constexpr std::string_view target_not_found_text = "target item not found";

template <class T>
using Reply = std::expected<T, std::string>;

// Changing bodies. The replies: `newly_applied`, `removed`, the tag, the tag, the four merge
// counts, null, null, `removed`, null, the number of rows removed.
Reply<bool> apply_tag(NotebookHandle& handle, const command_dto::ApplyTagRequest& req);
Reply<bool> remove_tag(NotebookHandle& handle, const command_dto::RemoveTagRequest& req);
Reply<tags::TagDto> create_or_get_tag(NotebookHandle& handle, const command_dto::CreateOrGetTagRequest& req);
Reply<tags::TagDto> rename_tag(NotebookHandle& handle, const command_dto::RenameTagRequest& req);
Reply<tags::MergeCounts> merge_tags(NotebookHandle& handle, const command_dto::MergeTagsRequest& req);
Reply<void> delete_tag(NotebookHandle& handle, const command_dto::DeleteTagRequest& req);
Reply<void> create_tag_alias(NotebookHandle& handle, const command_dto::CreateTagAliasRequest& req);
Reply<bool> delete_tag_alias(NotebookHandle& handle, const command_dto::DeleteTagAliasRequest& req);
Reply<void> set_item_meta(NotebookHandle& handle, const command_dto::SetItemMetaRequest& req);
Reply<std::uint64_t> remove_item_meta(NotebookHandle& handle, const command_dto::RemoveItemMetaRequest& req);

// Reads: answer in a read-only notebook too and record nothing. The metadata rows are sent
// without their folded value.
Reply<std::vector<tags::TagWithCount>> list_all_tags(NotebookHandle& handle);
Reply<std::vector<tags::TagDto>> list_tags_for_item(NotebookHandle& handle,
                                                    const command_dto::ListTagsForItemRequest& req);
Reply<std::vector<tags::AliasDto>> list_tag_aliases(NotebookHandle& handle,
                                                    const command_dto::ListTagAliasesRequest& req);
Reply<std::vector<MetaRow>> get_item_meta(NotebookHandle& handle, const command_dto::GetItemMetaRequest& req);

// Refuses a kind that is not one of the five taggable kinds byte for byte, recording the failure
// event `op` with `source_kind` and `reason` "unknown_source_kind"; runs before any lock.
Reply<void> check_source_kind(std::string_view op, std::string_view source_kind);

// The items that carry the tag, in the store's order; empty when the lock or the query fails.
std::vector<tags::ItemRef> carriers_of_tag(const NotebookConnection& store, std::string_view tag_id);

struct CarrierCounts {
  std::uint64_t reindexed = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const CarrierCounts&, const CarrierCounts&) = default;
};

// Rewrites each carrier's "tag" row; when any of them failed, records the failure event `op` with
// `tag_id`, `reason` "carrier_reindex_failed" and `remaining`.
CarrierCounts report_reindex_failed(const NotebookConnection& store, std::string_view op,
                                    std::string_view tag_id, std::span<const tags::ItemRef> carriers);

// The key the metadata events name: one of the reserved keys "capture_time", "geo", "place" and
// "camera" when the trimmed, folded key is one, else "<custom>" (what users type stays private).
std::string audit_meta_key(std::string_view key);

// The key as the metadata store keeps it: trimmed of White_Space, then folded.
std::string stored_meta_key(std::string_view key);

}  // namespace quillstow::tag_dispatch
