// A capture of the events raised while it is alive, for tests: a subscriber attached beside the
// process's one, so it sees every event of the process whether or not that one is installed.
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

// Attaches itself on construction and leaves on destruction; several can be alive at once, on
// any threads. Events below `min` are not kept.
class CapturingSubscriber final : public Subscriber {
 public:
  explicit CapturingSubscriber(Level min = Level::Trace);
  CapturingSubscriber(const CapturingSubscriber&) = delete;
  CapturingSubscriber& operator=(const CapturingSubscriber&) = delete;

  // A snapshot of what was caught so far, in the order the events were raised.
  std::vector<CapturedEvent> events() const;
  // Only the events of one target.
  std::vector<CapturedEvent> events_for(std::string_view target) const;
  std::size_t size() const;
  void clear();

  Level min_level() const override { return min_; }
  void on_event(const Event& event) override;

 private:
  Level min_;
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
  Attachment attachment_{*this};  // last: leaves before the events go
};

}  // namespace quillstow::audit
