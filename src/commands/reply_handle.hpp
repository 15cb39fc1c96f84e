// The one-shot answer of a request: any thread may answer it once; a handle dropped unanswered (its
// task ended by an exception) answers "the task did not run to completion" so no page waits forever.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillstow::commands {

inline constexpr std::string_view task_not_completed = "the task did not run to completion";

// What the page receives: the JSON text of the reply, or the JSON text of the error value.
struct Answer {
  bool ok = false;
  std::string json;
};

class ReplyHandle {
 public:
  using Deliver = std::move_only_function<void(Answer)>;

  ReplyHandle() = default;
  explicit ReplyHandle(Deliver deliver) : deliver_(std::move(deliver)) {}
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  // Both are ignored once the handle has answered.
  void ok(std::string json);
  void err(std::string json);
  // The error value as a JSON string holding `text`.
  void fail(std::string_view text);

  bool answered() const { return !deliver_; }

 private:
  void send(Answer answer);
  Deliver deliver_;
};

}  // namespace quillstow::commands
