// Both pools share one loop: wait for a job or the stop, run the job outside the lock.
#include "base/runtime.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillstow::runtime {

Runtime::Runtime(std::size_t workers) {
  const std::size_t n = std::max(workers, min_worker_threads);
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { serve(work_); });
}

Runtime::~Runtime() {
  for (Queue* q : {&work_, &blocking_}) {
    std::lock_guard lock(q->mutex);
    q->stopping = true;
    q->ready.notify_all();
  }
  workers_.clear();
  std::vector<std::jthread> pool;
  {
    std::lock_guard lock(blocking_.mutex);
    pool.swap(blocking_threads_);
  }
  pool.clear();
}

void Runtime::serve(Queue& queue) {
  std::unique_lock lock(queue.mutex);
  for (;;) {
    ++queue.idle;
    queue.ready.wait(lock, [&] { return queue.stopping || !queue.jobs.empty(); });
    --queue.idle;
    if (queue.jobs.empty()) return;  // stopping with nothing left to run
    Job job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job's captures are released with it below; nothing else can be done for it here.
    }
    job = nullptr;
    lock.lock();
  }
}

void Runtime::spawn(Job job) {
  std::lock_guard lock(work_.mutex);
  work_.jobs.push_back(std::move(job));
  work_.ready.notify_one();
}

void Runtime::spawn_blocking(Job job) {
  if (fault_blocking_) {
    job = [dropped = std::move(job)] { throw std::runtime_error("blocking pool faulted for testing"); };
  }
  std::lock_guard lock(blocking_.mutex);
  blocking_.jobs.push_back(std::move(job));
  // Every queued job beyond the idle threads gets a thread of its own.
  if (blocking_.jobs.size() > blocking_.idle) {
    blocking_threads_.emplace_back([this] { serve(blocking_); });
  } else {
    blocking_.ready.notify_one();
  }
}

std::size_t Runtime::blocking_thread_count() {
  std::lock_guard lock(blocking_.mutex);
  return blocking_threads_.size();
}

}  // namespace quillstow::runtime
