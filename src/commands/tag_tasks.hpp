// The tag commands: listing, creating, renaming, merging and deleting tags, applying them to items
// and removing them, and the tag aliases, each served on the worker thread.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> tag_tasks();

}  // namespace quillstow::commands
