// The frame every command task shares: the request it owns, taking managed state by key, the
// answer from a body's result, the blocking-pool hand-over, and the task of a command whose body
// has not been wired yet ("command <name> is not built yet").
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "commands/application.hpp"
#include "commands/argument_table.hpp"
#include "commands/notebook_arrivals.hpp"
#include "commands/reply_handle.hpp"
#include "protocol/argument.hpp"
#include "protocol/reply.hpp"

namespace quillstow::commands {

// One request of the command channel, owned by its task once dispatched.
struct Request {
  std::string name;
  command_dto::ArgumentPayload payload;
  std::string origin;
  std::string window_label;
  ReplyHandle reply;
  // A notebook command's place in the arrival order, given back when the task ends.
  NotebookArrivals::Turn turn;
};

// "state not managed for field `<key>` on command `<name>`. You must call `.manage()` before
// using this command".
std::string state_not_managed(std::string_view key, std::string_view command);

template <class T>
std::expected<T*, std::string> take_state(shell::Application& app, std::string_view key,
                                          std::string_view command) {
  if (T* found = shell::state<T>(app)) return found;
  return std::unexpected(state_not_managed(key, command));
}

// A body's outcome as the page receives it: the reply's JSON text, or the error's JSON text.
using TaskResult = std::expected<std::string, std::string>;

// From a body that returns a result or a failure text: the reply through `write` (a callable that
// turns the result into JSON text), or the failure text as a JSON string, unchanged.
template <class T, class Write>
TaskResult task_result(std::expected<T, std::string> body_result, Write&& write) {
  if (!body_result) return std::unexpected(command_dto::encode_error(body_result.error()));
  return std::forward<Write>(write)(*body_result);
}

inline void answer(ReplyHandle& reply, TaskResult result) {
  if (result) {
    reply.ok(std::move(*result));
  } else {
    reply.err(std::move(result.error()));
  }
}

// Hands `job` (returning a TaskResult) to the blocking pool; the calling task holds no thread while
// it runs. A job that does not finish (it throws, or the pool drops it) answers
// "the task did not run to completion" through the reply handle it carries.
template <class Job>
void run_blocking(shell::Application& app, ReplyHandle reply, Job job) {
  app.runtime().spawn_blocking(
      [reply = std::move(reply), job = std::move(job)]() mutable { answer(reply, job()); });
}

// Takes the arguments of `task` from the request in declaration order (state by key, the JSON
// arguments by key without decoding `req`); the first failure's text, or nothing when every
// argument is present.
std::expected<void, std::string> take_arguments(shell::Application& app, const TaskArguments& task,
                                                const command_dto::ArgumentPayload& payload);

// The task of a command whose body is not wired in yet: takes its arguments like the real task
// would, then answers "command <name> is not built yet".
void run_unbuilt(shell::Application& app, const TaskArguments& task, Request request);

std::string not_built_yet(std::string_view command);

}  // namespace quillstow::commands
