// The health commands: the notebook check and repair on the blocking pool, and the channel echo.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> health_tasks();

}  // namespace quillstow::commands
