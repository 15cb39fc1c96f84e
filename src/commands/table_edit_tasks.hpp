// The commands that list a table and edit an editable one: its columns, rows and cells.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> table_edit_tasks();

}  // namespace quillstow::commands
