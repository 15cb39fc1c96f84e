// The link and shutdown commands: a followed link checked and handed to the desktop's opener, and
// the front end's last call, which records the shutdown and closes the notebook.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> link_shutdown_tasks();

}  // namespace quillstow::commands
