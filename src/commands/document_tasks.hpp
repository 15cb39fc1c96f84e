// The document commands of rich-text and sketch canvases (create, read, save) and the item
// metadata write.
#pragma once

#include <span>

#include "commands/wired_tasks.hpp"

namespace quillstow::commands {

std::span<const WiredTask> document_tasks();

}  // namespace quillstow::commands
