// The iCalendar content-line reader: unfolds lines, splits each into name, parameters and value,
// nests BEGIN/END components and hands back the components directly inside the calendar objects.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::ical {

// One parameter as written: the name keeps its letter case; a value written in double quotes
// arrives without them (a list keeps its commas: `"a","b"` gives `a,b`).
struct Parameter {
  std::string name;
  std::string value;

  friend bool operator==(const Parameter&, const Parameter&) = default;
};

// One content line. TEXT values (by the VALUE parameter, or by the property's default type)
// arrive unescaped; every other value arrives as written.
struct Property {
  std::string name;
  std::vector<Parameter> parameters;
  std::string value;

  // The first parameter whose name is exactly `name`.
  const Parameter* parameter(std::string_view name) const;

  friend bool operator==(const Property&, const Property&) = default;
};

// A component directly inside a calendar object with its own properties in file order. A
// property repeated within it keeps only its last occurrence (at the place of the first), except
// ATTENDEE, ATTACH and CATEGORIES, which keep every occurrence. Components nested deeper (an
// alarm inside an event, the rules of a time zone) are checked for nesting and then dropped.
struct Component {
  std::string name;
  std::vector<Property> properties;

  // The single-valued property named exactly `name`.
  const Property* find(std::string_view name) const;
  // Every occurrence of a property named exactly `name`, in file order.
  std::vector<const Property*> find_all(std::string_view name) const;
};

// Why a text was refused, and on which (1-based, unfolded) line.
struct ReadError {
  std::size_t line = 0;
  std::string reason;
};

// Reads a whole iCalendar stream: one or more VCALENDAR objects (BEGIN and END names in any
// letter case), blank lines anywhere, nothing else outside them. Lines end in CRLF or a bare LF.
// The bytes need not be UTF-8: each line is decoded after its continuation lines are joined, ill-
// formed sequences becoming U+FFFD.
std::expected<std::vector<Component>, ReadError> read(std::string_view text);

// Lower layers, exposed for tests.

// The unfolded lines of a text, one at a time: a line break (CRLF or LF) followed by one space
// or one tab is removed together with that character. A lone CR is not a line break.
class UnfoldedLines {
 public:
  explicit UnfoldedLines(std::string_view text, std::size_t first_line_number = 1)
      : text_(text), next_number_(first_line_number) {}
  // The next line into `out`; false at the end of the text.
  bool next(std::string& out);
  // The 1-based physical line on which the line last returned began.
  std::size_t line_number() const { return line_number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t next_number_;
  std::size_t line_number_ = 0;
};

// Whether the text's first line, unfolded, begins with `word` (ASCII letters compared without
// regard to case). A line folded inside the word still matches.
bool first_line_begins_with(std::string_view text, std::string_view word);

// Whether some unfolded line of the text holds `word` (ASCII letters compared without regard to
// case).
bool some_line_holds(std::string_view text, std::string_view word);

// Splits one unfolded content line into name, parameters and the raw value (not unescaped).
std::expected<Property, std::string> parse_content_line(std::string_view line);

// Whether a property of this name carries TEXT when no VALUE parameter says otherwise.
bool default_type_is_text(std::string_view property_name);

// Undoes TEXT escaping: `\\`, `\;`, `\,`, `\:` give the character, `\n` and `\N` a line feed;
// any other backslash stays as written.
std::string unescape_text(std::string_view value);

}  // namespace quillstow::ical
