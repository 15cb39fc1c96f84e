/*
 * Decides whether a path may name a new bundle and gives the short form of a path that events
 * show. validate_notebook_name runs its tests in order and stops at the first that fails; the
 * refusal goes through reject, which records the event and builds the error from the same reason.
 * The tests look at the text alone, not at the file system.
 */
#include "notebook/bundle_path.hpp"

#include <algorithm>

#include "audit/event.hpp"
#include "base/utf8.hpp"

namespace quillstow::bundle {

std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  // Equality lets an empty path or a trailing '/' yield one last empty part, which is skipped.
  // "/a/b.quillstow/./" gives "", "a", "b.quillstow", "." and "", so "b.quillstow" remains.
  while (pos <= path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") last = part;
    pos = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::string basename(const std::filesystem::path& path) {
  const auto last = last_component(path.native());
  return last ? utf8::decode_lossy(*last) : std::string();
}

bool has_bundle_extension(std::string_view name) {
  if (name.size() < kBundleExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kBundleExtension.size());
  // Only the name's side is lowered, so kBundleExtension must itself stay in lower case.
  return std::ranges::equal(tail, kBundleExtension, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

namespace {

bool holds_control_char(std::string_view text) {
  const std::string decoded = utf8::decode_lossy(text);
  for (std::size_t pos = 0; pos < decoded.size();) {
    const auto d = utf8::decode(decoded, pos);
    // Code points are tested rather than bytes: U+0085 is stored as C2 85, but the byte 85 also
    // occurs inside ordinary letters.
    const char32_t c = d->cp;  // the lossy form is always well-formed
    if (c < 32 || (c >= 127 && c <= 159)) return true;
    pos += d->len;
  }
  return false;
}

std::expected<void, FileServiceError> reject(std::string_view reason, std::string_view path) {
  record_path_rejected(reason, path);
  return std::unexpected(fse::NotebookPathRejected{std::string(reason)});
}

}  // namespace

std::expected<void, FileServiceError> validate_notebook_name(std::string_view path) {
  if (path.empty()) return reject("empty", path);
  if (holds_control_char(path)) return reject("control_char", path);
  const auto last = last_component(path);
  // Validity is asked of the raw bytes, since the lossy copy tested above is well-formed whatever
  // came in.
  if (!last || !utf8::is_valid(*last) || !has_bundle_extension(*last)) return reject("extension", path);
  return {};
}

void record_path_rejected(std::string_view reason, std::string_view path) {
  audit::event(audit::Level::Info, "quillstow_svc_file::bundle",
               {{"event", "notebook_path_rejected"},
                {"reason", reason},
                {"basename", basename(std::filesystem::path(path))}});
}

}  // namespace quillstow::bundle
