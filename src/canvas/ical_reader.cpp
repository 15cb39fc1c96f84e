/*
 * Reads iCalendar text in layers: folded lines are joined, each joined line is split into name,
 * parameters and value, and a stack of open component names checks the nesting. Components
 * directly inside a calendar object are collected and returned in the order in which they end.
 * Properties of the calendar object itself and everything nested deeper are parsed and checked but
 * not returned. The first error ends the read with its line number and no partial result. The two
 * search functions use the same joining of lines without parsing them.
 */
#include "canvas/ical_reader.hpp"

#include <array>
#include <unordered_map>
#include <utility>

#include "base/utf8.hpp"

namespace quillstow::ical {

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

// Changes only a to z, so the bytes of multi-byte characters pass unaltered and the locale plays
// no part.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names of properties, parameters and components are case-insensitive in the format; only the
// structural ones (BEGIN, END, VCALENDAR, the VALUE type) are compared this way here.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// '\r' counts as blank because one can remain in a line: only a '\r' directly before the line feed
// is removed with it.
bool is_blank_line(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Properties with these names may repeat within a component; of any other name the last one is
// kept.
bool multi_valued(std::string_view name) {
  return name == "ATTENDEE" || name == "ATTACH" || name == "CATEGORIES";
}

// An explicit VALUE parameter decides before the name does: DTSTART;VALUE=TEXT carries text, and
// SUMMARY;VALUE=URI does not.
bool carries_text(const Property& p) {
  if (const Parameter* type = p.parameter("VALUE"))
    return equals_ignoring_case(trim_ascii_space(type->value), "TEXT");
  return default_type_is_text(p.name);
}

// Collects the properties of one component with the single-valued ones kept once.
class ComponentBuilder {
 public:
  explicit ComponentBuilder(std::string name) { component_.name = std::move(name); }

  void add(Property p) {
    // Values are unescaped once, here, so readers of a component must not do it again: two
    // backslashes and an n become one backslash and an n, which a second pass would turn into a
    // line break.
    if (p.value.find('\\') != std::string::npos && carries_text(p)) p.value = unescape_text(p.value);
    if (!multi_valued(p.name)) {
      // The index remembers where a name first appeared, and a later value replaces it there.
      // SUMMARY:A, DTSTART, SUMMARY:B ends as SUMMARY:B, DTSTART.
      auto [it, fresh] = index_.try_emplace(p.name, component_.properties.size());
      if (!fresh) {
        component_.properties[it->second] = std::move(p);
        return;
      }
    }
    component_.properties.push_back(std::move(p));
  }

  // Moves the component out but leaves the index as it was, so the builder must be dropped
  // afterwards, as `read` does.
  Component take() { return std::move(component_); }

 private:
  Component component_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

// Returns the first match, compared exactly as written. The pointer leads into this property's own
// list and lasts only while that list is unchanged.
const Parameter* Property::parameter(std::string_view name) const {
  for (const Parameter& p : parameters)
    if (p.name == name) return &p;
  return nullptr;
}

// For a name that may repeat, such as ATTENDEE, this gives only the first; `find_all` gives them
// all in file order.
const Property* Component::find(std::string_view name) const {
  for (const Property& p : properties)
    if (p.name == name) return &p;
  return nullptr;
}

std::vector<const Property*> Component::find_all(std::string_view name) const {
  std::vector<const Property*> out;
  for (const Property& p : properties)
    if (p.name == name) out.push_back(&p);
  return out;
}

bool UnfoldedLines::next(std::string& out) {
  out.clear();
  if (pos_ >= text_.size()) return false;
  // A joined line is reported under the number of its first physical line, however many follow it.
  line_number_ = next_number_;
  while (true) {
    const std::size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) {
      out.append(text_.substr(pos_));
      pos_ = text_.size();
      return true;
    }
    // The test `lf > pos_` keeps the look-back inside the current piece; for an empty line at the
    // very start there is no byte before it.
    const std::size_t end = lf > pos_ && text_[lf - 1] == '\r' ? lf - 1 : lf;
    out.append(text_.substr(pos_, end - pos_));
    pos_ = lf + 1;
    ++next_number_;
    // A line starting with a blank continues the one before, and exactly one blank is dropped:
    // "SUM", then " MARY" gives "SUMMARY", while a second blank stays as part of the text.
    if (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
      ++pos_;
      continue;
    }
    return true;
  }
}

// Works on the joined line, so a word split by a fold still matches.
bool first_line_begins_with(std::string_view text, std::string_view word) {
  UnfoldedLines lines(text);
  std::string line;
  if (!lines.next(line) || line.size() < word.size()) return false;
  return equals_ignoring_case(std::string_view(line).substr(0, word.size()), word);
}

bool some_line_holds(std::string_view text, std::string_view word) {
  UnfoldedLines lines(text);
  std::string line;
  while (lines.next(line)) {
    // Written as a sum because subtracting would wrap around for a line shorter than the word.
    for (std::size_t i = 0; i + word.size() <= line.size(); ++i)
      if (equals_ignoring_case(std::string_view(line).substr(i, word.size()), word)) return true;
  }
  return false;
}

// Splits one joined line into its parts, with names kept in the case they were written in. The
// scan only moves forward, and the first rule broken ends it with a message that `read` pairs with
// the line number.
std::expected<Property, std::string> parse_content_line(std::string_view line) {
  Property p;
  std::size_t i = 0;
  while (i < line.size() && is_name_char(line[i])) ++i;
  if (i == 0) return std::unexpected("a content line must start with a name");
  p.name.assign(line.substr(0, i));

  while (i < line.size() && line[i] == ';') {
    ++i;
    const std::size_t name_start = i;
    while (i < line.size() && is_name_char(line[i])) ++i;
    if (i == name_start) return std::unexpected("a parameter must start with a name");
    Parameter param;
    param.name.assign(line.substr(name_start, i - name_start));
    if (i >= line.size() || line[i] != '=') return std::unexpected("parameter " + param.name + " has no '='");
    ++i;
    // One or more values separated by commas, each quoted or plain.
    while (true) {
      // The quotes are dropped and everything between them is kept, so a ':' or ';' in there does
      // not end the value.
      if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return std::unexpected("unterminated quoted parameter value");
        param.value.append(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const std::size_t start = i;
        while (i < line.size() && line[i] != ';' && line[i] != ':' && line[i] != ',' && line[i] != '"') ++i;
        if (i < line.size() && line[i] == '"')
          return std::unexpected("double quote inside a parameter value");
        param.value.append(line.substr(start, i - start));
      }
      // Several values end up in one string with their commas: "a",b is stored as a,b.
      if (i < line.size() && line[i] == ',') {
        param.value.push_back(',');
        ++i;
        continue;
      }
      break;
    }
    p.parameters.push_back(std::move(param));
  }
  // The first ':' outside quotes starts the value, which may hold further colons or be empty.
  // Other characters right after a closing quote end here as well.
  if (i >= line.size() || line[i] != ':')
    return std::unexpected("content line " + p.name + " has no ':' before its value");
  p.value.assign(line.substr(i + 1));
  return p;
}

// Decides whether backslashes are escapes when no VALUE parameter says so; a URL, for example,
// keeps its backslashes.
bool default_type_is_text(std::string_view name) {
  // The properties whose default value type is something other than TEXT; every other one,
  // unknown and experimental names included, defaults to TEXT.
  static constexpr std::array<std::string_view, 26> not_text = {
      "ATTACH",    "GEO",      "PERCENT-COMPLETE", "PRIORITY",      "COMPLETED",  "DTEND", "DUE",
      "DTSTART",   "DURATION", "FREEBUSY",         "TZOFFSETFROM",  "TZOFFSETTO", "TZURL", "ATTENDEE",
      "ORGANIZER", "URL",      "RECURRENCE-ID",    "EXDATE",        "RDATE",      "RRULE", "REPEAT",
      "TRIGGER",   "CREATED",  "DTSTAMP",          "LAST-MODIFIED", "SEQUENCE"};
  for (std::string_view n : not_text)
    if (equals_ignoring_case(n, name)) return false;
  return true;
}

std::string unescape_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\' || i + 1 >= value.size()) {
      out.push_back(c);
      continue;
    }
    const char next = value[i + 1];
    if (next == '\\' || next == ';' || next == ',' || next == ':') {
      out.push_back(next);
      ++i;
    } else if (next == 'n' || next == 'N') {
      out.push_back('\n');
      ++i;
    } else {
      // An unknown escape keeps its backslash, and the next round copies the character after it:
      // \x stays \x. A lone backslash at the end is also kept.
      out.push_back(c);
    }
  }
  return out;
}

std::expected<std::vector<Component>, ReadError> read(std::string_view text) {
  std::vector<Component> out;
  // Names of the open components, outermost first: [0] a calendar object, [1] a component that
  // is delivered, deeper ones only checked.
  std::vector<std::string> open;
  std::optional<ComponentBuilder> current;
  // White space before the first line is let through, as the file check before us does.
  std::size_t skipped_breaks = 0;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n' || text.front() == '\f')) {
    // Counting line feeds alone makes a CR LF pair one line; after two empty lines the first line
    // read is number 3.
    if (text.front() == '\n') ++skipped_breaks;
    text.remove_prefix(1);
  }
  UnfoldedLines lines(text, 1 + skipped_breaks);
  std::string line;
  auto refuse = [&](std::string reason) {
    return std::unexpected(ReadError{lines.line_number(), std::move(reason)});
  };

  while (lines.next(line)) {
    // Decoded only now, with its continuation lines joined: a writer may fold a line between the
    // bytes of one character, which is whole again here.
    if (!utf8::is_valid(line)) line = utf8::decode_lossy(line);
    if (is_blank_line(line)) continue;
    auto parsed = parse_content_line(line);
    if (!parsed) return refuse(std::move(parsed.error()));
    Property& p = *parsed;

    const bool begin = equals_ignoring_case(p.name, "BEGIN");
    if (begin || equals_ignoring_case(p.name, "END")) {
      if (!p.parameters.empty()) return refuse(p.name + " may not carry parameters");
      // The value is not trimmed, so a component name followed by a space is refused.
      if (!is_name(p.value)) return refuse(p.name + " needs a component name");
    }
    if (begin) {
      // Tested only at the outermost level, so several calendar objects may follow one another in
      // the text.
      if (open.empty() && !equals_ignoring_case(p.value, "VCALENDAR"))
        return refuse("component " + p.value + " outside a calendar object");
      open.push_back(p.value);
      // Depth 2 is a component directly in the calendar object. A component nested inside it, such
      // as an alarm in an event, reaches 3 and starts no builder.
      if (open.size() == 2) current.emplace(p.value);
    } else if (equals_ignoring_case(p.name, "END")) {
      if (open.empty()) return refuse("END:" + p.value + " without a matching BEGIN");
      if (!equals_ignoring_case(open.back(), p.value))
        return refuse("END:" + p.value + " does not close " + open.back());
      // Must come before the pop, while the depth still counts the component being closed.
      if (open.size() == 2) {
        out.push_back(current->take());
        current.reset();
      }
      open.pop_back();
    } else {
      if (open.empty()) return refuse("property " + p.name + " outside a calendar object");
      // Properties at depth 1 or beyond 2 are dropped, so an alarm's DESCRIPTION cannot replace
      // that of the event around it.
      if (open.size() == 2) current->add(std::move(p));
    }
  }
  // The failed call to `next` leaves the line number alone, so this error names the last line
  // read. Text with no lines at all gives an empty list.
  if (!open.empty()) return refuse("component " + open.back() + " is not closed");
  return out;
}

}  // namespace quillstow::ical
