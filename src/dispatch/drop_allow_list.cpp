// Canonicalising happens under the list's lock so that entries keep clock order.
#include "dispatch/drop_allow_list.hpp"

#include <system_error>

#include "audit/audit_emit.hpp"
#include "base/io_error.hpp"

namespace quillstow {
namespace {

bool expired(const DropEntry& e, std::chrono::steady_clock::time_point now) {
  return now > e.recorded_at && now - e.recorded_at > drop_entry_lifetime;
}

// Paths compare by component, so doubled or trailing separators do not matter.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  auto next = [](std::filesystem::path::iterator& it, const std::filesystem::path& p) {
    while (it != p.end() && it->empty()) ++it;
  };
  for (;;) {
    next(ia, a);
    next(ib, b);
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (ia->native() != ib->native()) return false;
    ++ia;
    ++ib;
  }
}

void record(DropEventAllowList::Queue& queue, const std::string& raw, std::chrono::steady_clock::time_point now) {
  std::error_code ec;
  std::filesystem::path canonical;
  if (raw.find('\0') != std::string::npos) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    canonical = std::filesystem::canonical(raw, ec);
  }
  if (ec) {
    audit_emit::emit_failed("attachment_mutation", "drop_allow_list_canonicalize_failed",
                            {{"error_kind", std::string(errno_kind(ec.value()))}});
    return;
  }
  queue.push_back({std::move(canonical), now});
}

}  // namespace

bool DropEventAllowList::take(const std::filesystem::path& path) {
  auto guard = lock();
  drop_allow_list::prune_expired(entries_, std::chrono::steady_clock::now());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (same_path(it->path, path)) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

namespace drop_allow_list {

void prune_expired(DropEventAllowList::Queue& queue, std::chrono::steady_clock::time_point now) {
  while (!queue.empty() && expired(queue.front(), now)) queue.pop_front();
}

void on_drag_drop(DropEventAllowList& list, const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::drag_drop) return;
  auto guard = list.lock();
  const auto now = std::chrono::steady_clock::now();
  prune_expired(list.entries(), now);
  for (const std::string& p : event.paths) record(list.entries(), p, now);
}

void allow_picked_paths(DropEventAllowList& list, const std::filesystem::path& path) {
  auto guard = list.lock();
  const auto now = std::chrono::steady_clock::now();
  prune_expired(list.entries(), now);
  record(list.entries(), path.native(), now);
}

}  // namespace drop_allow_list
}  // namespace quillstow
