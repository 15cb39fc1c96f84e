// The node tree commands: reading nodes and children, inserting, renaming, cloning, deleting, the
// node settings, and the move with its rejection answered as a reply.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> tree_node_tasks();

}  // namespace quillstow::commands
