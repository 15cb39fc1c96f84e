// `DropEventAllowList`: the short-lived record of files the user handed over by a drop on the
// window or a native picker; one import may take each recorded path once within 30 seconds.
#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch/monotonic_clock.hpp"

namespace quillstow {

struct DropEntry {
  std::filesystem::path path;  // canonical
  MonotonicClock::time_point recorded_at;
};

// An entry older than this is expired; one exactly this old is not.
inline constexpr std::chrono::seconds drop_entry_lifetime{30};

// Managed state, one per process. Its lock is taken alone, never together with another lock.
class DropEventAllowList {
 public:
  using Queue = std::deque<DropEntry>;

  // The target of the event written when the lock is taken over from a holder that ended
  // abnormally.
  static constexpr std::string_view log_target = "quillstow_api_host::drop_allow_list";

  // The clock must outlive the list.
  explicit DropEventAllowList(const MonotonicClock& clock = MonotonicClock::steady()) : clock_(&clock) {}
  DropEventAllowList(const DropEventAllowList&) = delete;
  DropEventAllowList& operator=(const DropEventAllowList&) = delete;

  // Holds the lock while alive. A holder left by an exception poisons the lock: the next `lock`
  // takes it over with the queue as it is, and logs that once.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)),
          list_(std::exchange(other.list_, nullptr)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (list_ && std::uncaught_exceptions() > exceptions_) list_->poisoned_ = true;
    }
    Queue& queue() const { return list_->entries_; }
    // One reading of the list's clock.
    MonotonicClock::time_point now() const { return list_->clock_->now(); }

   private:
    friend class DropEventAllowList;
    Guard(std::unique_lock<std::mutex> lock, DropEventAllowList& list)
        : lock_(std::move(lock)), list_(&list), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    DropEventAllowList* list_;
    int exceptions_;
  };

  Guard lock();

  // Removes the first unexpired entry whose path equals the canonical `path` (component by
  // component); true when there was one. The caller makes the path canonical first.
  bool take(const std::filesystem::path& path);

  // The queue without the lock, for tests that look at it while no one else can.
  Queue& entries() { return entries_; }

 private:
  const MonotonicClock* clock_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  Queue entries_;
};

// An event of a window, as far as the drop hook reads it.
struct WindowEvent {
  enum class Kind { drag_enter, drag_over, drag_drop, drag_leave, other };
  Kind kind = Kind::other;
  std::vector<std::string> paths;  // drag_drop (and drag_enter): the dragged paths
  double x = 0;
  double y = 0;
};

namespace drop_allow_list {

// Removes expired entries from the front: an entry is expired when `now` is more than 30 seconds
// after its reading; a reading earlier than the entry's is not.
void prune_expired(DropEventAllowList::Queue& queue, MonotonicClock::time_point now);

// Records the paths of one drop under one clock reading, in the order given. A path that cannot
// be made canonical is skipped with the event `drop_allow_list_canonicalize_failed`.
void record_drop(DropEventAllowList& list, const std::vector<std::string>& paths);

// The window's hook: records the paths of a file drop; every other event is ignored.
void on_drag_drop(DropEventAllowList& list, const WindowEvent& event);

// Records one path chosen in a native picker.
void allow_picked_paths(DropEventAllowList& list, const std::filesystem::path& path);

}  // namespace drop_allow_list
}  // namespace quillstow
