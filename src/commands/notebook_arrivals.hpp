// The order in which notebook commands reached the application: each takes a turn when the
// dispatcher starts it and gives it back when its task ends, so the shutdown record can wait for
// every notebook command that arrived before it instead of overtaking the saves queued at quit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>

#include "commands/command_arguments.hpp"

namespace quillstow::commands {

class NotebookArrivals {
 public:
  // Held by a task from its start to its end; moving it along (to the blocking pool) keeps it.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : owner_(other.owner_), number_(other.number_) { other.owner_ = nullptr; }
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    bool held() const { return owner_ != nullptr; }
    // Blocks until every turn taken before this one has been given back (at once when not held).
    void wait_for_earlier() const {
      if (owner_) owner_->wait_for_earlier(*this);
    }
    std::uint64_t number() const { return number_; }

   private:
    friend class NotebookArrivals;
    Turn(NotebookArrivals* owner, std::uint64_t number) : owner_(owner), number_(number) {}
    void release();
    NotebookArrivals* owner_ = nullptr;
    std::uint64_t number_ = 0;
  };

  // The dispatcher, in the order the commands arrive (the main thread).
  Turn arrive();
  // Blocks until every turn taken before `turn` has been given back.
  void wait_for_earlier(const Turn& turn);

 private:
  void leave(std::uint64_t number);
  std::mutex mutex_;
  std::condition_variable left_;
  std::uint64_t next_ = 0;
  std::set<std::uint64_t> open_;
};

// Commands that work on the open notebook: those that take `handle`, and the blocking-pool tasks,
// which reach it through the application.
bool takes_notebook(Runs runs, std::span<const Arg> takes);

}  // namespace quillstow::commands
