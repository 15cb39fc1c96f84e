/*
 * Builds the one error text that take_state returns when the application holds no state of the
 * asked type.
 */
#include "commands/task_frame.hpp"

namespace quillstow::commands {

std::string state_not_managed(std::string_view key, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(key).append("` on command `").append(command);
  text += "`. You must call `.manage()` before using this command";
  return text;
}

}  // namespace quillstow::commands
