// The text checks of notebook paths and names that the notebook picker, the settings guard, the
// form-answer folder and the backup restore share, and the path of a new notebook in a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillstow::notebook_state {

// Why a path was refused; the word of each is what messages and events carry.
enum class PathCheck : std::uint8_t {
  EmptyPath = 0,           // "empty_path"
  LengthExceeded = 1,      // "length_exceeded"
  ControlChar = 2,         // "control_char"
  RelativePath = 3,        // "relative_path"
  DotDotSegment = 4,       // "dot_dot_segment"
  DotSegment = 5,          // "dot_segment"
  CanonicalizeFailed = 6,  // "canonicalize_failed" (only `canonical_bundle_root`)
};
std::string_view path_check_word(PathCheck code);

inline constexpr std::size_t max_path_bytes = 4096;
inline constexpr std::size_t max_name_chars = 120;

// The path rule: not empty, at most 4096 bytes, no control character (U+0000 to U+001F, U+007F
// to U+009F), starting with "/", and no "." or ".." segment between "/" or "\" separators
// (doubled and trailing separators are fine). Returns the text unchanged.
std::expected<std::string, PathCheck> validate_absolute_path(std::string_view path);

// The path rule, then the operating system's canonical form (links resolved; the path must exist).
std::expected<std::filesystem::path, PathCheck> canonical_bundle_root(std::string_view path);

// The name rule on the name without surrounding Unicode white space: not empty ("empty_name"),
// at most 120 characters ("too_long"), no "/" or "\" ("separator"), no control character
// ("control_char"), not starting with "." ("leading_dot"). Returns the trimmed name or the word.
std::expected<std::string, std::string_view> validate_notebook_name(std::string_view name);

// The path of a new bundle named after `name` directly inside the folder `root` (whether it
// exists is not looked at), or the error text: "notebook_name rejected: <word>",
// "container_root rejected: <word>", "notebook path escapes the container root" or
// "composed path rejected: <word>".
std::expected<std::string, std::string> resolve_new_notebook_path(std::string_view root,
                                                                  std::string_view name);

// Path equality component by component: doubled and trailing separators do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `root` or lies under it, compared component by component (no link is
// resolved here: both are taken as given, normally both canonical).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// A path as text, ill-formed UTF-8 replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace quillstow::notebook_state
