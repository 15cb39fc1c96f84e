// The picture commands: importing a dropped or picked picture into the blob store, and reading a
// stored picture's bytes back for display under the limit of four reads at once.
#pragma once

#include <functional>
#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> picture_tasks();

// Test seam: called by `get_blob_bytes` after its reply text is built and before it is handed
// over, while the read still holds its slot. None in the application.
void hold_blob_replies_for_testing(std::function<void()> hold);

}  // namespace quillstow::commands
