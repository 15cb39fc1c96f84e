#include "commands/search_tasks.hpp"

#include <array>

#include "dispatch/notebook_handle.hpp"
#include "dispatch/search_dispatch.hpp"
#include "dispatch/search_dispatch_parse.hpp"
#include "dispatch/search_dispatch_query.hpp"
#include "protocol/reply.hpp"
#include "protocol/search_reply.hpp"
#include "protocol/search_requests.hpp"

namespace quillstow::commands {
namespace {

using command_dto::decode_argument;

// The frame every search task shares: `handle`, then `req` decoded, then the body run once here on
// the worker thread (none of the four goes to the blocking pool) and its reply written by `write`.
template <class Decode, class Body, class Write>
void serve(shell::Application& app, Request request, Decode decode, Body body, Write write) {
  auto handle = take_state<NotebookHandle>(app, key_of(Arg::handle), request.name);
  if (!handle) return request.reply.fail(handle.error());
  auto req = decode_argument(request.payload, key_of(Arg::req), request.name, decode);
  if (!req) return request.reply.fail(req.error());
  answer(request.reply, task_result(body(**handle, *req), [&](const auto& reply) {
           return TaskResult(command_dto::encode_reply([&](json::Writer& out) { write(out, reply); }));
         }));
}

void search_capabilities(shell::Application& app, Request request) {
  serve(app, std::move(request), command_dto::decode_search_capabilities_request,
        search_dispatch::search_capabilities, command_dto::serialize_search_capabilities);
}

void parse_search_query(shell::Application& app, Request request) {
  serve(app, std::move(request), command_dto::decode_parse_search_query_request,
        search_dispatch::parse_search_query, command_dto::serialize_parse_search_query_reply);
}

void search_query(shell::Application& app, Request request) {
  serve(app, std::move(request), command_dto::decode_search_query_request, search_dispatch::search_query,
        command_dto::serialize_search_query_reply);
}

// `RebuildSearchIndexReply`: `{"rows_indexed":N}`.
void rebuild_search_index(shell::Application& app, Request request) {
  serve(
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
