// The App is never destroyed: tasks may still be blocked on worker threads when the loop ends, and
// the process ends with the exit code without waiting for them.
#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "commands/notebook_arrivals.hpp"
#include "commands/quit_watchdog.hpp"
#include "dispatch/blob_bytes_in_flight.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/notebook_handle.hpp"
#include "dispatch/notebook_state.hpp"

namespace quillstow::app {
namespace {

// Set once by `run`, before the context is built, and not cleared when the loop ends.
App* the_app = nullptr;

// Carries the build function to the context thread and its result back. It lives on the stack of
// `run`, which joins the thread before reading `result`.
struct ContextJob {
  const std::function<std::expected<void, std::string>()>* build;
  std::expected<void, std::string> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = (*job->build)();
  return nullptr;
}

// `_Exit` skips static destructors and exit handlers, so the line is flushed by hand first.
[[noreturn]] void stop(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

App* running_app() { return the_app; }

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::exit) return;
  auto* handle = app.states().get<NotebookHandle>();
  if (!handle) return;
  bool open = false;
  {
    // The guard only answers whether a notebook is open; it is released with this block, before
    // `record_shutdown` is given the same handle.
    auto guard = handle->lock_active();
    open = static_cast<bool>(guard);
  }
  if (open) notebook_state::record_shutdown(*handle, command_dto::RecordShutdownRequest{false, 0, true});
}

// Call once per App: `manage` keeps the first value of a type and drops later ones.
void manage_initial_state(App& app) {
  // The registry is created first because the handle refers to it; they are managed in the listed order.
  auto registry = std::make_shared<ValidatedBundleRegistry>();
  app.states().manage(std::make_shared<NotebookHandle>(*registry));
  app.states().manage(registry);
  app.states().manage(std::make_shared<DropEventAllowList>());
  app.states().manage(std::make_shared<GetBlobBytesInFlight>());
  app.states().manage(std::make_shared<QuitWatchdog>());
  app.states().manage(std::make_shared<commands::NotebookArrivals>());
}

int run(Shell& shell, RunOptions options) {
  auto* app = new App(shell, options.own_origin);
  the_app = app;
  manage_initial_state(*app);

  ContextJob job{&options.build_context, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_bytes);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context_thread, &job) != 0)
    stop("unable to create thread with 8MiB stack\n");
  pthread_attr_destroy(&attr);
  // The join makes `job.result` readable here and ends the thread's use of `job` and `options`.
  pthread_join(thread, nullptr);
  if (!job.result) {
    stop("[quillstow] the generated application context failed during creation: " + job.result.error() +
         "\n");
  }

  // The references to `shell` and `options` stay valid because `run` is still inside `run_loop`
  // when this job runs. The window is created before setup, and `on_ready` comes last, when the
  // data folder and backup session are in place.
  app->post([app, &shell, &options] {
    shell.create_main_window(*app);
    setup(*app, options.environment);
    on_run_event(*app, RunEvent::ready);
    if (options.on_ready) options.on_ready(*app);
  });
  const int code = app->run_loop();
  // Sent only after the loop has returned; the exit code is already saved and is not affected.
  on_run_event(*app, RunEvent::exit);
  return code;
}

}  // namespace quillstow::app
