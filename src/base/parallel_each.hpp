// Runs one job per index on a few threads of its own: hashing, sealing and moving the objects of a
// backup, a verify or a restore, where each object is independent and the disk or network waits
// dominate. Memory stays bounded by the number of threads, since each holds only the job at hand.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillstow::parallel {

// Threads for I/O-bound object work: the cores, at least 2 and at most 8 (past that a disk or a
// store connection gains nothing and each thread's buffers only add memory).
inline std::size_t default_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores == 0 ? 2 : cores, 2, 8);
}

namespace detail {
// Runs `serve` on up to `threads` threads, never more than `count`, the caller's thread among them,
// and returns once every one has returned.
template <typename Serve>
void serve_on_threads(std::size_t count, std::size_t threads, Serve& serve) {
  const std::size_t helpers = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(serve);
  serve();
}  // the pool's threads are joined here
}  // namespace detail

// Calls job(i) for every i in [0, count) on up to `threads` threads (the caller's thread is one of
// them). The first failure stops the hand-out of further indices; jobs already running finish, and
// that failure (the one of the lowest index among those that failed) is returned. A job must be safe
// to run beside the others; indices are handed out in increasing order.
template <typename Error>
std::expected<void, Error> for_each_index(std::size_t count, std::size_t threads,
                                          const std::function<std::expected<void, Error>(std::size_t)>& job) {
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  std::mutex mutex;
  std::optional<std::pair<std::size_t, Error>> first_failure;
  auto serve = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      auto done = job(i);
      if (!done) {
        std::lock_guard lock(mutex);
        if (!first_failure || i < first_failure->first) first_failure.emplace(i, std::move(done.error()));
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  detail::serve_on_threads(count, threads, serve);
  if (first_failure) return std::unexpected(std::move(first_failure->second));
  return {};
}

// What a job of `for_each_index_ordered` may ask while it runs.
class JobState {
 public:
  JobState(std::size_t index, const std::atomic<std::size_t>& lowest_failed)
      : index_(index), lowest_failed_(lowest_failed) {}
  // True once a job of lower index failed: this job's outcome can no longer be the answer, so it
  // may give up early (with any failure of its own).
  bool outrun() const { return lowest_failed_.load(std::memory_order_relaxed) < index_; }

 private:
  std::size_t index_;
  const std::atomic<std::size_t>& lowest_failed_;
};

// Calls job(i) for every i in `order` (a permutation of [0, order.size())) on up to `threads`
// threads, handing the indices out in that order: a long job listed first starts first. The
// answer is the one running the jobs one by one in index order would give: the failure of the
// lowest index. After a failure, jobs of lower index still run (one of them may fail and be the
// answer) and jobs of higher index are no longer started.
template <typename Error>
std::expected<void, Error> for_each_index_ordered(
    const std::vector<std::size_t>& order, std::size_t threads,
    const std::function<std::expected<void, Error>(std::size_t, const JobState&)>& job) {
  const std::size_t count = order.size();
  std::atomic<std::size_t> next = 0;
  std::atomic<std::size_t> lowest_failed = count;
  std::mutex mutex;
  std::optional<Error> failure;
  auto serve = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) return;
      const std::size_t i = order[k];
      if (i > lowest_failed.load(std::memory_order_relaxed)) continue;
      auto done = job(i, JobState(i, lowest_failed));
      if (done) continue;
      std::lock_guard lock(mutex);
      if (i < lowest_failed.load(std::memory_order_relaxed)) {
        failure.emplace(std::move(done.error()));
        lowest_failed.store(i, std::memory_order_relaxed);
      }
    }
  };
  detail::serve_on_threads(count, threads, serve);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace quillstow::parallel
