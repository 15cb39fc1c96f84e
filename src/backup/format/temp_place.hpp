// Private scratch places in the system's temporary folder (TMPDIR, else /tmp) for spools and
// snapshots: a name ".tmp" and six random letters and digits, created exclusively, owner-only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"

namespace quillstow::temp_place {

// TMPDIR when set and not empty, else "/tmp".
std::filesystem::path system_temp_folder();

struct TempFile {
  UniqueFd fd;  // open for reading and writing
  std::filesystem::path path;
};

// A new file, mode 0600.
std::expected<TempFile, IoError> create_file();
struct TempLeaf {
  UniqueFd fd;  // open for writing
  std::string name;
};

// A new file of the same kind of name inside the open folder `dir_fd` (the write of a
// destination object beside its target), mode 0600.
std::expected<TempLeaf, IoError> create_file_in(int dir_fd);

// A new folder, mode 0700.
std::expected<std::filesystem::path, IoError> create_folder();

// A new folder of the same kind of name inside the open folder `dir_fd`, mode 0700; answers
// its name.
std::expected<std::string, IoError> create_folder_in(int dir_fd);

// Whether `name` (one path segment) has the form of these temporaries: ".tmp" and six ASCII
// letters or digits. Nothing this system keeps is ever named so.
bool is_temp_name(std::string_view name);

}  // namespace quillstow::temp_place
