// `app::invoke_handler`: the exact match of a command name against the 119 names, the in-place
// answer of `quit_gate_refused`, and every other command started as a detached task.
#pragma once

#include <span>
#include <string_view>

#include "commands/task_frame.hpp"

namespace quillstow::app {

class App;

// The names whose command group has not landed yet: they answer "command <name> is not built yet".
std::span<const std::string_view> not_built_commands();

// Main thread. True when the name is one of the table's; the request has then been taken (moved
// from) and will be answered. False leaves the request to the caller.
bool invoke_handler(App& app, commands::Request& request);

// Starts the task of `task` on the runtime, detached.
void spawn_command(App& app, const commands::TaskArguments& task, commands::Request request);

}  // namespace quillstow::app
