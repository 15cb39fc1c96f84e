// The body of `search_query`: a query tree from the search screen checked, run on the open
// notebook's connection for one page of ranked or key-ordered hits, and answered as the reply.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "dispatch/notebook_handle.hpp"
#include "protocol/search_reply.hpp"
#include "protocol/search_requests.hpp"

namespace quillstow::search_dispatch {

// Every SQLite failure of a query, whatever statement it came from.
inline constexpr std::string_view query_failed_text = "search query failed";

// Checks the tree before any lock ("search query too complex", the leaf errors), lowers `limit`
// to 200, then in the content frame holds the connection lock for the whole query. Answers the
// page of hits, or one text: the check's, "search query references an unknown kind", the frame's,
// the connection lock's, or "search query failed" (no partial page). Writes nothing, records
// nothing.
std::expected<command_dto::SearchQueryReply, std::string> search_query(
    NotebookHandle& handle, const command_dto::SearchQueryRequest& req);

}  // namespace quillstow::search_dispatch
