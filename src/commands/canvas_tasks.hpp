// The canvas commands of a page: its instances (list, create, update, delete, resolve, archive,
// retrieve) and its instance groups.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> canvas_tasks();

}  // namespace quillstow::commands
