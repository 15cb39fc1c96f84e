// Field rendering of audit reports and the line layout of events.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "audit/audit_emit.hpp"
#include "audit/event.hpp"
#include "audit/line_format.hpp"
#include "audit_test_util.hpp"
#include "base/io_error.hpp"

namespace quillstow {
namespace {

using audit::Field;
using audit::Level;
using audit::Value;
using audit_emit::format_fields;
using test::utc;

// Pins the exact text of audit output at three levels: the `fields` string built by
// `format_fields`, the time stamp, and the whole line from `format_line`. The two quoting rules
// differ and must not be mixed up. `format_fields` quotes a value only when it contains white
// space and leaves backslashes and line breaks alone, whereas `format_line` quotes text values and
// escapes them, but passes display values through. That is why the finished `fields` string is
// handed to `format_line` as a display value.
struct FieldsCase {
  const char* name;
  std::vector<audit_emit::Field> fields;
  std::string expected;
};

TEST(FormatFields, RendersEachCase) {
  const std::string id = "0190f5d2-3c4b-7a1e-9d2f-0123456789ab";
  // White space decides about quotes, and quotes decide about escaping. `say "hi"` has a space, so
  // it is wrapped and its inner quotes get backslashes; `two"words` has none and goes out as it
  // is. White space is judged by character, not by byte, so U+00A0 and U+3000 count while U+200B
  // does not. Keys are not checked at all, hence `odd key==x`. Doubles drop a zero fraction and
  // never switch to an exponent here: 1e21 is written out in full.
  const FieldsCase cases[] = {
      {"empty list", {}, ""},
      {"integers", {{"row_count", 3}, {"column_count", 2}}, "row_count=3 column_count=2"},
      {"id, two words, empty",
       {{"node_id", id}, {"name", "two words"}, {"note", ""}},
       "node_id=" + id + " name=\"two words\" note="},
      {"inner quotes escaped once quoted", {{"q", "say \"hi\""}}, R"(q="say \"hi\"")"},
      {"quote without white space stays bare", {{"q", "two\"words"}}, R"(q=two"words)"},
      {"backslash kept single", {{"p", "back\\ slash"}}, R"(p="back\ slash")"},
      {"no-break space alone", {{"v", "\u00a0"}}, "v=\"\u00a0\""},
      {"line break written as is", {{"v", "line\nbreak"}}, "v=\"line\nbreak\""},
      {"tab", {{"v", "a\tb"}}, "v=\"a\tb\""},
      {"next line U+0085", {{"v", "a\u0085b"}}, "v=\"a\u0085b\""},
      {"ideographic space", {{"v", "a\u3000b"}}, "v=\"a\u3000b\""},
      {"narrow no-break space", {{"v", "a\u202fb"}}, "v=\"a\u202fb\""},
      {"zero width space is not white space", {{"v", "a\u200bb"}}, "v=a\u200bb"},
      {"mongolian vowel separator is not white space", {{"v", "a\u180eb"}}, "v=a\u180eb"},
      {"key written unchanged", {{"odd key=", "x"}}, "odd key==x"},
      {"booleans", {{"ok", true}, {"gone", false}}, "ok=true gone=false"},
      {"signed and unsigned extremes",
       {{"min", std::numeric_limits<std::int64_t>::min()},
        {"max", std::numeric_limits<std::uint64_t>::max()}},
       "min=-9223372036854775808 max=18446744073709551615"},
      {"doubles",
       {{"a", 1.0}, {"b", 0.1}, {"c", -2.5}, {"d", 1e21}},
       "a=1 b=0.1 c=-2.5 d=1000000000000000000000"},
      {"path by its text", {{"path", std::filesystem::path("/tmp/my notes")}}, "path=\"/tmp/my notes\""},
      {"error by its text",
       {{"error", IoError::from_errno(2)}},
       "error=\"No such file or directory (os error 2)\""},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed.
  for (const FieldsCase& c : cases) {
    EXPECT_EQ(format_fields(audit_emit::Fields(c.fields)), c.expected) << c.name;
  }
}

struct TimeCase {
  TimePoint t;
  const char* expected;
};

TEST(FormatTime, UtcWithMicroseconds) {
  // The 1969 row is one microsecond before the epoch, a count of -1. Splitting it into days and
  // seconds must round down; rounding toward zero would give 1970. Years are padded to four digits
  // (999 becomes `0999`), and five-digit years take a plus sign. The fraction keeps six digits, so
  // 10 microseconds read `.000010`.
  const TimeCase cases[] = {
      {utc(1970, 1, 1), "1970-01-01T00:00:00.000000Z"},
      {utc(2025, 3, 1, 9, 15, 2, 123456), "2025-03-01T09:15:02.123456Z"},
      {utc(2024, 2, 29, 23, 59, 59, 999999), "2024-02-29T23:59:59.999999Z"},
      {utc(1969, 12, 31, 23, 59, 59, 999999), "1969-12-31T23:59:59.999999Z"},
      {utc(999, 5, 6, 7, 8, 9, 10), "0999-05-06T07:08:09.000010Z"},
      {utc(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999Z"},
      {utc(10000, 1, 1), "+10000-01-01T00:00:00.000000Z"},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(audit::format_time(c.t), c.expected);
}

// Renders one event at a fixed time, so expected lines differ only in what the test varies. The
// span points into the caller's braced list, which lives until the call ends; the returned string
// owns its text.
std::string line(Level level, std::string_view target, std::initializer_list<Field> fields,
                 bool colours = false) {
  std::string out;
  audit::format_line(out, audit::Event{target, level, std::span<const Field>(fields.begin(), fields.size())},
                     utc(2025, 3, 1, 9, 15, 2, 123456), colours);
  return out;
}

TEST(FormatLine, MatchesGoldenLines) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {line(Level::Info, "quillstow.hierarchy_mutation",
            {{"op", "node_inserted"}, {"fields", Value::display("node_id=abc name=\"My page\"")}}),
       "2025-03-01T09:15:02.123456Z  INFO quillstow.hierarchy_mutation: op=\"node_inserted\" "
       "fields=node_id=abc "
       "name=\"My page\"\n"},
      {line(Level::Warn, "quillstow.audit_failed",
            {{"op", "import_failed"},
             {"stream", "quillstow.dataset_mutation_failed"},
             {"fields", Value::display("")}}),
       "2025-03-01T09:15:02.123456Z  WARN quillstow.audit_failed: op=\"import_failed\" "
       "stream=\"quillstow.dataset_mutation_failed\" fields=\n"},
      {line(Level::Error, "quillstow_svc_file::lock", {{"event", "lock_lost"}, {"pid", 42}, {"held", false}}),
       "2025-03-01T09:15:02.123456Z ERROR quillstow_svc_file::lock: event=\"lock_lost\" pid=42 held=false\n"},
      {line(Level::Debug, "t", {{"n", -7}}), "2025-03-01T09:15:02.123456Z DEBUG t: n=-7\n"},
      {line(Level::Trace, "t", {{"n", 7u}}), "2025-03-01T09:15:02.123456Z TRACE t: n=7\n"},
      {line(Level::Info, "t", {}), "2025-03-01T09:15:02.123456Z  INFO t: \n"},
      // Texts are quoted with backslash escapes; display values go out untouched.
      {line(Level::Info, "t",
            {{"s", "a\"b\\c\nd\re\tf"}, {"z", std::string_view("x\0y", 3)}, {"bell", "\x07"}}),
       "2025-03-01T09:15:02.123456Z  INFO t: s=\"a\\\"b\\\\c\\nd\\re\\tf\" z=\"x\\0y\" bell=\"\\u{7}\"\n"},
      {line(Level::Info, "t", {{"d", Value::display("a\"b\nc")}}),
       "2025-03-01T09:15:02.123456Z  INFO t: d=a\"b\nc\n"},
      // A message is its value alone, with terminal controls escaped and line breaks kept.
      {line(Level::Info, "some_lib",
            {{"message", "ring\x07 back\x08 feed\x0c esc\x1b del\x7f c1\u0085\u009b nl\n tab\t"}}),
       "2025-03-01T09:15:02.123456Z  INFO some_lib: ring\\x07 back\\x08 feed\\x0c esc\\x1b del\\x7f "
       "c1\\u{85}\\u{9b} nl\n tab\t\n"},
      {line(Level::Info, "some_lib",
            {{"message", "hello"}, {"log.target", "x"}, {"log.file", "lib.rs"}, {"log.line", 12}, {"k", 1}}),
       "2025-03-01T09:15:02.123456Z  INFO some_lib: hello k=1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FormatLine, ColoursOnlyWhenAsked) {
  // Stamp, target and `=` are faint, keys italic, and only the level has a colour, yellow for WARN
  // and green for INFO. The padding space of the level lies inside its colour. Without the escape
  // sequences the line equals the plain layout.
  EXPECT_EQ(line(Level::Warn, "quillstow.tag_mutation_failed",
                 {{"op", "tag_rename_failed"}, {"fields", Value::display("a=1")}}, true),
            "\x1b[2m2025-03-01T09:15:02.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[2mquillstow.tag_mutation_failed:\x1b[0m "
            "\x1b[3mop\x1b[0m\x1b[2m=\x1b[0m\"tag_rename_failed\" \x1b[3mfields\x1b[0m\x1b[2m=\x1b[0ma=1\n");
  // A message has no key, so its text carries no styling.
  EXPECT_EQ(line(Level::Info, "lib", {{"message", "hi"}}, true),
            "\x1b[2m2025-03-01T09:15:02.123456Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mlib:\x1b[0m hi\n");
}

}  // namespace
}  // namespace quillstow
