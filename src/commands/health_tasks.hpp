// The health commands: the notebook check and repair on the blocking pool, and the channel echo.
#pragma once

#include <span>

#include "commands/wired_tasks.hpp"

namespace quillstow::commands {

std::span<const WiredTask> health_tasks();

}  // namespace quillstow::commands
