// The validators built on the fold: tag and alias names (`tags::validate_name`) and metadata keys
// (`item_meta::validate_key`). Pure: they read no database and keep no state.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tags/tag_error.hpp"

namespace quillstow {

namespace tags {

// Longest tag name, alias name or metadata key, in code points of the trimmed text.
inline constexpr std::size_t max_name_chars = 255;

struct ValidatedName {
  std::string name;    // trimmed, otherwise as typed: what users see
  std::string folded;  // fold of `name`: what uniqueness is checked on
  friend bool operator==(const ValidatedName&, const ValidatedName&) = default;
};

// Tag and alias names: not blank, at most 255 characters, no U+0000, U+000A or U+000D, a
// non-empty fold with no empty "/" segment. The first failing rule is reported as InvalidInput.
std::expected<ValidatedName, TagError> validate_name(std::string_view text);

// Code points of UTF-8 text, counted as SQLite's length() counts them (every byte that does not
// continue a sequence starts a character).
std::size_t char_count(std::string_view text);

}  // namespace tags

namespace item_meta {

// A metadata key: one word without blanks or control characters, at most 255 characters.
// Returns the folded key, which is all that is stored, looked up and deleted.
std::expected<std::string, TagError> validate_key(std::string_view text);

}  // namespace item_meta

}  // namespace quillstow
