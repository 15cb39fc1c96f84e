/*
 * Delivers events on the raising thread, first to the process-wide subscriber and then to the
 * attached ones. Events and plain log records take the same two delivery steps, but a log record
 * reaches the process-wide subscriber only once a threshold for log records has been set. All
 * state sits in one Dispatch: the process-wide side is read through atomics without a lock, the
 * attached list under a shared lock.
 */
#include "audit/event.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace quillstow::audit {
namespace {

// Higher than the rank of any Level (0 to 4), so a test of rank against it fails for all of them;
// in log_min it also marks log records as not yet connected.
constexpr int kOff = 255;  // no level admitted

int rank(Level level) { return static_cast<int>(level); }

struct Dispatch {
  std::mutex install_mu;  // serialises setting the subscriber and connecting log records
  std::atomic<Subscriber*> global{nullptr};
  std::atomic<int> global_min{kOff};
  std::atomic<int> log_min{kOff};

  // Mirrors attached.size(), so that raising an event with nothing attached costs one atomic load
  // and no lock.
  std::atomic<std::size_t> attached_count{0};
  std::shared_mutex attached_mu;
  std::vector<Subscriber*> attached;
};

// Never destroyed: events can still be raised from other objects' destructors at exit.
Dispatch& dispatch() {
  static Dispatch* d = new Dispatch;
  return *d;
}

void to_global(Dispatch& d, const Event& ev) {
  Subscriber* g = d.global.load(std::memory_order_acquire);
  if (g && rank(ev.level) >= d.global_min.load(std::memory_order_relaxed)) g->on_event(ev);
}

void to_attached(Dispatch& d, const Event& ev) {
  if (d.attached_count.load(std::memory_order_acquire) == 0) return;
  // Held while on_event runs, so an Attachment cannot finish going away in the middle of a
  // delivery. For the same reason on_event must not create or destroy an Attachment: that takes
  // this mutex exclusively.
  std::shared_lock lock(d.attached_mu);
  for (Subscriber* s : d.attached) {
    if (rank(ev.level) >= rank(s->min_level())) s->on_event(ev);
  }
}

}  // namespace

Attachment::Attachment(Subscriber& subscriber) : subscriber_(&subscriber) {
  Dispatch& d = dispatch();
  std::unique_lock lock(d.attached_mu);
  d.attached.push_back(subscriber_);
  d.attached_count.store(d.attached.size(), std::memory_order_release);
}

Attachment::~Attachment() {
  Dispatch& d = dispatch();
  // Taking the lock exclusively also waits out any delivery to the subscriber still under way.
  std::unique_lock lock(d.attached_mu);
  std::erase(d.attached, subscriber_);
  d.attached_count.store(d.attached.size(), std::memory_order_release);
}

std::string Value::to_text() const {
  switch (kind_) {
    case ValueKind::Text:
    case ValueKind::Display:
      return text_;
    case ValueKind::Signed:
      return text_form(i_);
    case ValueKind::Unsigned:
      return text_form(u_);
    case ValueKind::Bool:
      return text_form(b_);
  }
  return {};
}

bool set_global_subscriber(std::unique_ptr<Subscriber> subscriber) {
  if (!subscriber) return false;
  Dispatch& d = dispatch();
  std::lock_guard lock(d.install_mu);
  if (d.global.load(std::memory_order_relaxed) != nullptr) return false;
  // Stored before the pointer is published: the release store below pairs with the acquire load in
  // to_global, so a thread that sees the subscriber also sees this minimum. It is read once here,
  // whereas attached subscribers are asked for theirs at each event.
  d.global_min.store(rank(subscriber->min_level()), std::memory_order_relaxed);
  // Kept for the life of the process on purpose: threads may be raising events until exit.
  d.global.store(subscriber.release(), std::memory_order_release);
  return true;
}

bool connect_log_records(Level min) {
  Dispatch& d = dispatch();
  std::lock_guard lock(d.install_mu);
  if (d.log_min.load(std::memory_order_relaxed) != kOff) return false;
  d.log_min.store(rank(min), std::memory_order_release);
  return true;
}

bool enabled(Level level) {
  Dispatch& d = dispatch();
  // The attached minimums are not consulted, so the answer can be true for an event that the
  // attached subscribers then turn down.
  if (d.attached_count.load(std::memory_order_acquire) > 0) return true;
  return d.global.load(std::memory_order_acquire) != nullptr &&
         rank(level) >= d.global_min.load(std::memory_order_relaxed);
}

void event(Level level, std::string_view target, std::span<const Field> fields) {
  Dispatch& d = dispatch();
  // Borrows the caller's target and fields, so a subscriber that keeps anything past on_event must
  // copy it.
  const Event ev{target, level, fields};
  to_global(d, ev);
  to_attached(d, ev);
}

void log_record(std::string_view target, Level level, std::string_view message) {
  Dispatch& d = dispatch();
  // This threshold comes on top of the subscriber's own, which to_global still checks: connected
  // at Debug with a subscriber at Info, a Debug record is dropped there.
  const bool connected = rank(level) >= d.log_min.load(std::memory_order_acquire);
  const bool attached = d.attached_count.load(std::memory_order_acquire) > 0;
  // Leaves before the message is copied into a Value.
  if (!connected && !attached) return;
  const Field field{"message", Value::display(std::string(message))};
  const Event ev{target, level, std::span<const Field>(&field, 1)};
  if (connected) to_global(d, ev);
  to_attached(d, ev);
}

}  // namespace quillstow::audit
