// The table import commands: a dropped file (`add_dataset`), a file chosen in the open dialog
// (`pick_dataset`) and pasted text (`paste_dataset`), each placed on a page as a read-only table.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> table_import_tasks();

}  // namespace quillstow::commands
