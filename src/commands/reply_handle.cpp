/*
 * Delivers at most one answer by emptying deliver_, which also marks the handle as answered.
 */
#include "commands/reply_handle.hpp"

#include "protocol/reply.hpp"

namespace quillstow::commands {

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    // A request still waiting here is answered before its callback is replaced.
    if (deliver_) fail(task_not_completed);
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (deliver_) fail(task_not_completed);
}

void ReplyHandle::send(Answer answer) {
  if (!deliver_) return;
  Deliver deliver = std::move(deliver_);
  // A moved-from function has no specified state, so it is cleared explicitly, before the call,
  // and a nested answer is ignored.
  deliver_ = nullptr;
  deliver(std::move(answer));
}

void ReplyHandle::ok(std::string json) { send({true, std::move(json)}); }
void ReplyHandle::err(std::string json) { send({false, std::move(json)}); }
void ReplyHandle::fail(std::string_view text) { send({false, command_dto::encode_error(text)}); }

}  // namespace quillstow::commands
