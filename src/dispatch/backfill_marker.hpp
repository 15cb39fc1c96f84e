// The marker of an unfinished index fill: the fill's cursor kept in the bundle's `.settings`
// folder from the fill's start until it completes, so that the next open finishes the fill.
#pragma once

#include <filesystem>
#include <optional>

#include "search/backfill.hpp"

// A fill that is cancelled (notebook closed or switched, program quit) or fails part-way leaves
// rows in the index, and an index with rows is never filled again at open: without the marker
// search would silently miss whatever the fill had not reached. Nothing in the database changes;
// re-running a stretch of the fill is harmless because its writes are upserts.
namespace quillstow::backfill_marker {

inline constexpr const char* file_name = "search-backfill.json";

// `<bundle root>/.settings/search-backfill.json`.
std::filesystem::path path(const std::filesystem::path& bundle_root);

// The cursor to resume from: nothing when no fill is unfinished; a fresh cursor when the marker
// is there but cannot be read (the fill then starts over).
std::optional<search::index::BackfillCursor> read(const std::filesystem::path& bundle_root);

// Replaces the marker atomically. A failure is logged and otherwise ignored: the fill goes on.
void write(const std::filesystem::path& bundle_root, const search::index::BackfillCursor& cursor);

// Removes the marker once the index is complete.
void remove(const std::filesystem::path& bundle_root);

}  // namespace quillstow::backfill_marker
