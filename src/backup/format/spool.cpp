/*
 * Copies a source into a temporary file and computes its SHA-256 in the same pass, so the data is
 * read from the source once. Bytes go from the source through a read buffer to both the hash and a
 * small write buffer in front of the file. The spool object owns the file from its creation, so a
 * failure at any step deletes it. The digest is filled in last, after the length has been
 * confirmed. Readers made afterwards each keep their own offset into the shared descriptor.
 */
#include "backup/format/spool.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "backup/format/temp_place.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {

namespace {

// Reads with pread, which leaves the descriptor's own position alone, so several readers do not
// disturb each other. The descriptor is borrowed: a reader must not be used after the spooled
// object is gone.
class SpoolReader final : public ByteSource {
 public:
  explicit SpoolReader(int fd) : fd_(fd) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buf.data(), buf.size(), offset_);
      if (n >= 0) {
        offset_ += n;
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
  }

 private:
  int fd_;
  off_t offset_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> SpooledObject::reader() const { return std::make_unique<SpoolReader>(fd_.get()); }

SpooledObject::SpooledObject(SpooledObject&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), digest_(other.digest_), size_(other.size_) {
  // Only one object may keep the path, or the file would be unlinked while the new owner still
  // names it.
  other.path_.clear();
}

SpooledObject::~SpooledObject() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

namespace destination {
namespace {

constexpr std::size_t kReadBuffer = 65'536;
constexpr std::size_t kWriteBuffer = 8'192;

FileServiceError write_failure(std::string reason) { return fse::BackupIo{"write", std::move(reason)}; }

std::string flush_failure(const IoError& e) {
  return "a spool could not be flushed: " + std::string(io_kind_description(e));
}

// An 8 KiB buffer in front of the spool file: small pieces are gathered, a piece at least as
// large as the buffer goes straight to the file.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : sink_(fd) { buf_.reserve(kWriteBuffer); }

  std::expected<void, IoError> write(ByteSpan bytes) {
    // Held bytes are written first to keep the order. With 5,000 held, a piece of 4,000 would make
    // 9,000, so the 5,000 go out and the 4,000 are then held.
    if (buf_.size() + bytes.size() > kWriteBuffer)
      if (auto r = flush(); !r) return r;
    // The buffer is empty here: a piece this large together with any held byte exceeds the limit
    // above and has caused a flush.
    if (bytes.size() >= kWriteBuffer) return write_all(sink_, bytes);
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return {};
  }

  std::expected<void, IoError> flush() {
    auto r = write_all(sink_, buf_);
    // Emptied even after a failed write, when an unknown part may have reached the file, so the
    // same bytes are not written twice.
    buf_.clear();
    return r;
  }

 private:
  FdSink sink_;
  std::vector<std::uint8_t> buf_;
};

}  // namespace

std::expected<SpooledObject, FileServiceError> spool_source(ByteSource& source, std::uint64_t declared) {
  auto file = temp_place::create_file();
  if (!file)
    return std::unexpected(
        write_failure("a spool could not be created: " + std::string(io_kind_description(file.error()))));
  // Owns the file from here on, so every early return below deletes it.
  SpooledObject spool(std::move(file->fd), std::move(file->path), {}, declared);

  std::vector<std::uint8_t> buf(kReadBuffer);
  BufferedFile out(spool.fd());
  Sha256 sha;
  std::uint64_t arrived = 0;
  // One byte more than declared is asked for, so that a source that is too long is noticed:
  // declared 10 reads up to 11. At the largest value adding 1 would wrap to 0 and nothing would be
  // read.
  const std::uint64_t limit = declared == UINT64_MAX ? declared : declared + 1;
  while (arrived < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, limit - arrived));
    auto n = source.read(MutableByteSpan(buf).first(want));
    if (!n) {
      if (n.error().kind() == "Interrupted") continue;
      return std::unexpected(
          write_failure("the source could not be read: " + std::string(io_kind_description(n.error()))));
    }
    if (*n == 0) break;
    // Bounds the count by what was asked for, so a source that reports more cannot push the span
    // past the buffer.
    const ByteSpan got = ByteSpan(buf).first(std::min(*n, want));
    if (auto r = out.write(got); !r) return std::unexpected(write_failure(flush_failure(r.error())));
    sha.update(got.data(), got.size());
    arrived += got.size();
  }
  // The tail still in the buffer must reach the file before the spool is handed out; the hash has
  // already counted it.
  if (auto r = out.flush(); !r) return std::unexpected(write_failure(flush_failure(r.error())));
  if (arrived != declared) {
    // Reading stops one byte past the declared length, so the true length of a longer source is
    // unknown and only "more than" can be reported.
    const std::string got =
        arrived > declared ? "more than " + std::to_string(declared) : std::to_string(arrived);
    return std::unexpected(
        write_failure(got + " bytes arrived, not the " + std::to_string(declared) + " declared"));
  }
  // Writing left the position at the end; users of the raw descriptor expect to read from the
  // first byte.
  if (::lseek(spool.fd(), 0, SEEK_SET) != 0)
    return std::unexpected(write_failure(flush_failure(IoError::last())));
  spool.set_digest(sha.digest());
  return spool;
}

}  // namespace destination
}  // namespace quillstow
