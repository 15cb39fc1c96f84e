/*
 * Formats one event as time, level, target and fields in their given order, closed by a newline.
 * The result is appended to the caller's string, and the time comes in as an argument, so no clock
 * is read and no state is kept. A field named message is written bare with control characters
 * escaped, and other fields as name=value according to their kind. Colours only add escape
 * sequences around the same text.
 */
#include "audit/line_format.hpp"

#include <cstdio>

#include "base/debug_text.hpp"
#include "base/utf8.hpp"

namespace quillstow::audit {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// Each result is five characters wide, so that the targets after it line up.
std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

// Rounds down where the built-in division rounds toward zero: for -1 and 86400000000 the quotient
// 0 is lowered to -1. Without this, format_time would get a negative time of day for moments
// before the epoch; with it, -1 becomes the last microsecond of the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A message is written bare, so the characters that could drive a terminal (bell, backspace,
// form feed, escape, delete and the C1 controls) are escaped; everything else stays as is,
// line breaks included.
void append_message(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto d = utf8::decode(text, i);
    if (!d) {
      // The loop moves on by this length, so it has to be at least 1 for the scan to end.
      const std::size_t n = utf8::ill_formed_length(text, i);
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    const char32_t c = d->cp;
    // An escape character, 0x1B, comes out as the four visible characters \x1b; tab and line feed
    // are not in this list and pass through.
    if (c == 0x07 || c == 0x08 || c == 0x0C || c == 0x1B || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c >= 0x80 && c <= 0x9F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(i, d->len));
    }
    i += d->len;
  }
}

}  // namespace

std::string format_time(TimePoint t) {
  const std::int64_t us = t.time_since_epoch().count();
  const std::int64_t day_us = 86'400'000'000LL;
  const std::int64_t days = floor_div(us, day_us);
  const std::int64_t in_day = us - days * day_us;
  const CivilDate date = civil_from_days(days);
  // For example, 45296000007 microseconds into the day give 45296 seconds and 7 microseconds,
  // printed as 12:34:56.000007.
  const auto secs = in_day / 1'000'000;
  const auto micros = in_day % 1'000'000;

  // At least four digits, with a sign only outside 0 to 9999: year 5 gives 0005, -5 gives -0005
  // and 10000 gives +10000.
  char year[32];
  if (date.year > 9999)
    std::snprintf(year, sizeof year, "+%lld", static_cast<long long>(date.year));
  else if (date.year < 0)
    std::snprintf(year, sizeof year, "-%04lld", -static_cast<long long>(date.year));
  else
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ", year, date.month, date.day,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60), static_cast<long long>(micros));
  return buf;
}

void format_line(std::string& out, const Event& event, TimePoint now, bool colours) {
  const std::string time = format_time(now);
  if (colours) {
    out.append(kDim).append(time).append(kReset);
    out += ' ';
    out.append(level_colour(event.level)).append(padded_level(event.level)).append(kReset);
    out += ' ';
    out.append(kDim).append(event.target).append(":").append(kReset);
    out += ' ';
  } else {
    out.append(time);
    out += ' ';
    out.append(padded_level(event.level));
    out += ' ';
    out.append(event.target).append(": ");
  }

  bool first = true;
  for (const Field& f : event.fields) {
    // Origin details that bridged log records carry are noise in the trail.
    if (f.name.starts_with("log.")) continue;
    // Reached only by fields that are written, so a skipped one leaves no stray space, even at the
    // start.
    if (!first) out += ' ';
    first = false;
    // Matched by name at any position and taken through to_text whatever its kind, so a message
    // recorded as text is not quoted.
    if (f.name == "message") {
      append_message(out, f.value.to_text());
      continue;
    }
    if (colours)
      out.append(kItalic).append(f.name).append(kReset).append(kDim).append("=").append(kReset);
    else
      out.append(f.name).append("=");
    // Quoting shows where a text value ends; display text must bring any quotes it needs, as the
    // fields text from audit_emit does. Integers and booleans go through to_text because text() is
    // empty for them.
    switch (f.value.kind()) {
      case ValueKind::Text:
        out.append(debug_quote(f.value.text()));
        break;
      case ValueKind::Display:
        out.append(f.value.text());
        break;
      default:
        out.append(f.value.to_text());
        break;
    }
  }
  out += '\n';
}

}  // namespace quillstow::audit
