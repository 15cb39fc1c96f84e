// The text line that one event becomes in the audit day files and on standard error:
// UTC time with microseconds, padded level, target, then the fields.
#pragma once

#include <string>

#include "audit/event.hpp"
#include "base/clock.hpp"

namespace quillstow::audit {

// 2025-03-01T09:15:02.123456Z. Years above 9999 get a leading `+`, years before 1 a `-`.
std::string format_time(TimePoint t);

// Appends the whole line for `event`, stamped with `now`, ending in a line feed. With
// `colours`, the time and target are dimmed, the level coloured and field names italic.
void format_line(std::string& out, const Event& event, TimePoint now, bool colours);

}  // namespace quillstow::audit
