// Both pools share one loop: wait for a job or the stop, run the job outside the lock.
// Commands the page sends one after another arrive a few tens of microseconds apart, while waking a
// sleeping thread costs about as much again on a busy machine; so one idle worker at a time watches
// the queue for a short while before it sleeps, and a job handed over meanwhile needs no wake-up.
#include "base/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillstow::runtime {
namespace {

// Long enough to cover the gap between one answer and the next request of a caller that waits for
// each answer; short enough that the watch costs nothing noticeable when no request follows.
constexpr auto spin_window = std::chrono::microseconds(150);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) : blocking_hand_off_(std::move(options.blocking_hand_off)) {
  // Watching for the next job only pays when another processor runs the thread that hands it
  // over; on a single processor the watcher takes the time that thread needs.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  work_.spins = ::sched_getaffinity(0, sizeof usable, &usable) != 0 || CPU_COUNT(&usable) > 1;
  const std::size_t n = std::max(options.workers, min_worker_threads);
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

void Runtime::spin_for_next(Queue& queue, std::unique_lock<std::mutex>& lock) {
  if (!queue.spins || queue.spinning || queue.stopping || !queue.jobs.empty()) return;
  queue.spinning = true;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + spin_window;
  for (int i = 0; queue.queued.load(std::memory_order_acquire) == 0; ++i) {
    cpu_relax();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
  queue.spinning = false;
}

void Runtime::serve(Queue& queue) {
  std::unique_lock lock(queue.mutex);
  for (;;) {
    spin_for_next(queue, lock);
    ++queue.idle;
    queue.ready.wait(lock, [&] { return queue.stopping || !queue.jobs.empty(); });
    --queue.idle;
    if (queue.jobs.empty()) return;  // stopping with nothing left to run
    Job job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    queue.queued.store(queue.jobs.size(), std::memory_order_release);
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
  work_.queued.store(work_.jobs.size(), std::memory_order_release);
  // A worker watching the queue takes a lone job without being woken; the lock orders this against
  // the watch ending, after which the watcher looks at the queue again before it sleeps.
  if (!work_.spinning || work_.jobs.size() > 1) work_.ready.notify_one();
}

void Runtime::spawn_blocking(Job job) {
  if (blocking_hand_off_) job = blocking_hand_off_(std::move(job));
  std::lock_guard lock(blocking_.mutex);
  blocking_.jobs.push_back(std::move(job));
  blocking_.queued.store(blocking_.jobs.size(), std::memory_order_release);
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
