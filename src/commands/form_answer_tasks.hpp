// The form answer file commands: reading a form's answers file and replacing it whole, each
// served on the worker thread.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> form_answer_tasks();

}  // namespace quillstow::commands
