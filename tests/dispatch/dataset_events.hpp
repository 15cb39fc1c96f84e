// The table bodies' events as "stream op fields": their streams share the catch-all target of the
// audit trail and carry their name in the field `stream`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit/capture.hpp"

namespace quillstow::test {

inline std::vector<std::string> stream_events(const audit::CapturingSubscriber& captured,
                                              std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& e : captured.events()) {
    const std::string stream = e.field("stream").value_or(e.target);
    if (stream.starts_with(prefix))
      out.push_back(stream + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
  }
  return out;
}

}  // namespace quillstow::test
