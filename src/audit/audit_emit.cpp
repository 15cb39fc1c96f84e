/*
 * Renders a report's fields into one key=value text and raises it as a single audit event. The
 * success and failure entry points differ only in level, table of known streams and catch-all
 * target, and both hand over to raise. There a stream found in the table becomes the event's
 * target, while an unlisted one travels in a field of its own on the catch-all. Nothing is kept
 * between calls.
 */
#include "audit/audit_emit.hpp"

#include <algorithm>
#include <array>

#include "audit/event.hpp"
#include "base/white_space.hpp"

namespace quillstow::audit_emit {
namespace {

// Streams with a target of their own; any other name shares the catch-all target.
constexpr std::array<std::string_view, 10> kKnownStreams = {
    "quillstow.container_mutation", "quillstow.attachment_mutation", "quillstow.blob_mutation",
    "quillstow.hierarchy_mutation", "quillstow.bundle_lifecycle",    "quillstow.search_mutation",
    "quillstow.tag_mutation",       "quillstow.host_request",        "quillstow.host_lifecycle",
    "quillstow.host_object",
};

// Not simply the names above with _failed appended: the host_request entry ends in _refused.
constexpr std::array<std::string_view, 10> kKnownFailureStreams = {
    "quillstow.container_mutation_failed", "quillstow.attachment_mutation_failed",
    "quillstow.blob_mutation_failed",      "quillstow.hierarchy_mutation_failed",
    "quillstow.bundle_lifecycle_failed",   "quillstow.search_mutation_failed",
    "quillstow.tag_mutation_failed",       "quillstow.host_request_refused",
    "quillstow.host_lifecycle_failed",     "quillstow.host_object_failed",
};

void raise(audit::Level level, const std::array<std::string_view, 10>& known, std::string_view catch_all,
           std::string_view stream, std::string_view op, Fields fields) {
  std::string rendered = format_fields(fields);
  // Whole names are compared within one table only, so a failure stream passed to emit is not
  // found and lands on quillstow.audit.
  if (std::ranges::find(known, stream) != known.end()) {
    // Recorded as display because the text already carries its own quotes; recorded as text, it
    // would be quoted and escaped again when the line is formatted.
    const audit::Field out[] = {{"op", audit::Value(op)},
                                {"fields", audit::Value::display(std::move(rendered))}};
    audit::event(level, stream, out);
  } else {
    const audit::Field out[] = {{"op", audit::Value(op)},
                                {"stream", audit::Value(stream)},
                                {"fields", audit::Value::display(std::move(rendered))}};
    audit::event(level, catch_all, out);
  }
}

}  // namespace

std::string format_fields(Fields fields) {
  std::string out;
  bool first = true;
  for (const Field& f : fields) {
    if (!first) out += ' ';
    first = false;
    out.append(f.key);
    out += '=';
    const std::string& v = f.value.text();
    // Only white space brings quotes: the value a b under key k gives k="a b", and an empty value
    // gives k= with nothing after it.
    if (!contains_white_space(v)) {
      out.append(v);
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

void emit(std::string_view stream, std::string_view op, Fields fields) {
  raise(audit::Level::Info, kKnownStreams, "quillstow.audit", stream, op, fields);
}

void emit_failed(std::string_view stream, std::string_view op, Fields fields) {
  raise(audit::Level::Warn, kKnownFailureStreams, "quillstow.audit_failed", stream, op, fields);
}

}  // namespace quillstow::audit_emit
