// Form answer files: their names and paths from a page id and a format word, and the checked
// read and atomic write of one file, inside the notebook or in a folder the user chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow::form_answers {

namespace fs = std::filesystem;

// The largest answers file, for reading and for writing.
inline constexpr std::uint64_t limit_bytes = 4'194'304;

// "form-answers-<page id>.<ext>" for the formats "csv" (csv), "markdown" (md), "json" (json).
// A page id is 1 to 64 of A-Z, a-z, 0-9, '_' and '-'; it is checked before the format.
std::expected<std::string, FileServiceError> file_name(std::string_view page_id, std::string_view format);

// "attachments/<ext>/<file name>", always with '/'.
std::expected<std::string, FileServiceError> bundle_relative_path(std::string_view page_id,
                                                                  std::string_view format);

// <bundle root>/attachments/<ext>/<file name>.
std::expected<fs::path, FileServiceError> bundle_file_path(const fs::path& bundle_root,
                                                           std::string_view page_id, std::string_view format);

// <folder>/<file name>.
std::expected<fs::path, FileServiceError> external_file_path(const fs::path& folder, std::string_view page_id,
                                                             std::string_view format);

// Nothing at the path, or a regular file (the path itself, not a link's target); anything else
// is refused with "not_a_regular_file".
std::expected<void, FileServiceError> check_target(const fs::path& path);

// The file's text; nothing when there is no file. Read through one no-follow descriptor, at
// most the limit and one byte more.
std::expected<std::optional<std::string>, FileServiceError> read_file(const fs::path& path);

// Replaces the file with `text` through a temporary file in its folder; returns the byte count.
// Missing folders are created with mode 0700; a folder that exists keeps its mode.
std::expected<std::size_t, FileServiceError> write_file(const fs::path& path, std::string_view text);

}  // namespace quillstow::form_answers
