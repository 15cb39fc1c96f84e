// The commands that place a new editable table on a page: blank, as a blank form target, as a form
// target with another table's columns, or as an editable copy of another table.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> editable_table_tasks();

}  // namespace quillstow::commands
