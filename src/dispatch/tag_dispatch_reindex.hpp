// The search rows of tags and metadata kept in step with the stores: the one "tag" row of an
// item and the "meta" row of one of its keys, each rewritten from what is stored now.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "notebook/db.hpp"

// Both take the store handle (the shared connection with its read-only flag), so they serve the
// bodies under the `NotebookHandle` lock and the picture capture after it alike. Each step (scope,
// rows, write) takes the connection lock by itself and lets it go before the next; nothing is
// recorded, the caller only counts the outcome.
namespace quillstow::tag_dispatch {

enum class ReindexFailure { ResolveScopeFailed, ExtractFailed, IndexWriteFailed };
// "resolve_scope_failed", "extract_failed", "index_write_failed".
std::string_view failure_word(ReindexFailure failure);

using ReindexResult = std::expected<void, ReindexFailure>;

// How the search index names a taggable item: the kind, ":" and the id.
std::string item_key(std::string_view source_kind, std::string_view source_id);

// Rewrites the item's "tag" row (its tag names in folded-name order, one blank between), or
// removes it when the item has no tag any more, no longer exists, or is of the kind "canvas".
ReindexResult reindex_tag_scope(const NotebookConnection& store, std::string_view source_kind,
                                std::string_view source_id);

// Rewrites the "meta" row of one key of the item from its stored value, or removes it when the key
// is gone or holds no text that is not blank. `stored_key` is the key as the metadata store keeps
// it: trimmed, then folded.
ReindexResult reindex_meta_scope(const NotebookConnection& store, std::string_view source_kind,
                                 std::string_view source_id, std::string_view stored_key);

}  // namespace quillstow::tag_dispatch
