// Copying a group or page with everything below it, in one transaction: new ids, the copy
// placed right after the source and named with " (copy)", the source's order kept below.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/nodes.hpp"

namespace quillstow::nodes {

// A subtree whose deepest node lies more than this many levels below its top is not copied.
inline constexpr std::int64_t clone_depth_limit = 63;
inline constexpr std::uint32_t clone_root_attempts = 4;
inline constexpr std::string_view copy_suffix = " (copy)";
inline constexpr std::size_t copy_name_cut = 248;

// Copies the node rows of the subtree at `source_id` (not canvases, tags or settings; archive
// state and the template flag are not copied either) and writes "node_cloned". Returns the
// copy's top row.
std::expected<NodeRow, FileServiceError> clone_subtree(const NotebookConnection& conn,
                                                       std::string_view source_id);

// The name with " (copy)" appended, cut first at a character boundary to at most 248 bytes, so
// the result stays within the 255-byte name rule.
std::string copy_name(std::string_view name);

// Within the clone's transaction: inserts the top copy right after the source `source_id` under
// `parent_id`, its key formed from the source's key and the next sibling's (the parent's children
// re-spaced first when that key would pass the length cap), retrying taken keys, and falling back
// to the end of the sibling list.
std::expected<void, FileServiceError> insert_clone_root(const sqlite::Database& db, std::string_view new_id,
                                                        std::string_view kind,
                                                        const std::optional<std::string>& parent_id,
                                                        std::string_view name, std::string_view source_id);

// Within the clone's transaction: inserts one descendant's copy with `key`.
std::expected<void, FileServiceError> insert_clone_row(const sqlite::Database& db, std::string_view new_id,
                                                       std::string_view kind,
                                                       const std::string& new_parent_id,
                                                       std::string_view name, std::string_view key);

}  // namespace quillstow::nodes
