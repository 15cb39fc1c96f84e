// The notebook lifecycle commands: the catalog, the storage-folder commands, opening or creating a
// notebook (with the catalog refresh) and whether one is open.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> notebook_lifecycle_tasks();

}  // namespace quillstow::commands
