// The slot of the search maintenance thread inside the open-notebook state: the gate that admits
// one open-time maintenance or index rebuild at a time, the background thread and its cancel flag.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quillstow {

// Shared between `NotebookHandle` and the background thread it runs. `mutex` guards the three
// fields and is held only for short reads and writes: never while SQL runs, another lock is
// taken or a thread is waited for. The operations on it live in `search_index` (open_maintenance).
struct SearchMaintenance {
  std::mutex mutex;
  // The gate: true from the moment a maintenance run or a rebuild claims it until that run ends.
  bool running = false;
  // The current background run's cancel signal; null when no run was started since the last stop.
  std::shared_ptr<std::atomic<bool>> cancel;
  // The background thread; not joinable when none was started since the last stop.
  std::thread thread;

  // Held by whoever stops the thread, from taking its handle until it has ended, so that a
  // second stopper returns only after the thread is gone too. Never taken by the thread.
  std::mutex stop_mutex;
};

}  // namespace quillstow
