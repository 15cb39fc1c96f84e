// The branch lifecycle commands: archiving and retrieving a node, with the catalog refreshed after
// either succeeds, and migrating a branch out into an archive file.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> tree_archive_tasks();

}  // namespace quillstow::commands
