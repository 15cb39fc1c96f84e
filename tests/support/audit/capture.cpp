/*
 * Copies each raised event into strings of its own and appends it to one list under a mutex, so
 * tests can read while other threads still raise events.
 */
#include "audit/capture.hpp"

namespace quillstow::audit {

std::optional<std::string> CapturedEvent::field(std::string_view name) const {
  for (const CapturedField& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

CapturingSubscriber::CapturingSubscriber(Level min) : min_(min) {}

// Keeps whatever it is handed; min_ is not checked here, only reported through min_level().
void CapturingSubscriber::on_event(const Event& event) {
  CapturedEvent e{std::string(event.target), event.level, {}};
  e.fields.reserve(event.fields.size());
  for (const Field& f : event.fields)
    e.fields.push_back({std::string(f.name), f.value.kind(), f.value.to_text()});
  // Taken only once the copy is built, so threads raising events together wait just for the
  // append.
  std::lock_guard lock(mu_);
  events_.push_back(std::move(e));
}

std::vector<CapturedEvent> CapturingSubscriber::events() const {
  std::lock_guard lock(mu_);
  // Copied before the guard unlocks, so a later clear() leaves the caller's list intact.
  return events_;
}

std::vector<CapturedEvent> CapturingSubscriber::events_for(std::string_view target) const {
  std::vector<CapturedEvent> out;
  std::lock_guard lock(mu_);
  for (const CapturedEvent& e : events_) {
    if (e.target == target) out.push_back(e);
  }
  return out;
}

std::size_t CapturingSubscriber::size() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

void CapturingSubscriber::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

}  // namespace quillstow::audit
