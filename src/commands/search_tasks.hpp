// The search commands: what the query language offers, a typed query read into a tree, a tree run
// against the open notebook's index, and the index rebuilt, each served on the worker thread.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> search_tasks();

}  // namespace quillstow::commands
