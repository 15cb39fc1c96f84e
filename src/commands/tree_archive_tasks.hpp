// The branch lifecycle commands: archiving and retrieving a node, with the catalog refreshed after
// either succeeds, and migrating a branch out into an archive file.
#pragma once

#include <span>

#include "commands/wired_tasks.hpp"

namespace quillstow::commands {

std::span<const WiredTask> tree_archive_tasks();

}  // namespace quillstow::commands
