// The picture commands: importing a dropped or picked picture into the blob store, and reading a
// stored picture's bytes back for display under the limit of four reads at once.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> picture_tasks();

}  // namespace quillstow::commands
