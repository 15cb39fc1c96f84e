// The saved-destination commands: listing with cost and reach, the removal disclosure and the
// removal, testing the connection, and saving paired hosts and object stores.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> destination_tasks();

}  // namespace quillstow::commands
