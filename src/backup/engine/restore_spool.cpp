#include "backup/engine/restore_spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "backup/format/hashing_stream.hpp"
#include "backup/format/temp_place.hpp"
#include "base/unique_fd.hpp"

namespace quillstow::backup::engine {
namespace {

FileServiceError restore_io(std::string reason) { return fse::BackupIo{"restore", std::move(reason)}; }

std::vector<std::string_view> pieces_of(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Opens (making it when missing) one folder below `dir` without following a link.
std::expected<UniqueFd, IoError> open_child_folder(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  return fd;
}

// Removes the spool file on every way out that did not rename it.
struct SpoolLeaf {
  int dir;
  std::string name;
  bool placed = false;
  ~SpoolLeaf() {
    if (!placed) ::unlinkat(dir, name.c_str(), 0);
  }
};

}  // namespace

FileServiceError place_error(const IoError& error) {
  return restore_io("a restored file could not be placed: " + error.to_string());
}

FileServiceError flush_error(const IoError& error) {
  return restore_io("a restored file could not be flushed: " + error.to_string());
}

std::expected<void, FileServiceError> restore_to_spool(BackupTransport& transport, std::string_view object_key,
                                                       const std::filesystem::path& target_folder,
                                                       std::string_view relative_path, std::uint64_t expected_size,
                                                       std::string_view expected_sha256) {
  const std::vector<std::string_view> pieces = pieces_of(relative_path);
  for (std::string_view piece : pieces) {
    if (piece.empty() || piece == "." || piece == "..")
      return std::unexpected(restore_io("'" + std::string(relative_path) + "' has no parent directory"));
  }

  // The target folder itself, then each folder of the path, none of them through a link.
  UniqueFd dir(::open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(restore_io(IoError::last().to_string()));
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto child = open_child_folder(dir.get(), std::string(pieces[i]));
    if (!child) return std::unexpected(restore_io(child.error().to_string()));
    dir = std::move(*child);
  }
  const std::string leaf(pieces.back());

  auto spool = temp_place::create_file_in(dir.get());
  if (!spool) return std::unexpected(restore_io("a restore spool could not be created: " + spool.error().to_string()));
  SpoolLeaf guard{dir.get(), spool->name};
  const int fd = spool->fd.get();

  FdSink file(fd);
  HashingWriter sink(file);
  auto got = transport.get_object_to(object_key, sink);
  if (!got) return std::unexpected(got.error());
  const hex::DigestText digest = hex::encode_digest(sink.finish());

  if (digest.count != expected_size)
    return std::unexpected(fse::BackupGateFailed{"restore", "'" + std::string(relative_path) + "' is " +
                                                                std::to_string(digest.count) + " bytes, the manifest records " +
                                                                std::to_string(expected_size)});
  if (digest.sha256 != expected_sha256)
    return std::unexpected(
        fse::BackupGateFailed{"restore", "'" + std::string(relative_path) + "' does not match its recorded checksum"});

  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(flush_error(IoError::last()));
  }
  (void)::fchmod(fd, 0600);  // a failure here is ignored
  if (::renameat(dir.get(), guard.name.c_str(), dir.get(), leaf.c_str()) != 0)
    return std::unexpected(place_error(IoError::last()));
  guard.placed = true;
  return {};
}

}  // namespace quillstow::backup::engine
