// What every command task shares: the request it owns, taking managed state by key, and the
// answer from a body's result.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "commands/application.hpp"
#include "commands/command_arguments.hpp"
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
std::expected<T*, std::string> take_state(commands::Application& app, std::string_view key,
                                          std::string_view command) {
  if (T* found = commands::state<T>(app)) return found;
  return std::unexpected(state_not_managed(key, command));
}

// A body's outcome as the page receives it: the reply's JSON text, or the error's JSON text.
using TaskResult = std::expected<std::string, std::string>;

// The JSON text of a body's error of type E as the page receives it; a plain text is answered as
// a JSON string. Other error types add their own.
template <class E>
struct ErrorReply;
template <>
struct ErrorReply<std::string> {
  static std::string json(std::string text) { return command_dto::encode_error(text); }
};

inline void answer(ReplyHandle& reply, TaskResult result) {
  if (result) {
    reply.ok(std::move(*result));
  } else {
    reply.err(std::move(result.error()));
  }
}

}  // namespace quillstow::commands
