#include "notebook/node_archive_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/file_ops.hpp"
#include "base/io_error.hpp"
#include "base/random.hpp"
#include "base/unique_fd.hpp"
#include "notebook/archive_errors.hpp"

namespace quillstow::node_archive {

namespace {

FileServiceError step_error(std::string_view step, const IoError& e) {
  const std::string_view category = e.is_os() ? os_category(e.code()) : e.kind();
  return archive_io(std::string(step) + ": " + std::string(category));
}

// The path's components as the name rules compare them: separators collapse and "." parts
// drop out, so "a//b/./" and "a/b" have the same components; a leading "/" is one of them.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  while (!p.empty()) {
    const std::size_t slash = p.find('/');
    const std::string_view part = p.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

// A path whose last component names the folder itself ("a/b/" and "a/b/." become "a/b").
fs::path without_trailing(const fs::path& dir) {
  fs::path p = dir.lexically_normal();
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

// The folder, which must not be a symbolic link, resolved; and it must still be the entry of
// that name inside its (resolved) parent, so that nothing outside the bundle is reached.
std::expected<fs::path, FileServiceError> resolve_checked(const fs::path& dir) {
  const fs::path p = without_trailing(dir);
  std::error_code ec;
  fs::path canonical = fs::canonical(p, ec);
  if (ec) return std::unexpected(step_error("canonicalize", IoError::from_errno(ec.value())));
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(step_error("canonicalize", IoError::from_errno(ec.value())));
  if (canonical != canonical_parent / p.filename())
    return std::unexpected(archive_io("archive_dir_outside_bundle"));
  return canonical;
}

bool is_link_itself(const fs::path& p) {
  struct stat st;
  return ::lstat(without_trailing(p).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string temp_name() {
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kTempAlphabet[random_u64() % kTempAlphabet.size()]);
  return name;
}

}  // namespace

std::string_view os_category(int errno_value) {
  // The shared table names these two differently from what sidecar errors carry.
  if (errno_value == EDQUOT) return "QuotaExceeded";
  if (errno_value == EOPNOTSUPP) return "Unsupported";
  return errno_kind(errno_value);
}

std::string sidecar_file_name(std::string_view node_id) { return std::string(node_id) + ".tar.gz"; }

std::string export_file_name(std::string_view node_id, std::int64_t unix_seconds) {
  return "migrate-" + std::string(node_id) + "-" + std::to_string(unix_seconds) + ".tar.gz";
}

std::expected<fs::path, FileServiceError> ensure_archive_dir(const fs::path& dir) {
  // Checked before anything is created or its mode changed: both would follow the link.
  if (is_link_itself(dir)) return std::unexpected(archive_io("archive_dir_is_symlink"));
  if (auto r = file_ops::create_dirs(without_trailing(dir), 0777); !r)
    return std::unexpected(step_error("create_dir", r.error()));
  if (is_link_itself(dir)) return std::unexpected(archive_io("archive_dir_is_symlink"));
  ::chmod(without_trailing(dir).c_str(), 0700);  // best effort: a folder we may not own keeps its mode
  return resolve_checked(dir);
}

std::expected<fs::path, FileServiceError> resolve_archive_dir(const fs::path& dir) {
  if (is_link_itself(dir)) return std::unexpected(archive_io("archive_dir_is_symlink"));
  return resolve_checked(dir);
}

std::expected<fs::path, FileServiceError> write_sidecar_file(const fs::path& dir, std::string_view name,
                                                             std::string_view bytes) {
  auto target = nodes::check_sidecar_name(dir, name);
  if (!target) return std::unexpected(target.error());

  UniqueFd fd;
  fs::path tmp;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    tmp = dir / temp_name();
    fd.reset(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return std::unexpected(step_error("tempfile", IoError::last()));
  }
  if (!fd) return std::unexpected(step_error("tempfile", IoError::from_errno(EEXIST)));

  const auto fail = [&](std::string_view step, const IoError& e) {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(step_error(step, e));
  };
  if (auto r = file_ops::write_all(fd.get(), bytes); !r) return fail("write", r.error());
  if (auto r = file_ops::fsync_fd(fd.get()); !r) return fail("fsync", r.error());
  if (::rename(tmp.c_str(), target->c_str()) != 0) return fail("persist", IoError::last());
  fd.reset();
  (void)file_ops::fsync_dir(dir);  // the file is in place; a failed folder sync changes nothing
  return *target;
}

}  // namespace quillstow::node_archive

namespace quillstow::nodes {

std::expected<std::filesystem::path, FileServiceError> check_sidecar_name(const std::filesystem::path& dir,
                                                                          std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
    return std::unexpected(fse::ArchiveIo{"unsafe_sidecar_name"});
  std::filesystem::path joined = dir / std::filesystem::path(std::string(name));
  const auto inner = node_archive::components(dir.native());
  const auto outer = node_archive::components(joined.native());
  if (outer.size() < inner.size() || !std::equal(inner.begin(), inner.end(), outer.begin()))
    return std::unexpected(fse::ArchiveIo{"sidecar_escapes_archive_dir"});
  return joined;
}

}  // namespace quillstow::nodes
