// A capture of the events raised while it is alive, for tests: it sees every event of the
// process whether or not a subscriber is installed, alongside that subscriber.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/event.hpp"

namespace quillstow::audit {

struct CapturedField {
  std::string name;
  ValueKind kind;
  std::string value;  // plain text: texts unquoted, integers in decimal, booleans true/false
};

struct CapturedEvent {
  std::string target;
  Level level;
  std::vector<CapturedField> fields;

  // The first field of that name.
  std::optional<std::string> field(std::string_view name) const;
};

// Registers itself on construction and leaves on destruction; several can be alive at once,
// on any threads. Events below `min` are not kept.
class CapturingSubscriber {
 public:
  explicit CapturingSubscriber(Level min = Level::Trace);
  ~CapturingSubscriber();
  CapturingSubscriber(const CapturingSubscriber&) = delete;
  CapturingSubscriber& operator=(const CapturingSubscriber&) = delete;

  // A snapshot of what was caught so far, in the order the events were raised.
  std::vector<CapturedEvent> events() const;
  // Only the events of one target.
  std::vector<CapturedEvent> events_for(std::string_view target) const;
  std::size_t size() const;
  void clear();

  // Called by the process-wide dispatch.
  void record(const Event& event);
  Level min_level() const { return min_; }

 private:
  Level min_;
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
};

}  // namespace quillstow::audit
