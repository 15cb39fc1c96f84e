/*
 * Decides whether notebook path and name text is acceptable, and composes the path of a new
 * notebook from a folder and a name. The checks build on each other: canonical_bundle_root runs
 * validate_absolute_path before asking the system, and resolve_new_notebook_path checks the name,
 * then the root, then the joined result. Refusals come back as values in std::expected, and no
 * state is kept between calls.
 */
#include "dispatch/notebook_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "notebook/bundle_path.hpp"

namespace quillstow::notebook_state {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Whether any scalar value of the text is a control character. Ill-formed bytes are no
// characters at all; a byte such as 0x85 standing alone is not U+0085.
bool has_control_char(std::string_view s) {
  // No increment here: each branch advances pos by the bytes it consumed, so a multi-byte
  // character is judged once, as a whole.
  for (std::size_t pos = 0; pos < s.size();) {
    if (auto d = utf8::decode(s, pos)) {
      if (is_control(d->cp)) return true;
      pos += d->len;
    } else {
      pos += utf8::ill_formed_length(s, pos);
    }
  }
  return false;
}

// The views point into s, which must outlive them. Empty pieces are dropped, so "/a//b/" gives "a"
// and "b", and callers must compare the leading "/" themselves.
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::string_view path_check_word(PathCheck code) {
  switch (code) {
    case PathCheck::EmptyPath:
      return "empty_path";
    case PathCheck::LengthExceeded:
      return "length_exceeded";
    case PathCheck::ControlChar:
      return "control_char";
    case PathCheck::RelativePath:
      return "relative_path";
    case PathCheck::DotDotSegment:
      return "dot_dot_segment";
    case PathCheck::DotSegment:
      return "dot_segment";
    case PathCheck::CanonicalizeFailed:
      return "canonicalize_failed";
  }
  return "unknown";
}

std::expected<std::string, PathCheck> validate_absolute_path(std::string_view path) {
  if (path.empty()) return std::unexpected(PathCheck::EmptyPath);
  if (path.size() > max_path_bytes) return std::unexpected(PathCheck::LengthExceeded);
  if (has_control_char(path)) return std::unexpected(PathCheck::ControlChar);
  if (path.front() != '/') return std::unexpected(PathCheck::RelativePath);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // A backslash separates here too, so "/a\..\b" is refused. Whole segments are compared, so
    // "/a/..b" passes.
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      const std::string_view segment = path.substr(start, i - start);
      if (segment == "..") return std::unexpected(PathCheck::DotDotSegment);
      if (segment == ".") return std::unexpected(PathCheck::DotSegment);
      start = i + 1;
    }
  }
  return std::string(path);
}

std::expected<fs::path, PathCheck> canonical_bundle_root(std::string_view path) {
  auto checked = validate_absolute_path(path);
  if (!checked) return std::unexpected(checked.error());
  // The control character check has already refused U+0000, so c_str() cannot cut the path short.
  // With a null buffer realpath allocates the result, which must be freed once copied.
  char* resolved = ::realpath(checked->c_str(), nullptr);
  if (!resolved) return std::unexpected(PathCheck::CanonicalizeFailed);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

std::expected<std::string, std::string_view> validate_notebook_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::unexpected("empty_name");
  // Counted in characters, not bytes: 120 two-byte letters pass.
  if (utf8::count_chars_lossy(trimmed) > max_name_chars) return std::unexpected("too_long");
  if (trimmed.find_first_of("/\\") != std::string_view::npos) return std::unexpected("separator");
  if (has_control_char(trimmed)) return std::unexpected("control_char");
  if (trimmed.front() == '.') return std::unexpected("leading_dot");
  return std::string(trimmed);
}

std::expected<std::string, std::string> resolve_new_notebook_path(std::string_view root,
                                                                  std::string_view name) {
  auto trimmed = validate_notebook_name(name);
  if (!trimmed) return std::unexpected("notebook_name rejected: " + std::string(trimmed.error()));
  auto canonical = canonical_bundle_root(root);
  if (!canonical)
    return std::unexpected("container_root rejected: " + std::string(path_check_word(canonical.error())));
  // The name holds no "/", so it cannot be absolute and replace the root when joined.
  const fs::path joined = *canonical / (*trimmed + std::string(bundle::kBundleExtension));
  if (!joined.has_filename() || !same_path(joined.parent_path(), *canonical))
    return std::unexpected("notebook path escapes the container root");
  const std::string text = path_text(joined);
  // Checked again because resolved links, the name and the extension can push an accepted root
  // past the byte limit.
  if (auto checked = validate_absolute_path(text); !checked)
    return std::unexpected("composed path rejected: " + std::string(path_check_word(checked.error())));
  return text;
}

bool same_path(const fs::path& a, const fs::path& b) {
  const std::string_view as = a.native(), bs = b.native();
  // components() loses the leading "/", so without this test "/a" would equal "a".
  if (as.starts_with('/') != bs.starts_with('/')) return false;
  return components(as) == components(bs);
}

bool is_within(const fs::path& path, const fs::path& root) {
  const std::string_view ps = path.native(), rs = root.native();
  if (ps.starts_with('/') != rs.starts_with('/')) return false;
  const auto pc = components(ps), rc = components(rs);
  // The size test must come first, since std::equal reads as many items from pc as rc has. With
  // root "/a/b", "/a/b/c" is within but "/a/bc" is not.
  return pc.size() >= rc.size() && std::equal(rc.begin(), rc.end(), pc.begin());
}

std::string path_text(const fs::path& p) { return utf8::decode_lossy(p.native()); }

}  // namespace quillstow::notebook_state
