// What tests may change in the dispatch module that the program never changes: the open notebook's
// database, the open sequence's step hook and how the background fill starts its thread.
#pragma once

#include <functional>
#include <string_view>
#include <thread>
#include <utility>

#include "dispatch/active_notebook.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::open_maintenance {
// How the background fill starts its thread: runs `body` on a new thread, or throws
// std::system_error as std::thread does when the system has no thread to give. Empty restores the
// default. Defined beside the fill (dispatch/open_maintenance.cpp).
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
void set_thread_starter_for_testing(ThreadStarter starter);
}  // namespace quillstow::open_maintenance

namespace quillstow::test {

struct ActiveNotebookSeam {
  // The store always hands back a database, so the unavailable state can only be reached this
  // way. Lets go of this notebook's connection reference.
  static void drop_database(ActiveNotebook& notebook) {
    notebook.bundle_.connection = NotebookConnection{};
    notebook.database_present_ = false;
  }
};

struct NotebookHandleSeam {
  // Called by the open sequence with "closed" once the previous notebook is closed and with
  // "installed" once the new one is in place, without any lock of the handle held.
  static void set_open_step_hook(NotebookHandle& handle, std::function<void(std::string_view step)> hook) {
    handle.open_step_hook_ = std::move(hook);
  }
};

}  // namespace quillstow::test
