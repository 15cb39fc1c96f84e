// The command runtime: a fixed pool of worker threads that runs command tasks, and a blocking pool
// that grows on demand for long jobs, so that no wait inside one task stalls every other command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillstow::runtime {

using Job = std::move_only_function<void()>;

// Worker threads of the task pool; at least this many, so that file pickers waiting on a dialog and
// bodies waiting for the notebook lock leave threads free for the rest.
inline constexpr std::size_t min_worker_threads = 4;

struct RuntimeOptions {
  // Below the minimum is raised to it.
  std::size_t workers = 0;
  // Given each job handed to the blocking pool, gives back the job the pool queues in its place;
  // empty: the job itself. Called on the thread that hands the job over.
  std::function<Job(Job)> blocking_hand_off;
};

// A job that throws is ended there: the exception is swallowed, so whatever the job captured is
// destroyed (a reply handle among it answers its own failure text) and the thread goes on.
class Runtime {
 public:
  // `workers` below the minimum is raised to it.
  explicit Runtime(std::size_t workers = 0) : Runtime(RuntimeOptions{.workers = workers}) {}
  explicit Runtime(RuntimeOptions options);
  // Lets queued and running jobs finish, then joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `job` on a worker thread, detached.
  void spawn(Job job);
  // Runs `job` on the blocking pool: an idle pool thread takes it, or a new thread is started.
  void spawn_blocking(Job job);

  std::size_t worker_count() const { return workers_.size(); }
  // Threads the blocking pool has started so far (for tests).
  std::size_t blocking_thread_count();

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    std::atomic<std::size_t> queued = 0;  // jobs.size(), readable without the lock
    std::size_t idle = 0;
    bool spins = false;  // an idle thread watches for the next job a moment before it sleeps
    bool spinning = false;
    bool stopping = false;
  };
  static void serve(Queue& queue);
  static void spin_for_next(Queue& queue, std::unique_lock<std::mutex>& lock);

  std::function<Job(Job)> blocking_hand_off_;
  Queue work_;
  Queue blocking_;
  std::vector<std::jthread> workers_;
  std::vector<std::jthread> blocking_threads_;  // guarded by blocking_.mutex
};

}  // namespace quillstow::runtime
