// The body of `rebuild_search_index`: the open notebook's whole search index thrown away and
// filled again from its tables, both full-text tables rebuilt, and the orphans it met counted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "dispatch/notebook_handle.hpp"

namespace quillstow::search_dispatch {

inline constexpr std::string_view maintenance_busy_text = "search maintenance in progress";

// Stops a running background fill (after its current batch, without its completion event),
// claims the maintenance gate ("search maintenance in progress" when it is taken, with no
// event), then refills the index under the `active` lock in batches of 200. Answers the number
// of index rows written (`rows_indexed`), or the failure text: "no active notebook", "internal:
// notebook db unavailable", the read-only message, or the store's message of a failed refill.
// Records "search_rebuilt" {rows, skipped_orphans}, or "search_index_failed" with reason
// "rebuild_failed"; the gate is released first either way.
std::expected<std::uint64_t, std::string> rebuild_search_index(NotebookHandle& handle);

}  // namespace quillstow::search_dispatch
