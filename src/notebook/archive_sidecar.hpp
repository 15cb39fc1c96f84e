// The archive sidecar container: a single-member gzip stream around a tar stream whose header
// bytes are all fixed (so equal entries give equal files), and the reader that checks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::node_archive {

// One file of the container: its path inside the tar stream and its bytes.
struct TarEntry {
  std::string path;
  std::string data;
};

// gzip (level 6; header 1F 8B 08 00, time 0, extra flags 0, OS 255) around a tar stream that
// holds the entries in the given order, each as a GNU-magic header (mode 0644, owner 0/0,
// time 0, empty owner names) and its zero-padded data, then the 1024-byte end marker.
// Fails with ArchiveIo ("tar_append:<path>: ...", "tar_finish: ...", "gzip_finish: ...").
std::expected<std::string, FileServiceError> write_tar_gz(std::span<const TarEntry> entries);

// Where the reader takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `buf.size()` bytes into `buf`; 0 only at the end of the input.
  virtual std::expected<std::size_t, IoError> read(std::span<char> buf) = 0;
};

// Bytes already in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
  std::expected<std::size_t, IoError> read(std::span<char> buf) override;

 private:
  std::string_view rest_;
};

// An open file descriptor (not owned), read through a buffer of the caller's size.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, IoError> read(std::span<char> buf) override;

 private:
  int fd_;
};

// A sidecar comes from outside (bundles travel between machines): its decompressed size and
// its number of tar headers are bounded so that a crafted file cannot exhaust memory.
struct ReadLimits {
  std::uint64_t max_decompressed_bytes = std::uint64_t{1} << 30;
  std::uint32_t max_entries = 1024;
};

// Decompresses `in` as one gzip member and walks its tar stream. GNU long names ("L", with
// long link names "K" skipped) and POSIX extended headers ("x": `path` and `size`) apply to
// the entry after them. Every other entry must be a regular file whose path has no root and
// no ".." component. Returns the entries with their paths as text (ill-formed UTF-8 in paths
// and data replaced by U+FFFD), in first-seen order; a later entry with an already seen path
// replaces the earlier one's data. Refusals are ArchiveCorrupt with the reasons "tar_entry: ",
// "tar_read: " (with the decoder's or system's text), "unsafe_entry_type",
// "unsafe_entry_path", "too_many_entries: " and "too_large: " (with the limit).
std::expected<std::vector<TarEntry>, FileServiceError> read_tar_gz(ByteSource& in,
                                                                   const ReadLimits& limits = {});

// The buffer sizes the container works with: gzip stages, and file reads by the retrieve.
inline constexpr std::size_t kGzipBufferSize = 32 * 1024;
inline constexpr std::size_t kFileReadBufferSize = 8 * 1024;

}  // namespace quillstow::node_archive
