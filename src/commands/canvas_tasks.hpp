// The canvas commands of a page: its instances (list, create, update, delete, resolve, archive,
// retrieve) and its instance groups.
#pragma once

#include <span>
#include <string>

#include "canvas/instances.hpp"
#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> canvas_tasks();

// The `InstanceDto` reply text, shared with the commands that create document canvases.
std::string instance_reply_text(const InstanceDto& instance);

}  // namespace quillstow::commands
