// `app::invoke_handler`: the exact match of a command name against the command table, the in-place
// answer of a row that runs on the main thread (`quit_gate_refused`), and every other command
// started as a detached task.
#pragma once

#include <string_view>

#include "commands/command_table.hpp"

namespace quillstow::app {

class App;

// Where the dispatcher finds a command's row and how it runs the row's frame: the command table as it
// ships, unless a harness puts its own table around it.
class Commands {
 public:
  virtual ~Commands() = default;
  // The row of that exact name, byte for byte, or null.
  virtual const commands::Command* find(std::string_view name) const { return commands::find_command(name); }
  // Runs the row's frame (on a worker, or on the main thread for an in-place row).
  virtual void run(App& app, const commands::Command& row, commands::Request request) const;
};

// Main thread. True when the name is one of the table's; the request has then been taken (moved
// from) and will be answered. False leaves the request to the caller.
bool invoke_handler(App& app, commands::Request& request);

}  // namespace quillstow::app
