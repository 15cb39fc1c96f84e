#include "canvas/blob_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/file_ops.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "canvas/piece_writer.hpp"

namespace quillstow::blob_files {
namespace {

static_assert(piece_bytes == PieceWriter::piece_capacity);

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<FileServiceError> blob_io(std::string hash, IoError e) {
  return std::unexpected(FileServiceError(fse::BlobIo{std::move(hash), std::move(e)}));
}

std::expected<UniqueFd, IoError> open_dir(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), dir_flags));
  if (!fd) return std::unexpected(IoError::last());
  return fd;
}

std::expected<UniqueFd, IoError> open_subdir(int parent, const char* name) {
  UniqueFd fd(::openat(parent, name, dir_flags));
  if (!fd) return std::unexpected(IoError::last());
  return fd;
}

// Creates `name` in `parent` when it is missing (0777 less the umask; an existing folder keeps
// its mode) and opens it without following a link there.
std::expected<UniqueFd, IoError> make_subdir(int parent, const char* name) {
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
  return open_subdir(parent, name);
}

// A temporary file ".tmp" + six letters or digits in `dir`, created exclusively with mode 0600.
struct TempFile {
  UniqueFd fd;
  std::string name;
};

std::expected<TempFile, IoError> create_temp(int dir) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char rnd[6];
    random_fill(rnd, sizeof rnd);
    std::string name = ".tmp";
    // 248 is the largest multiple of 62 below 256; the small bias of a plain modulo would not
    // matter for a temporary name, but costs nothing to avoid.
    for (unsigned char r : rnd) name += alphabet[(r % 248) % 62];
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return TempFile{std::move(fd), std::move(name)};
    if (errno != EEXIST) return std::unexpected(IoError::last());
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

// Removes the temporary name when the put does not get as far as moving it.
class TempGuard {
 public:
  TempGuard(int dir, const std::string& name) : dir_(dir), name_(name) {}
  ~TempGuard() {
    if (armed_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  void disarm() { armed_ = false; }

 private:
  int dir_;
  const std::string& name_;
  bool armed_ = true;
};

// Moves `from` in `from_dir` to `to` in `to_dir` unless `to` exists. True when it moved, false
// when the target was already there (the temporary name is then removed).
std::expected<bool, IoError> move_no_replace(int from_dir, const std::string& from, int to_dir,
                                             const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // The file system cannot refuse the replacement itself: a hard link can.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
      ::unlinkat(from_dir, from.c_str(), 0);
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) {
    ::unlinkat(from_dir, from.c_str(), 0);
    return false;
  }
  return std::unexpected(IoError::from_errno(err));
}

}  // namespace

bool is_valid_hash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

fs::path relative_path(std::string_view hash) {
  return fs::path("sha256") / std::string(hash.substr(0, 2)) / std::string(hash.substr(2, 2)) /
         (std::string(hash) + ".bin");
}

std::expected<void, IoError> prepare_root(const fs::path& root) {
  if (auto r = file_ops::create_dirs(root, 0777); !r) return r;
  auto root_fd = open_dir(root);
  if (!root_fd) return std::unexpected(root_fd.error());
  auto sha_fd = make_subdir(root_fd->get(), "sha256");
  if (!sha_fd) return std::unexpected(sha_fd.error());
  // Only the owner has any business in the store; failing to narrow is not worth failing for.
  (void)::fchmod(root_fd->get(), 0700);
  (void)::fchmod(sha_fd->get(), 0700);
  return {};
}

std::expected<std::size_t, IoError> Source::read(char* buf, std::size_t cap) {
  if (fd_ < 0) {
    const std::size_t n = std::min(cap, bytes_.size());
    std::copy_n(bytes_.data(), n, buf);
    bytes_.remove_prefix(n);
    return n;
  }
  const ssize_t n = ::read(fd_, buf, cap);
  if (n < 0) return std::unexpected(IoError::last());
  return static_cast<std::size_t>(n);
}

std::expected<StoredFile, FileServiceError> store(const fs::path& root, Source source) {
  auto root_fd = open_dir(root);
  if (!root_fd) return blob_io("", root_fd.error());
  auto sha_fd = open_subdir(root_fd->get(), "sha256");
  if (!sha_fd) return blob_io("", sha_fd.error());

  auto tmp = create_temp(sha_fd->get());
  if (!tmp) return blob_io("", tmp.error());
  TempGuard guard(sha_fd->get(), tmp->name);
  // The umask may have narrowed the mode further; a blob file is exactly 0600.
  if (::fchmod(tmp->fd.get(), 0600) != 0) return blob_io("", IoError::last());

  Sha256 digest;
  std::uint64_t size = 0;
  PieceWriter writer(tmp->fd.get());  // declared after the guard: stops before the file goes
  if (!writer.ready()) return blob_io("", IoError::from_errno(ENOMEM));
  for (;;) {
    auto slot = writer.next_slot();
    if (!slot) return blob_io("", slot.error());
    auto n = source.read(*slot, piece_bytes);
    if (!n) return blob_io("", n.error());
    if (*n == 0) break;
    writer.push(*n);
    digest.update(*slot, *n);
    size += *n;
  }
  if (auto w = writer.finish(); !w) return blob_io("", w.error());
  if (auto s = file_ops::fsync_fd(tmp->fd.get()); !s) return blob_io("", s.error());

  StoredFile out{digest.hex_digest(), size, false};
  const std::string first = out.hash.substr(0, 2), second = out.hash.substr(2, 2);
  const std::string name = out.hash + ".bin";
  auto first_fd = make_subdir(sha_fd->get(), first.c_str());
  if (!first_fd) return blob_io(out.hash, first_fd.error());
  auto second_fd = make_subdir(first_fd->get(), second.c_str());
  if (!second_fd) return blob_io(out.hash, second_fd.error());

  auto moved = move_no_replace(sha_fd->get(), tmp->name, second_fd->get(), name);
  if (!moved) return blob_io(out.hash, moved.error());
  guard.disarm();
  out.file_existed = !*moved;
  tmp->fd.reset();

  // The new name is durable only once its folder is; this runs also when the file was there,
  // since the put that made it may not have got this far.
  if (auto s = file_ops::fsync_fd(second_fd->get()); !s) return blob_io(out.hash, s.error());
  return out;
}

std::expected<std::size_t, IoError> BlobReader::fill() {
  if (buffer_.size() != buffer_bytes) buffer_.resize(buffer_bytes);
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_bytes);
    if (n >= 0) {
      buffer_.resize(static_cast<std::size_t>(n));
      pos_ = 0;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      buffer_.clear();
      pos_ = 0;
      return std::unexpected(IoError::last());
    }
  }
}

std::expected<std::size_t, FileServiceError> BlobReader::read(char* buf, std::size_t cap) {
  if (cap == 0) return 0;
  if (pos_ == buffer_.size()) {
    // Large reads skip the buffer, as a buffered reader does.
    if (cap >= buffer_bytes) {
      for (;;) {
        const ssize_t n = ::read(fd_.get(), buf, cap);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return blob_io(hash_, IoError::last());
      }
    }
    auto n = fill();
    if (!n) return blob_io(hash_, n.error());
    if (*n == 0) return 0;
  }
  const std::size_t n = std::min(cap, buffer_.size() - pos_);
  std::copy_n(buffer_.data() + pos_, n, buf);
  pos_ += n;
  return n;
}

std::expected<std::string, FileServiceError> BlobReader::read_to_end() {
  std::string out;
  std::size_t len = 0;
  try {
    std::size_t want = 65'536;
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > 0) {
      // One byte more than the size, so that reaching the end needs no growth.
      want = std::max(want, static_cast<std::size_t>(st.st_size) + 1);
    }
    out.resize(want);
    len = buffer_.size() - pos_;
    std::copy_n(buffer_.data() + pos_, len, out.data());
    pos_ = buffer_.size();
    for (;;) {
      if (len == out.size()) out.resize(out.size() * 2);
      const ssize_t n = ::read(fd_.get(), out.data() + len, out.size() - len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return blob_io(hash_, IoError::last());
      }
      if (n == 0) break;
      len += static_cast<std::size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    return blob_io(hash_, IoError::from_errno(ENOMEM));
  } catch (const std::length_error&) {
    return blob_io(hash_, IoError::from_errno(ENOMEM));
  }
  out.resize(len);
  return out;
}

std::expected<BlobReader, FileServiceError> open(const fs::path& root, std::string_view hash) {
  const std::string h(hash);
  auto fail = [&](int err) -> std::unexpected<FileServiceError> {
    if (err == ENOENT) return std::unexpected(FileServiceError(fse::BlobMissingOnDisk{h}));
    return blob_io(h, IoError::from_errno(err));
  };
  UniqueFd dir(::open(root.c_str(), dir_flags));
  if (!dir) return fail(errno);
  for (const std::string& level : {std::string("sha256"), h.substr(0, 2), h.substr(2, 2)}) {
    UniqueFd next(::openat(dir.get(), level.c_str(), dir_flags));
    if (!next) return fail(errno);
    dir = std::move(next);
  }
  const std::string name = h + ".bin";
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return blob_io(h, IoError::custom("InvalidInput", "not a regular file"));
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return BlobReader(std::move(fd), h);
}

}  // namespace quillstow::blob_files
