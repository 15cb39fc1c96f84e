/*
 * Binds the search commands to their bodies in search_dispatch. Each row takes the notebook handle
 * and a decoded request, and names the codec for the request and the writer for the reply. The
 * bodies hold the search logic; nothing is computed here.
 */
#include "commands/search_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/search_dispatch.hpp"
#include "dispatch/search_dispatch_parse.hpp"
#include "dispatch/search_dispatch_query.hpp"
#include "protocol/search_reply.hpp"
#include "protocol/search_requests.hpp"

namespace quillstow::commands {
namespace {

// The rebuild needs nothing from its request, but the row still decodes one and passes it on, so
// this wrapper accepts the record and drops it.
constexpr auto rebuild_search_index_body = [](NotebookHandle& handle,
                                              const command_dto::RebuildSearchIndexRequest&) {
  return search_dispatch::rebuild_search_index(handle);
};

constexpr std::array<Command, 4> search_task_table{{
    {"search_capabilities",
     on_worker<Takes<Arg::handle, Arg::req>, command_dto::search_capabilities_request_codec,
               search_dispatch::search_capabilities, command_dto::search_capabilities_reply>},
    {"parse_search_query",
     on_worker<Takes<Arg::handle, Arg::req>, command_dto::parse_search_query_request_codec,
               search_dispatch::parse_search_query, command_dto::parse_search_query_reply>},
    {"search_query", on_worker<Takes<Arg::handle, Arg::req>, command_dto::search_query_request_codec,
                               search_dispatch::search_query, command_dto::search_query_reply>},
    {"rebuild_search_index",
     on_worker<Takes<Arg::handle, Arg::req>, command_dto::rebuild_search_index_request_codec,
               rebuild_search_index_body, command_dto::rebuild_search_index_reply>},
}};

}  // namespace

// The span points into a static table, so callers may keep it.
std::span<const Command> search_tasks() { return search_task_table; }

}  // namespace quillstow::commands
