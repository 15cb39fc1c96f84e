// Archive reasons and notes: the pairing rule, the note limits and the reading of a stored
// lifecycle, each as a table of inputs and the exact outcome text.
#include "notebook/archive_reason.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillstow {
namespace {

using std::nullopt;
using Note = std::optional<std::string>;

// Flattens a validation result into one string, so that a table row can state either outcome as
// exact text. The brackets around the note make leftover blanks visible: "  keep  " has to come
// out as note=[keep].
std::string describe(const std::expected<ArchivedWith, ArchiveNoteError>& r) {
  if (!r) return "error: " + r.error().message();
  std::string out(archive_reason_word(r->reason));
  if (r->note) out += " note=[" + *r->note + "]";
  return out;
}

// Rests on the overload above by wrapping the archived pair in a successful result, so both tables
// share one spelling. The active case has to be handled first, because only an archived lifecycle
// has a pair to dereference.
std::string describe(const std::expected<Lifecycle, ArchiveNoteError>& r) {
  if (!r) return "error: " + r.error().message();
  if (r->is_active()) return "active";
  return "archived " + describe(std::expected<ArchivedWith, ArchiveNoteError>(*r->archived));
}

TEST(ArchiveReason, WordsRoundTripInDeclaredOrder) {
  const char* words[] = {"superseded", "wrong", "irrelevant", "other"};
  // The cast ties each word to the numeric value of its enumerator, so reordering the enumerators
  // breaks this test as surely as renaming a word.
  for (int i = 0; i < 4; ++i) {
    auto reason = static_cast<ArchiveReason>(i);
    EXPECT_EQ(archive_reason_word(reason), words[i]);
    EXPECT_EQ(archive_reason_from_word(words[i]), reason);
  }
  // Words are matched exactly, with no case folding and no trimming. An unknown word gives nullopt
  // and does not fall back to a default reason.
  EXPECT_EQ(archive_reason_from_word("Other"), nullopt);
  EXPECT_EQ(archive_reason_from_word("other "), nullopt);
  EXPECT_EQ(archive_reason_from_word(""), nullopt);
}

TEST(ArchiveReason, Validate) {
  // Exactly the longest note allowed. Blanks at the ends are trimmed before measuring: a space,
  // these 1024 bytes and a newline make 1026 bytes, yet the note is accepted, while one more "n"
  // makes 1025 and is refused.
  const std::string kb(1024, 'n');
  std::string euro;
  for (int i = 0; i < 400; ++i) euro += "\u20ac";  // 1200 bytes, 400 characters
  // A note of blanks counts as no note, Unicode spaces included: it is an error with Other and is
  // silently dropped with the remaining reasons. Trimming also comes before the character test, so
  // "trailing\n" passes while "two\nwords" does not. The string with a NUL inside is given its
  // length, 10, because a plain literal would end at "nul".
  struct Case {
    ArchiveReason reason;
    Note note;
    std::string expected;
  } cases[] = {
      {ArchiveReason::Other, "  keep  ", "other note=[keep]"},
      {ArchiveReason::Other, "   ", "error: the `other` reason requires a note"},
      {ArchiveReason::Other, nullopt, "error: the `other` reason requires a note"},
      {ArchiveReason::Other, "", "error: the `other` reason requires a note"},
      {ArchiveReason::Other, "\u3000\u00a0\u2029", "error: the `other` reason requires a note"},
      {ArchiveReason::Superseded, "x", "error: a note is only meaningful with the `other` reason"},
      {ArchiveReason::Wrong, "\t", "wrong"},
      {ArchiveReason::Superseded, "   ", "superseded"},
      {ArchiveReason::Irrelevant, nullopt, "irrelevant"},
      {ArchiveReason::Other, kb, "other note=[" + kb + "]"},
      {ArchiveReason::Other, " " + kb + "\n", "other note=[" + kb + "]"},
      {ArchiveReason::Other, kb + "n", "error: archive note is 1025 bytes; the maximum is 1024"},
      {ArchiveReason::Other, euro, "error: archive note is 1200 bytes; the maximum is 1024"},
      {ArchiveReason::Other, "two\nwords", "error: an archive note may not contain NUL, CR or LF"},
      {ArchiveReason::Other, "two\rwords", "error: an archive note may not contain NUL, CR or LF"},
      {ArchiveReason::Other, std::string("nul\0inside", 10),
       "error: an archive note may not contain NUL, CR or LF"},
      {ArchiveReason::Other, "two\twords", "other note=[two\twords]"},
      {ArchiveReason::Other, "trailing\n", "other note=[trailing]"},
      {ArchiveReason::Other, "bell\x07", "other note=[bell\x07]"},
      // The length test comes before the character test.
      {ArchiveReason::Other, kb + "\n" + kb, "error: archive note is 2049 bytes; the maximum is 1024"},
  };
  // The failure text shows at most 40 bytes of the note, which keeps the rows of a kilobyte and
  // more readable.
  for (const auto& c : cases)
    EXPECT_EQ(describe(archive_reason::validate(c.reason, c.note)), c.expected)
        << archive_reason_word(c.reason) << " " << c.note.value_or("<none>").substr(0, 40);
}

TEST(ArchiveReason, ParseStoredLifecycle) {
  // An active state ignores both other columns, even a reason that is no known word. For an
  // archived one the reason is looked at first, so a note without a reason reports the missing
  // reason. Unknown words are quoted in the message with their own quotes and backslashes escaped.
  struct Case {
    std::string state;
    Note reason;
    Note note;
    std::string expected;
  } cases[] = {
      {"active", nullopt, nullopt, "active"},
      {"active", "wrong", "leftover", "active"},
      {"active", "nonsense", nullopt, "active"},
      {"archived", nullopt, nullopt, "error: archiving requires a reason"},
      {"archived", nullopt, "a note", "error: archiving requires a reason"},
      {"archived", "Wrong", nullopt, "error: unknown archive reason \"Wrong\""},
      {"archived", "", nullopt, "error: unknown archive reason \"\""},
      {"archived", "say \"no\"\\", nullopt, "error: unknown archive reason \"say \\\"no\\\"\\\\\""},
      {"archived", "wrong", nullopt, "archived wrong"},
      {"archived", "wrong", "x", "error: a note is only meaningful with the `other` reason"},
      {"archived", "other", " why ", "archived other note=[why]"},
      {"archived", "other", nullopt, "error: the `other` reason requires a note"},
      {"paused", nullopt, nullopt, "error: unknown lifecycle state \"paused\""},
      {"", nullopt, nullopt, "error: unknown lifecycle state \"\""},
      {"Active", nullopt, nullopt, "error: unknown lifecycle state \"Active\""},
  };
  // Stored values go through the same pairing rule as new ones: " why " is trimmed, and a note
  // beside "wrong" is refused.
  for (const auto& c : cases)
    EXPECT_EQ(describe(archive_reason::parse(c.state, c.reason, c.note)), c.expected) << c.state;
}

TEST(ArchiveReason, ErrorVariantsCarryTheirFields) {
  auto r = archive_reason::validate(ArchiveReason::Other, std::string(2000, 'x'));
  ASSERT_FALSE(r);
  auto* too_long = r.error().get_if<archive_note_error::NoteTooLong>();
  // Stops the test here when the error is another variant, since the next lines dereference the
  // pointer.
  ASSERT_NE(too_long, nullptr);
  EXPECT_EQ(too_long->len, 2000u);
  EXPECT_EQ(too_long->max, 1024u);
  EXPECT_TRUE(archive_reason::parse("x", nullopt, nullopt).error().is<archive_note_error::UnknownState>());
  EXPECT_EQ(Lifecycle::active().state_word(), "active");
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ((Lifecycle{ArchivedWith{ArchiveReason::Wrong, nullopt}}.state_word()), "archived");
}

}  // namespace
}  // namespace quillstow
