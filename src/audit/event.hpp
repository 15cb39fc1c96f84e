// The process's structured events: a target, a level and ordered named fields, handed to the
// one process-wide subscriber and to any attached ones; also the bridge for plain log records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "audit/text_form.hpp"

namespace quillstow::audit {

// Ordered from the most verbose; a subscriber admits its minimum level and everything above.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// How a field's value was recorded, which decides how a line shows it: text quoted and
// escaped, display text exactly as it is.
enum class ValueKind : std::uint8_t { Text, Signed, Unsigned, Bool, Display };

class Value {
 public:
  template <TextLike T>
  Value(const T& s) : kind_(ValueKind::Text), text_(std::string_view(s)) {}  // NOLINT: implicit on purpose
  template <Integer T>
  Value(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = ValueKind::Signed;
      i_ = v;
    } else {
      kind_ = ValueKind::Unsigned;
      u_ = v;
    }
  }
  template <class T>
  requires std::same_as<T, bool> Value(T v) : kind_(ValueKind::Bool), b_(v) {}  // NOLINT

  static Value display(std::string text) {
    Value v;
    v.kind_ = ValueKind::Display;
    v.text_ = std::move(text);
    return v;
  }

  ValueKind kind() const { return kind_; }
  // Text and display values.
  const std::string& text() const { return text_; }
  std::int64_t as_signed() const { return i_; }
  bool as_bool() const { return b_; }

  // The value as plain text: texts unquoted, integers in decimal, booleans as true/false.
  std::string to_text() const;

 private:
  Value() = default;
  ValueKind kind_ = ValueKind::Text;
  std::string text_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  bool b_ = false;
};

// A value recorded as text (quoted and escaped in a line).
template <HasTextForm T>
Value text(const T& v) {
  return Value(text_form(v));
}

// A value recorded by its display form (written into a line unchanged).
template <HasTextForm T>
Value display(const T& v) {
  return Value::display(text_form(v));
}

struct Field {
  std::string_view name;
  Value value;
};

struct Event {
  std::string_view target;
  Level level;
  std::span<const Field> fields;
};

// Receives every admitted event. Called on whichever thread raised the event, concurrently.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual Level min_level() const = 0;
  virtual void on_event(const Event& event) = 0;
};

// Makes `subscriber` the process's one subscriber; it lives until the process ends. Fails
// (and destroys the given one) when a subscriber is already set.
bool set_global_subscriber(std::unique_ptr<Subscriber> subscriber);

// Keeps `subscriber` attached beside the process's one while it lives; going away also waits out
// any delivery to it still under way. Any number can be attached at once, on any threads, and
// come and go while events are raised. An attached subscriber is given every event at its level
// and above, and every plain log record at its level whether or not log records are connected;
// while one is attached, every level is enabled.
class Attachment {
 public:
  explicit Attachment(Subscriber& subscriber);
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  Subscriber* subscriber_;
};

// Routes plain log records into events from now on, at `min` and above. Only the first
// call connects; later ones fail.
bool connect_log_records(Level min);

// Whether an event at `level` would reach anyone; lets callers skip building costly fields.
bool enabled(Level level);

// Raises an event. With no subscriber, or below its level, the event goes nowhere (except to
// attached subscribers).
void event(Level level, std::string_view target, std::span<const Field> fields);
inline void event(Level level, std::string_view target, std::initializer_list<Field> fields) {
  event(level, target, std::span<const Field>(fields.begin(), fields.size()));
}

// A plain log record, as libraries write them: becomes an event of the record's own target
// with one field `message` once log records are connected.
void log_record(std::string_view target, Level level, std::string_view message);

}  // namespace quillstow::audit
