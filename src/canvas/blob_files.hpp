// The files of the blob store: hash names, the folder layout under `blobs`, the durable write
// of a blob file that never replaces one, and the opening of a blob file without following links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::blob_files {

namespace fs = std::filesystem;

// A `BlobHash`: exactly 64 bytes, each one of 0-9 and a-f.
bool is_valid_hash(std::string_view hash);

// sha256/<2>/<2>/<hash>.bin: where a blob lies below the store root. Needs at least four
// characters of hash.
fs::path relative_path(std::string_view hash);

// Creates `root/sha256` (and any missing folder above it) and narrows `root` and `root/sha256`
// to 0700. The two folders are opened without following links, so a link planted in their place
// in the bundle is refused instead of having its target's mode changed.
std::expected<void, IoError> prepare_root(const fs::path& root);

// Where the bytes of a put come from: a byte string, or an open file from its current offset.
class Source {
 public:
  static Source bytes(std::string_view b) { return Source(b, -1); }
  static Source file(int fd) { return Source({}, fd); }

  // Up to `cap` bytes into `buf`; 0 at the end. A failing read (EINTR included) is an error.
  std::expected<std::size_t, IoError> read(char* buf, std::size_t cap);

 private:
  Source(std::string_view b, int fd) : bytes_(b), fd_(fd) {}
  std::string_view bytes_;
  int fd_;
};

// A blob file written (or found already present) by `store`.
struct StoredFile {
  std::string hash;
  std::uint64_t size_bytes = 0;
  bool file_existed = false;  // the name was already taken; the old file was kept unchanged
};

// The pieces a source is copied in; also the largest single read of a source file.
inline constexpr std::size_t piece_bytes = 65'536;

// Copies the source into a temporary file in `root/sha256` while hashing it, syncs it, and
// moves it to its hash name without replacing an existing file; then syncs the name's folder.
// Every folder below `root` is reached without following links. Failures are `BlobIo`, with an
// empty hash until the hash is known; no temporary file is left behind.
std::expected<StoredFile, FileServiceError> store(const fs::path& root, Source source);

// A blob file opened for reading with an 8 KiB buffer.
class BlobReader {
 public:
  BlobReader(UniqueFd fd, std::string hash) : fd_(std::move(fd)), hash_(std::move(hash)) {}
  BlobReader(BlobReader&&) noexcept = default;
  BlobReader& operator=(BlobReader&&) noexcept = default;

  // Up to `cap` bytes; 0 at the end.
  std::expected<std::size_t, FileServiceError> read(char* buf, std::size_t cap);
  // Everything from here to the end (reserving the file's size; at least 64 KiB).
  std::expected<std::string, FileServiceError> read_to_end();
  int fd() const { return fd_.get(); }

 private:
  static constexpr std::size_t buffer_bytes = 8'192;
  std::expected<std::size_t, IoError> fill();

  UniqueFd fd_;
  std::string hash_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

// Opens the file of a valid hash, refusing links at `root` and at every level below it and
// anything but a regular file. A missing file (or folder on the way) is `BlobMissingOnDisk`;
// any other failure `BlobIo`.
std::expected<BlobReader, FileServiceError> open(const fs::path& root, std::string_view hash);

}  // namespace quillstow::blob_files
