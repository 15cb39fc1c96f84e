/*
 * Parses a version by cutting parts off its end: first the build part at '+', then the pre-release
 * part at '-', which leaves the three numbers. identifiers checks the optional parts and numeric
 * the numbers. A part that fails ends the parse with no value, so a caller never sees a
 * half-filled version.
 */
#include "notebook/bundle_version.hpp"

#include <algorithm>
#include <charconv>

namespace quillstow::bundle {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> numeric(std::string_view s) {
  if (s.empty() || !std::ranges::all_of(s, is_digit)) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still be too large: 18446744073709551616 is one past the 64-bit range and is
  // refused rather than wrapped.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers; pre-release ones that are all digits must not start with 0.
bool identifiers(std::string_view s, bool pre_release) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t dot = s.find('.', pos);
    const std::string_view id =
        s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // A leading, trailing or doubled dot shows up here as an empty identifier: "rc." gives "rc"
    // and then "".
    if (id.empty() || !std::ranges::all_of(id, is_ident_char)) return false;
    if (pre_release && std::ranges::all_of(id, is_digit) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    pos = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // The build part goes first because it may hold '-' itself: in "1.2.3+a-b", looking for '-'
  // first would take "b" for a pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = core.substr(plus + 1);
    if (!identifiers(v.build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = core.substr(dash + 1);
    if (!identifiers(v.pre, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  const std::size_t d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  const auto major = numeric(core.substr(0, d1));
  const auto minor = numeric(core.substr(d1 + 1, d2 - d1 - 1));
  const auto patch = numeric(core.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace quillstow::bundle
