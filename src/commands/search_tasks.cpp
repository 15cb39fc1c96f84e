#include "commands/search_tasks.hpp"

#include <array>

#include "commands/worker_task.hpp"
#include "dispatch/search_dispatch.hpp"
#include "dispatch/search_dispatch_parse.hpp"
#include "dispatch/search_dispatch_query.hpp"
#include "protocol/search_reply.hpp"
#include "protocol/search_requests.hpp"

namespace quillstow::commands {
namespace {

void search_capabilities(shell::Application& app, Request request) {
  serve_on_worker(app, std::move(request), command_dto::decode_search_capabilities_request,
                  search_dispatch::search_capabilities, command_dto::serialize_search_capabilities);
}

void parse_search_query(shell::Application& app, Request request) {
  serve_on_worker(app, std::move(request), command_dto::decode_parse_search_query_request,
                  search_dispatch::parse_search_query, command_dto::serialize_parse_search_query_reply);
}

void search_query(shell::Application& app, Request request) {
  serve_on_worker(app, std::move(request), command_dto::decode_search_query_request,
                  search_dispatch::search_query, command_dto::serialize_search_query_reply);
}

// `RebuildSearchIndexReply`: `{"rows_indexed":N}`.
void rebuild_search_index(shell::Application& app, Request request) {
  serve_on_worker(
      app, std::move(request), command_dto::decode_rebuild_search_index_request,
      [](NotebookHandle& handle, const command_dto::RebuildSearchIndexRequest&) {
        return search_dispatch::rebuild_search_index(handle);
      },
      [](json::Writer& out, std::uint64_t rows) {
        command_dto::begin_struct(out);
        command_dto::serialize_u64_field(out, "rows_indexed", rows);
        command_dto::end_struct(out);
      });
}

constexpr std::array<WiredTask, 4> tasks{{
    {"search_capabilities", search_capabilities},
    {"parse_search_query", parse_search_query},
    {"search_query", search_query},
    {"rebuild_search_index", rebuild_search_index},
}};

}  // namespace

std::span<const WiredTask> search_tasks() { return tasks; }

}  // namespace quillstow::commands
