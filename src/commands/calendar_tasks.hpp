// The calendar commands: an iCalendar file picked in the open dialog or dropped on the window
// imported as a calendar canvas, a canvas's events listed, and one event in full.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> calendar_tasks();

}  // namespace quillstow::commands
