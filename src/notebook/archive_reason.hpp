// Why something was archived: the four reason words, the rule that pairs a reason with a note,
// the error that reports a broken rule, and the reading of a stored lifecycle back into a value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillstow {

// Declared in stored order; the order is also their numbering 0 to 3.
enum class ArchiveReason : std::uint8_t { Superseded, Wrong, Irrelevant, Other };

// "superseded", "wrong", "irrelevant", "other".
std::string_view archive_reason_word(ArchiveReason reason);
// Exact, case-sensitive.
std::optional<ArchiveReason> archive_reason_from_word(std::string_view word);

// A reason with the note to store: present only with `other`, trimmed, never empty.
struct ArchivedWith {
  ArchiveReason reason;
  std::optional<std::string> note;
  friend bool operator==(const ArchivedWith&, const ArchivedWith&) = default;
};

// The state of an archivable item: active, or archived with a reason and maybe a note.
struct Lifecycle {
  std::optional<ArchivedWith> archived;  // absent: active

  static Lifecycle active() { return {}; }
  bool is_active() const { return !archived.has_value(); }
  // "active" or "archived".
  std::string_view state_word() const { return archived ? "archived" : "active"; }
  friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
};

namespace archive_note_error {
struct UnknownState {
  std::string text;
};
struct UnknownReason {
  std::string text;
};
struct NoteWithoutOther {};
struct OtherWithoutNote {};
// The words of these two messages the page looks for to tell a reason/note refusal apart.
inline constexpr std::string_view note_not_meaningful_text = "only meaningful with";
inline constexpr std::string_view note_required_text = "requires a note";
struct NoteTooLong {
  std::uint64_t len;
  std::uint64_t max;
};
struct NoteHasControlChars {};
struct ArchivedWithoutReason {};
}  // namespace archive_note_error

// A broken reason/note rule; its message is what users see (inside "invalid lifecycle
// transition: ...").
class ArchiveNoteError {
 public:
  using Variant = std::variant<archive_note_error::UnknownState, archive_note_error::UnknownReason,
                               archive_note_error::NoteWithoutOther, archive_note_error::OtherWithoutNote,
                               archive_note_error::NoteTooLong, archive_note_error::NoteHasControlChars,
                               archive_note_error::ArchivedWithoutReason>;

  template <class V>
  requires std::constructible_from<Variant, V&&> ArchiveNoteError(V&& v)
      : v_(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  std::string message() const;

 private:
  Variant v_;
};

namespace archive_reason {

// Longest note, in UTF-8 bytes after trimming.
inline constexpr std::uint64_t max_note_bytes = 1024;

// Pairs a reason with an optional note: the note is trimmed of White_Space; `other` needs a
// note of 1 to 1024 bytes without NUL, CR or LF; any other reason takes no note (one of only
// white space is dropped).
std::expected<ArchivedWith, ArchiveNoteError> validate(ArchiveReason reason,
                                                       const std::optional<std::string>& note);

// Reads a stored state ("active" / "archived"), reason and note.
std::expected<Lifecycle, ArchiveNoteError> parse(std::string_view state,
                                                 const std::optional<std::string>& reason,
                                                 const std::optional<std::string>& note);

}  // namespace archive_reason
}  // namespace quillstow
