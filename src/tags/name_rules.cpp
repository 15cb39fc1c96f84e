/*
 * Turns typed text into the folded form that is compared and looked up, or refuses it with the
 * first rule it breaks. Both validators take the same path: trim, refuse blank text, limit the
 * length of what is left, check its characters, then fold and refuse an empty fold. A tag name
 * comes back with its trimmed spelling beside the fold, a key as the fold alone.
 */
#include "tags/name_rules.hpp"

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "tags/fold.hpp"

namespace quillstow {

namespace tags {

std::size_t char_count(std::string_view text) { return utf8::count_chars(text); }

std::expected<ValidatedName, TagError> validate_name(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(TagError::invalid_input("name is blank"));
  if (char_count(trimmed) > max_name_chars) {
    return std::unexpected(TagError::invalid_input("name exceeds 255 characters"));
  }
  // The length 3 is given because the literal begins with a NUL; built from the bare literal, the
  // view would end there and match nothing.
  if (trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return std::unexpected(TagError::invalid_input("name contains control characters"));
  }
  std::string folded = fold(trimmed);
  if (folded.empty()) return std::unexpected(TagError::invalid_input("name folds to empty"));
  // "/" separates the levels of a hierarchical name; a level must hold something.
  for (std::size_t start = 0;;) {
    // For "a//b" the first segment is "a" and the second, from 2 to the slash at 2, is empty and
    // refused. For "a/" start becomes 2, the size of the string, where substr still answers an
    // empty segment.
    std::size_t slash = folded.find('/', start);
    std::string_view segment = std::string_view(folded).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (trim_white_space(segment).empty()) {
      return std::unexpected(TagError::invalid_input("empty '/' path segment"));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return ValidatedName{std::string(trimmed), std::move(folded)};
}

}  // namespace tags

namespace item_meta {

namespace {
bool is_key_refused(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c); }
}  // namespace

std::expected<std::string, TagError> validate_key(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(TagError::invalid_input("metadata key is blank"));
  if (tags::char_count(trimmed) > tags::max_name_chars) {
    return std::unexpected(TagError::invalid_input("metadata key exceeds 255 characters"));
  }
  for (std::size_t i = 0; i < trimmed.size();) {
    auto d = utf8::decode(trimmed, i);
    if (!d) {  // ill-formed bytes are not characters of either refused kind
      // One byte only, so that well-formed characters after the bad byte are still checked.
      ++i;
      continue;
    }
    if (is_key_refused(d->cp)) {
      return std::unexpected(
          TagError::invalid_input("metadata key contains whitespace or control characters"));
    }
    i += d->len;
  }
  std::string folded = tags::fold(trimmed);
  if (folded.empty()) return std::unexpected(TagError::invalid_input("metadata key folds to empty"));
  return folded;
}

}  // namespace item_meta

}  // namespace quillstow
