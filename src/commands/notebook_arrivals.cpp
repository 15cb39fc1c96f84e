/*
 * Keeps the numbers of turns still held in an ordered set, so the smallest open number tells a
 * waiter whether anything earlier remains.
 */
#include "commands/notebook_arrivals.hpp"

#include <algorithm>

namespace quillstow::commands {

NotebookArrivals::Turn& NotebookArrivals::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // The turn held so far goes back first; overwritten, its number would stay in open_ and block
    // later waiters.
    release();
    owner_ = other.owner_;
    number_ = other.number_;
    other.owner_ = nullptr;
  }
  return *this;
}

void NotebookArrivals::Turn::release() {
  if (owner_) owner_->leave(number_);
  owner_ = nullptr;
}

NotebookArrivals::Turn NotebookArrivals::arrive() {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = next_++;
  open_.insert(number);
  return Turn(this, number);
}

void NotebookArrivals::wait_for_earlier(const Turn& turn) {
  std::unique_lock lock(mutex_);
  // With 3 and 5 open, turn 5 sleeps until 3 leaves.
  left_.wait(lock, [&] { return open_.empty() || *open_.begin() >= turn.number(); });
}

void NotebookArrivals::leave(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    open_.erase(number);
  }
  left_.notify_all();
}

bool takes_notebook(Runs runs, std::span<const Arg> takes) {
  return runs == Runs::blocking || std::ranges::find(takes, Arg::handle) != takes.end();
}

}  // namespace quillstow::commands
