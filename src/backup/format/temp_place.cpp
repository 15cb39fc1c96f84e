/*
 * Creates files and folders under random names, in the temporary folder or in a folder the caller
 * has open. Each creating function draws a name from fresh_leaf, lets the kernel refuse one that
 * exists and draws again, up to kAttempts times. is_temp_name must accept what fresh_leaf makes,
 * so the two change together.
 */
#include "backup/format/temp_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/random.hpp"

namespace quillstow::temp_place {
namespace {

constexpr int kAttempts = 64;

std::string fresh_leaf() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  // One 64-bit draw covers all 62^6 names, about 57 billion. As an example, 63 gives ".tmpBBAAAA".
  std::uint64_t r = random_u64();
  for (int i = 0; i < 6; ++i) {
    name.push_back(kAlphabet[r % 62]);
    r /= 62;
  }
  return name;
}

std::filesystem::path fresh_name() { return system_temp_folder() / fresh_leaf(); }

}  // namespace

std::filesystem::path system_temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return (dir && *dir) ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

std::expected<TempFile, IoError> create_file() {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = fresh_name();
    // O_EXCL makes the existence check and the creation one step, and an existing symbolic link at
    // that name is refused too.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) return TempFile{std::move(fd), std::move(path)};
    // Only a taken name is worth another try; a missing folder or a refused permission fails at
    // once.
    if (errno != EEXIST || attempt + 1 == kAttempts) return std::unexpected(IoError::last());
  }
}

std::expected<TempLeaf, IoError> create_file_in(int dir_fd) {
  for (int attempt = 0;; ++attempt) {
    std::string name = fresh_leaf();
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) return TempLeaf{std::move(fd), std::move(name)};
    if (errno != EEXIST || attempt + 1 == kAttempts) return std::unexpected(IoError::last());
  }
}

std::expected<std::filesystem::path, IoError> create_folder() {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = fresh_name();
    // mkdir fails on a name that exists, so it needs no counterpart to O_EXCL.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST || attempt + 1 == kAttempts) return std::unexpected(IoError::last());
  }
}

std::expected<std::string, IoError> create_folder_in(int dir_fd) {
  for (int attempt = 0;; ++attempt) {
    std::string name = fresh_leaf();
    if (::mkdirat(dir_fd, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST || attempt + 1 == kAttempts) return std::unexpected(IoError::last());
  }
}

bool is_temp_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  // Explicit ranges keep the test to ASCII whatever the locale.
  for (const char c : name.substr(4))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace quillstow::temp_place
