// The backup commands: backing up the open notebook, its staleness, verifying, the reclaim mark,
// the generations at a destination with their delete and restore, and the rollback copies.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> backup_tasks();

}  // namespace quillstow::commands
