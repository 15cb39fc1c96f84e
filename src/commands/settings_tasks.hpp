// The settings commands: the application and per-notebook settings read and written, with the
// payload cap, the bounds of the application settings and their audit records.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> settings_tasks();

}  // namespace quillstow::commands
