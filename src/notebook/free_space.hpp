// Free space of the file system that holds a path (`statfs`), behind a seam so that tests can
// make a roomy disk look full or a full one look roomy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "base/io_error.hpp"

namespace quillstow {

// Byte counts of one file system; every product saturates at the largest u64.
struct FreeSpace {
  std::uint64_t free = 0;        // free blocks
  std::uint64_t available = 0;   // blocks an unprivileged user may still use
  std::uint64_t total = 0;       // all blocks
  std::uint64_t block_size = 0;  // the fragment size, or the block size when that is 0
  friend bool operator==(const FreeSpace&, const FreeSpace&) = default;
};

using FreeSpaceProbe = std::function<std::expected<FreeSpace, IoError>(const std::filesystem::path&)>;

// The free space where `path` lives, through the current probe (the real `statfs` unless a test
// replaced it). A path holding a NUL byte is an invalid-input error.
std::expected<FreeSpace, IoError> free_space(const std::filesystem::path& path);

// The real measurement, whatever probe is installed.
std::expected<FreeSpace, IoError> statfs_free_space(const std::filesystem::path& path);

// Replaces the probe for the whole process while it is alive, then puts the previous one back.
class ScopedFreeSpaceProbe {
 public:
  explicit ScopedFreeSpaceProbe(FreeSpaceProbe probe);
  ~ScopedFreeSpaceProbe();
  ScopedFreeSpaceProbe(const ScopedFreeSpaceProbe&) = delete;
  ScopedFreeSpaceProbe& operator=(const ScopedFreeSpaceProbe&) = delete;

 private:
  FreeSpaceProbe previous_;
};

}  // namespace quillstow
