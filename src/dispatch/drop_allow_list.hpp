// `DropEventAllowList`: the short-lived record of files the user handed over by a drop on the
// window or a native picker; one import may take each recorded path once within 30 seconds.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quillstow {

struct DropEntry {
  std::filesystem::path path;  // canonical
  std::chrono::steady_clock::time_point recorded_at;
};

// An entry older than this is expired; one exactly this old is not.
inline constexpr std::chrono::seconds drop_entry_lifetime{30};

class DropEventAllowList {
public:
  using Queue = std::deque<DropEntry>;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Removes the first unexpired entry equal to the canonical `path`; true when there was one.
  bool take(const std::filesystem::path& path);

  // The queue, for the operations that hold the lock (and tests).
  Queue& entries() { return entries_; }

private:
  std::mutex mutex_;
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

// Removes expired entries from the front.
void prune_expired(DropEventAllowList::Queue& queue, std::chrono::steady_clock::time_point now);

// The window's hook: records every path of a file drop that can be made canonical, under one clock
// reading; every other event is ignored. A path that cannot be made canonical is reported as
// `drop_allow_list_canonicalize_failed` and skipped.
void on_drag_drop(DropEventAllowList& list, const WindowEvent& event);

// Records one path chosen in a native picker.
void allow_picked_paths(DropEventAllowList& list, const std::filesystem::path& path);

}  // namespace drop_allow_list
}  // namespace quillstow
