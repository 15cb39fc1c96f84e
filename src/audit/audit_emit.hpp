// Reports of changes to stored data: a stream, an operation word and ordered key=value
// fields, rendered into one line of text and raised as an event of the stream's target.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "audit/text_form.hpp"

namespace quillstow::audit_emit {

// The streams that several modules report on.
inline constexpr std::string_view bundle_lifecycle = "quillstow.bundle_lifecycle";
inline constexpr std::string_view bundle_lifecycle_failed = "quillstow.bundle_lifecycle_failed";
inline constexpr std::string_view search_mutation = "quillstow.search_mutation";
inline constexpr std::string_view search_mutation_failed = "quillstow.search_mutation_failed";

// A field's value by its text form, taken when the field is built: texts as they are,
// integers in decimal, booleans as true/false, paths and errors by their display text.
class FieldValue {
 public:
  template <class T>
  requires audit::HasTextForm<T> FieldValue(const T& v)
      : text_(audit::text_form(v)) {}                   // NOLINT: implicit on purpose
  FieldValue(std::string&& s) : text_(std::move(s)) {}  // NOLINT

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Field {
  std::string_view key;
  FieldValue value;
};

using Fields = std::span<const Field>;

// key=value pairs joined by single spaces; a value holding any White_Space character is put
// in double quotes with its inner double quotes escaped, nothing else.
std::string format_fields(Fields fields);
inline std::string format_fields(std::initializer_list<Field> fields) {
  return format_fields(Fields(fields.begin(), fields.size()));
}

// A change that happened: an info event on the stream's own target when the stream is a
// known one, otherwise on `quillstow.audit` with the stream in a field of its own.
void emit(std::string_view stream, std::string_view op, Fields fields);
inline void emit(std::string_view stream, std::string_view op, std::initializer_list<Field> fields = {}) {
  emit(stream, op, Fields(fields.begin(), fields.size()));
}

// A change refused or failed: a warning event, on the failure stream's own target when it is
// a known one, otherwise on `quillstow.audit_failed`.
void emit_failed(std::string_view stream, std::string_view op, Fields fields);
inline void emit_failed(std::string_view stream, std::string_view op,
                        std::initializer_list<Field> fields = {}) {
  emit_failed(stream, op, Fields(fields.begin(), fields.size()));
}

}  // namespace quillstow::audit_emit
