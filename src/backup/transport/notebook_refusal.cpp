#include "backup/transport/notebook_refusal.hpp"

#include <sys/stat.h>

#include <system_error>

#include "backup/format/destination_marker.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::filesystem {
namespace {

namespace fs = std::filesystem;

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A pre-generation destination keeps its snapshot and format.json at the top, as a bundle
// does; its manifest or marker beside them tells it apart, so it is not refused as a notebook.
bool is_notebook_bundle(const fs::path& folder) {
  if (!is_regular(folder / "format.json") || !is_regular(folder / "notebook.db")) return false;
  return !path_exists(folder / "manifest.json") && !path_exists(folder / DestinationMarker::kKey);
}

}  // namespace

std::expected<void, FileServiceError> check_notebook_paths(const fs::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path at = fs::absolute(path, ec);
  if (ec) return {};
  while (!path_exists(at)) {
    if (!at.has_relative_path()) return {};
    at = at.parent_path();
  }
  const fs::path resolved = fs::canonical(at, ec);
  if (ec) return {};
  for (fs::path folder = resolved;; folder = folder.parent_path()) {
    if (is_notebook_bundle(folder)) return std::unexpected(fse::BackupDestinationInsideNotebook{});
    if (!folder.has_relative_path()) return {};
  }
}

}  // namespace quillstow::backup::filesystem
