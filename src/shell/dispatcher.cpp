// The name table is the task table plus `quit_gate_refused`; the match is exact, byte for byte.
#include "shell/dispatcher.hpp"

#include <thread>
#include <vector>

#include "commands/notebook_arrivals.hpp"
#include "commands/quit_watchdog.hpp"
#include "commands/wired_tasks.hpp"
#include "shell/app.hpp"

namespace quillstow::app {
namespace {

constexpr std::string_view quit_gate_refused = "quit_gate_refused";

std::vector<std::string_view> unbuilt_names() {
  std::vector<std::string_view> names;
  for (const auto& task : commands::task_table()) {
    if (!commands::find_wired_task(task.command)) names.push_back(task.command);
  }
  return names;
}

}  // namespace

std::span<const std::string_view> not_built_commands() {
  static const std::vector<std::string_view> names = unbuilt_names();
  return names;
}

bool invoke_handler(App& app, commands::Request& request) {
  if (request.name == quit_gate_refused) {
    commands::Request taken = std::move(request);
    auto watchdog = commands::take_state<QuitWatchdog>(app, "watchdog", quit_gate_refused);
    if (!watchdog) {
      taken.reply.fail(watchdog.error());
      return true;
    }
    (*watchdog)->armed.exchange(0, std::memory_order_seq_cst);
    taken.reply.ok(std::string(command_dto::null_reply));
    return true;
  }
  const commands::TaskArguments* task = commands::find_task(request.name);
  if (!task) return false;
  spawn_command(app, *task, std::move(request));
  return true;
}

void spawn_command(App& app, const commands::TaskArguments& task, commands::Request request) {
  // Notebook commands are counted in the order they arrive, here on the main thread.
  if (auto* arrivals = shell::state<commands::NotebookArrivals>(app);
      arrivals && commands::takes_notebook(task)) {
    request.turn = arrivals->arrive();
  }
  app.runtime().spawn([&app, &task, request = std::move(request)]() mutable {
    App::TestPlan plan = app.take_test_plan(task.command);
    if (plan.hold) std::this_thread::sleep_for(*plan.hold);
    if (plan.fail) {
      request.reply.fail(*plan.fail);
      return;
    }
    if (plan.body) {
      plan.body(app, std::move(request));
      return;
    }
    if (commands::TaskBody body = commands::find_wired_task(task.command)) {
      body(app, std::move(request));
      return;
    }
    commands::run_unbuilt(app, task, std::move(request));
  });
}

}  // namespace quillstow::app
