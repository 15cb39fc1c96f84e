// The command tasks whose bodies are wired, by name, gathered from every command group; the
// dispatcher starts these and answers "not built yet" for the rest of the task table.
#pragma once

#include <span>
#include <string_view>

#include "commands/application.hpp"
#include "commands/task_frame.hpp"

namespace quillstow::commands {

// A command task: takes its inputs from the request, runs its body and answers once.
using TaskBody = void (*)(shell::Application& app, Request request);

struct WiredTask {
  std::string_view command;
  TaskBody body;
};

// The task of that exact name, or null while its group is not wired.
TaskBody find_wired_task(std::string_view command);

}  // namespace quillstow::commands
