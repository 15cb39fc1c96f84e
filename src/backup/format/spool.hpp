// The upload spool: a source of declared length copied into a private temporary file while
// it is hashed, so that a remote transport knows the body's digest before it sends it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "backup/format/byte_stream.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

class SpooledObject;
namespace destination {
std::expected<SpooledObject, FileServiceError> spool_source(ByteSource& source, std::uint64_t declared);
}

// The spooled bytes: an open file (positioned at its start) that is deleted when the object
// goes away, and the SHA-256 of its content, whose length is the declared length.
class SpooledObject {
 public:
  SpooledObject(UniqueFd fd, std::filesystem::path path, std::array<std::uint8_t, 32> digest,
                std::uint64_t size)
      : fd_(std::move(fd)), path_(std::move(path)), digest_(digest), size_(size) {}
  SpooledObject(SpooledObject&& other) noexcept;
  SpooledObject& operator=(SpooledObject&&) = delete;
  ~SpooledObject();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  const std::array<std::uint8_t, 32>& digest() const { return digest_; }
  std::uint64_t size() const { return size_; }
  // A reader of the spooled bytes from the first, apart from every other reader (it reads by
  // offset), so that each attempt of an upload can send the whole body again.
  std::unique_ptr<ByteSource> reader() const;

 private:
  friend std::expected<SpooledObject, FileServiceError> destination::spool_source(ByteSource&, std::uint64_t);
  void set_digest(const std::array<std::uint8_t, 32>& d) { digest_ = d; }

  UniqueFd fd_;
  std::filesystem::path path_;  // empty once moved from
  std::array<std::uint8_t, 32> digest_;
  std::uint64_t size_;
};

namespace destination {

// Copies `source` into a new spool, refusing with `BackupIo` "write" when the source fails or
// delivers other than `declared` bytes (it is read at most one byte past the declared length).
// No spool survives a failure.
std::expected<SpooledObject, FileServiceError> spool_source(ByteSource& source, std::uint64_t declared);

}  // namespace destination
}  // namespace quillstow
