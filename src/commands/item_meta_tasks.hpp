// The item metadata commands: reading all metadata rows of an item and removing one key of it,
// each served on the worker thread.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> item_meta_tasks();

}  // namespace quillstow::commands
