// Canonicalising happens under the list's lock so that entries keep clock order.
#include "dispatch/drop_allow_list.hpp"

#include <system_error>

#include "audit/event.hpp"
#include "base/io_error.hpp"
#include "dispatch/notebook_paths.hpp"

namespace quillstow {
namespace {

// The first test keeps an entry live when the clock reads earlier than its recording. For one
// recorded at 100 s, readings of 95 s and 130 s leave it live, and 131 s expires it.
bool expired(const DropEntry& e, MonotonicClock::time_point now) {
  return now > e.recorded_at && now - e.recorded_at > drop_entry_lifetime;
}

void record(DropEventAllowList::Queue& queue, const std::string& raw, MonotonicClock::time_point now) {
  std::error_code ec;
  std::filesystem::path canonical;
  // The system call behind canonical stops at a NUL, so "a.txt\0b" would be resolved and recorded
  // as "a.txt".
  if (raw.find('\0') != std::string::npos) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    canonical = std::filesystem::canonical(raw, ec);
  }
  if (ec) {
    const audit::Field fields[] = {{"op", "drop_allow_list_canonicalize_failed"},
                                   {"error_kind", errno_kind(ec.value())}};
    audit::event(audit::Level::Warn, "quillstow.attachment_mutation_failed", fields);
    return;
  }
  // Appending keeps the oldest entry in front. Duplicates are not merged: a path recorded twice
  // can be taken twice.
  queue.push_back({std::move(canonical), now});
}

}  // namespace

DropEventAllowList::Guard DropEventAllowList::lock() {
  Guard guard(std::unique_lock<std::mutex>(mutex_), *this);
  // The flag is read only once the guard holds the mutex, and cleared so that one abnormal end is
  // logged once.
  if (poisoned_) {
    poisoned_ = false;
    const audit::Field fields[] = {{"event", "drop_allow_list_mutex_poison_recovered"}};
    audit::event(audit::Level::Warn, log_target, fields);
  }
  return guard;
}

bool DropEventAllowList::take(const std::filesystem::path& path) {
  auto guard = lock();
  drop_allow_list::prune_expired(entries_, guard.now());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (notebook_state::same_path(it->path, path)) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

namespace drop_allow_list {

// Stops at the first live entry, which suffices while entries stand in clock order.
void prune_expired(DropEventAllowList::Queue& queue, MonotonicClock::time_point now) {
  while (!queue.empty() && expired(queue.front(), now)) queue.pop_front();
}

void record_drop(DropEventAllowList& list, const std::vector<std::string>& paths) {
  auto guard = list.lock();
  // Read under the lock, so a list waiting its turn cannot append an older time behind a newer
  // one.
  const auto now = guard.now();
  prune_expired(guard.queue(), now);
  for (const std::string& p : paths) record(guard.queue(), p, now);
}

void on_drag_drop(DropEventAllowList& list, const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::drag_drop) return;
  record_drop(list, event.paths);
}

void allow_picked_paths(DropEventAllowList& list, const std::filesystem::path& path) {
  record_drop(list, {path.native()});
}

}  // namespace drop_allow_list
}  // namespace quillstow
