/*
 * Converts archive reasons to and from their words, checks that a reason and a note fit together,
 * and rebuilds a lifecycle from its stored strings. `parse` checks the state, then the presence
 * and the word of the reason, and leaves the note to `validate`, so stored data obeys the same
 * note rules as a new request. The first broken rule is returned as an `ArchiveNoteError`, which
 * `message` turns into text.
 */
#include "notebook/archive_reason.hpp"

#include <array>

#include "base/debug_text.hpp"
#include "base/white_space.hpp"

namespace quillstow {
namespace {

// Indexed by the enum's numeric value, so the order must match the declaration of `ArchiveReason`.
constexpr std::array<std::string_view, 4> reason_words = {"superseded", "wrong", "irrelevant", "other"};

// Merges several lambdas into one visitor. `std::visit` then requires a handler for each
// alternative, all with the same return type, which is why plain literals below are wrapped in
// `std::string`.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string_view archive_reason_word(ArchiveReason reason) {
  return reason_words[static_cast<std::size_t>(reason)];
}

std::optional<ArchiveReason> archive_reason_from_word(std::string_view word) {
  for (std::size_t i = 0; i < reason_words.size(); ++i)
    if (reason_words[i] == word) return static_cast<ArchiveReason>(i);
  return std::nullopt;
}

std::string ArchiveNoteError::message() const {
  namespace ane = archive_note_error;
  return std::visit(
      Overloaded{
          [](const ane::UnknownState& e) { return "unknown lifecycle state " + debug_quote(e.text); },
          [](const ane::UnknownReason& e) { return "unknown archive reason " + debug_quote(e.text); },
          [](const ane::NoteWithoutOther&) {
            return "a note is " + std::string(ane::note_not_meaningful_text) + " the `other` reason";
          },
          [](const ane::OtherWithoutNote&) {
            return "the `other` reason " + std::string(ane::note_required_text);
          },
          [](const ane::NoteTooLong& e) {
            return "archive note is " + std::to_string(e.len) + " bytes; the maximum is " +
                   std::to_string(e.max);
          },
          [](const ane::NoteHasControlChars&) {
            return std::string("an archive note may not contain NUL, CR or LF");
          },
          [](const ane::ArchivedWithoutReason&) { return std::string("archiving requires a reason"); },
      },
      v_);
}

namespace archive_reason {

std::expected<ArchivedWith, ArchiveNoteError> validate(ArchiveReason reason,
                                                       const std::optional<std::string>& note) {
  // A view into `*note`; it is copied only when the note is accepted. A missing note and a blank
  // one both become empty here.
  const std::string_view trimmed = note ? trim_white_space(*note) : std::string_view{};
  if (reason != ArchiveReason::Other) {
    if (!trimmed.empty()) return std::unexpected(archive_note_error::NoteWithoutOther{});
    return ArchivedWith{reason, std::nullopt};
  }
  if (trimmed.empty()) return std::unexpected(archive_note_error::OtherWithoutNote{});
  // The limit counts bytes, not characters: 1024 pass, 1025 are refused.
  if (trimmed.size() > max_note_bytes)
    return std::unexpected(archive_note_error::NoteTooLong{trimmed.size(), max_note_bytes});
  // The explicit length 3 keeps the leading NUL in the search set; as a C string the literal would
  // be empty.
  if (trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::unexpected(archive_note_error::NoteHasControlChars{});
  return ArchivedWith{reason, std::string(trimmed)};
}

std::expected<Lifecycle, ArchiveNoteError> parse(std::string_view state,
                                                 const std::optional<std::string>& reason,
                                                 const std::optional<std::string>& note) {
  // An active state ignores whatever reason and note came with it.
  if (state == "active") return Lifecycle::active();
  if (state != "archived") return std::unexpected(archive_note_error::UnknownState{std::string(state)});
  if (!reason) return std::unexpected(archive_note_error::ArchivedWithoutReason{});
  auto known = archive_reason_from_word(*reason);
  if (!known) return std::unexpected(archive_note_error::UnknownReason{*reason});
  auto validated = validate(*known, note);
  if (!validated) return std::unexpected(validated.error());
  return Lifecycle{std::move(*validated)};
}

}  // namespace archive_reason
}  // namespace quillstow
