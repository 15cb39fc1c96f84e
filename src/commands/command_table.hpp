// The command table: one row per command the page may call, sorted by name, each with its
// frame. The dispatcher looks a name up here once; nothing else names a command.
#pragma once

#include <span>
#include <string_view>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

// Every row, sorted by name (byte order), each name once.
std::span<const Command> command_table();

// The row of that exact name, or null.
const Command* find_command(std::string_view name);

// Finds a row in `rows`, sorted by name.
const Command* find_in(std::span<const Command> rows, std::string_view name);

}  // namespace quillstow::commands
