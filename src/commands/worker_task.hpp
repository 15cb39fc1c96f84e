// The frame of a notebook command served on the worker thread: the managed `NotebookHandle`, then
// `req` decoded, then the body called once with both and its reply written, or its failure text
// passed on unchanged.
#pragma once

#include <type_traits>
#include <utility>

#include "commands/argument_table.hpp"
#include "commands/task_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/writer.hpp"
#include "protocol/argument.hpp"
#include "protocol/reply.hpp"

namespace quillstow::commands {

// `decode` reads `req`; `body(NotebookHandle&, const Req&)` returns std::expected<T, std::string>;
// `write(json::Writer&, const T&)` writes the reply (a body without a value answers `null`, and
// `write` is not called).
template <class Decode, class Body, class Write>
void serve_on_worker(shell::Application& app, Request request, Decode decode, Body body, Write write) {
  auto handle = take_state<NotebookHandle>(app, key_of(Arg::handle), request.name);
  if (!handle) return request.reply.fail(handle.error());
  auto req = command_dto::decode_argument(request.payload, key_of(Arg::req), request.name, decode);
  if (!req) return request.reply.fail(req.error());
  auto result = body(**handle, *req);
  if (!result) return request.reply.fail(result.error());
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    request.reply.ok(std::string(command_dto::null_reply));
  } else {
    request.reply.ok(command_dto::encode_reply([&](json::Writer& out) { write(out, *result); }));
  }
}

}  // namespace quillstow::commands
