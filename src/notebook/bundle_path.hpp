// Names and paths of notebook bundles: the last component of a path as events show it, and the
// check that a path is acceptable for a new bundle (it must end in ".quillstow").
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow::bundle {

inline constexpr std::string_view kBundleExtension = ".quillstow";

// The last normal component of `path` in its raw bytes: trailing separators and `.` components
// are passed over; nothing when the path is empty, only a root, or ends in `..`.
std::optional<std::string_view> last_component(std::string_view path);

// The last component as text (ill-formed UTF-8 replaced), or the empty text when there is none.
std::string basename(const std::filesystem::path& path);

// Whether a name, lower-cased in ASCII, ends in ".quillstow".
bool has_bundle_extension(std::string_view name);

// Refuses a path for a new bundle with `NotebookPathRejected`: "empty", "control_char" (a code
// point below 32 or from 127 to 159) or "extension" (the last component is missing, not UTF-8,
// or does not end in ".quillstow"). Every refusal is recorded through `record_path_rejected`.
std::expected<void, FileServiceError> validate_notebook_name(std::string_view path);

// Records `notebook_path_rejected` with the reason and the path's base name.
void record_path_rejected(std::string_view reason, std::string_view path);

}  // namespace quillstow::bundle
