// `app::run`: the start sequence (managed state, the context built on its own thread with an 8 MiB
// stack, the loop with setup once ready) and `app::on_run_event`, the shutdown safety net.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/setup.hpp"

namespace quillstow::app {

enum class RunEvent { ready, exit_requested, exit };

// On the exit event: a notebook still open is recorded as shut down with the flush not finished.
void on_run_event(App& app, RunEvent event);

// Manages the state every command shares, in the start sequence's order.
void manage_initial_state(App& app);

// The context thread's stack.
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

struct RunOptions {
  std::string own_origin;
  SetupEnvironment environment = SetupEnvironment::process();
  // Builds the application context on the context thread (the permission tables are compiled in;
  // the window's configuration comes with the window). Test seam: fail, or look at the stack.
  std::function<std::expected<void, std::string>()> build_context = [] {
    return std::expected<void, std::string>();
  };
  // Called on the main thread after setup, before any request is taken (hosts start reading here).
  std::function<void(App&)> on_ready;
};

// Runs the application until its last window is gone and returns the loop's exit code. A context
// that cannot be built ends the process with 101 after its line on standard error. The App stays
// alive (tasks may still run); the caller ends the process.
int run(Shell& shell, RunOptions options);

// The App of the running process (null before `run` has built it).
App* running_app();

}  // namespace quillstow::app
