// The task shape most notebook commands share: take `handle`, decode `req`, call the body on the
// calling worker thread, and answer its reply text or its failure text unchanged.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "commands/task_frame.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::commands {

// `decode` turns the `req` value into the request record, `body(NotebookHandle&, const Record&)`
// returns std::expected<Result, std::string>, and `write(const Result&)` gives the reply text; a
// body with nothing to give back (std::expected<void, ...>) answers `null` and takes no `write`.
template <auto decode, auto body, auto write = nullptr>
void notebook_request_task(shell::Application& app, Request request) {
  auto handle = take_state<NotebookHandle>(app, key_of(Arg::handle), request.name);
  if (!handle) return request.reply.fail(handle.error());
  auto req = command_dto::decode_argument(request.payload, key_of(Arg::req), request.name, decode);
  if (!req) return request.reply.fail(req.error());
  auto result = body(**handle, *req);
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    if (!result) return request.reply.fail(result.error());
    request.reply.ok(std::string(command_dto::null_reply));
  } else {
    answer(request.reply,
           task_result(std::move(result), [](const auto& value) { return TaskResult(write(value)); }));
  }
}

}  // namespace quillstow::commands
