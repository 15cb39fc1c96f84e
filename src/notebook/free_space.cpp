/*
 * Measures a file system with statfs and turns its block counts into bytes, unless another probe
 * is installed. The process-wide probe lives in installed_probe and is read or swapped only under
 * probe_mutex: free_space picks it up, and ScopedFreeSpaceProbe sets it and later puts back what
 * it found.
 */
#include "notebook/free_space.hpp"

#include <sys/vfs.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace quillstow {
namespace {

std::mutex probe_mutex;
FreeSpaceProbe& installed_probe() {
  static FreeSpaceProbe probe;  // empty: the real statfs
  return probe;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

}  // namespace

std::expected<FreeSpace, IoError> statfs_free_space(const std::filesystem::path& path) {
  // c_str() is read only up to the first NUL, so statfs would measure a different, shorter path.
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(IoError::custom("InvalidInput", "file name contained an unexpected NUL byte"));
  struct statfs st;
  while (::statfs(path.c_str(), &st) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  // Linux counts the blocks of statfs in fragment-size units.
  const auto fragment = static_cast<std::uint64_t>(st.f_frsize);
  const std::uint64_t block = fragment != 0 ? fragment : static_cast<std::uint64_t>(st.f_bsize);
  return FreeSpace{
      .free = saturating_mul(st.f_bfree, block),
      .available = saturating_mul(st.f_bavail, block),
      .total = saturating_mul(st.f_blocks, block),
      .block_size = block,
  };
}

std::expected<FreeSpace, IoError> free_space(const std::filesystem::path& path) {
  FreeSpaceProbe probe;
  {
    // The probe is copied under the lock and called after it, so a slow measurement holds up no
    // other thread.
    std::lock_guard lock(probe_mutex);
    probe = installed_probe();
  }
  return probe ? probe(path) : statfs_free_space(path);
}

ScopedFreeSpaceProbe::ScopedFreeSpaceProbe(FreeSpaceProbe probe) {
  std::lock_guard lock(probe_mutex);
  previous_ = std::exchange(installed_probe(), std::move(probe));
}

ScopedFreeSpaceProbe::~ScopedFreeSpaceProbe() {
  // Nested replacements must end in reverse order, or an older probe is put back over one still in
  // use.
  std::lock_guard lock(probe_mutex);
  installed_probe() = std::move(previous_);
}

}  // namespace quillstow
