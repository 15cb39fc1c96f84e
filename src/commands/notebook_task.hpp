// The shape shared by the tree and template tasks: take `handle`, decode `req`, call the body on
// the task's own worker thread, and answer what it returns; the node reply texts they answer.
#pragma once

#include <string>
#include <utility>

#include "commands/task_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "notebook/nodes.hpp"
#include "protocol/argument.hpp"
#include "protocol/node_reply.hpp"

namespace quillstow::commands {

// `call(handle, record)` returns the TaskResult; a missing state or a refused `req` answers the
// frame's text and the body is not called.
template <class Decode, class Call>
void run_notebook_task(shell::Application& app, Request& request, Decode decode, Call call) {
  auto handle = take_state<NotebookHandle>(app, key_of(Arg::handle), request.name);
  if (!handle) return request.reply.fail(handle.error());
  auto req = command_dto::decode_argument(request.payload, key_of(Arg::req), request.name, decode);
  if (!req) return request.reply.fail(req.error());
  answer(request.reply, call(**handle, *req));
}

inline TaskResult node_text(const NodeRow& node) {
  return command_dto::encode_reply([&](json::Writer& out) { command_dto::serialize_node(out, node); });
}

// A body that answers one node from its decoded request record (the record type picks the
// overload where a body has several).
template <class Record>
using NodeBody = std::expected<NodeRow, std::string> (*)(NotebookHandle&, const Record&);

template <class Record, NodeBody<Record> body, auto decode>
void node_task(shell::Application& app, Request request) {
  run_notebook_task(app, request, decode,
                    [](NotebookHandle& h, const Record& r) { return task_result(body(h, r), node_text); });
}

}  // namespace quillstow::commands
