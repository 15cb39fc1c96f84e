// The document commands of rich-text and sketch canvases (create, read, save) and the item
// metadata write.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> document_tasks();

}  // namespace quillstow::commands
