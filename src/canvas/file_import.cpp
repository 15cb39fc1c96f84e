/*
 * Opens files chosen for import, refuses unsuitable ones with a specific reason, and returns their
 * text or stores them as photo blobs. Each import starts in open_checked, which opens the file and
 * tests type and size on the descriptor, and later steps keep using that descriptor instead of the
 * path. Calendars and photos are then judged by a short head, after which the offset must go back
 * to 0 before the full read. Datasets skip the head and are read at once. Photos are not loaded
 * into memory here: the open descriptor is handed to the blob store.
 */
#include "canvas/file_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/file_ops.hpp"
#include "canvas/ical_reader.hpp"

namespace quillstow {

// The switch has no default, so a compiler can warn when a new refusal lacks a word. The return
// after it covers a value outside the enumeration.
std::string_view reason_word(ImportRefusal refusal) {
  switch (refusal) {
    case ImportRefusal::SymlinkRejected:
      return "symlink_rejected";
    case ImportRefusal::NotFound:
      return "not_found";
    case ImportRefusal::NotRegularFile:
      return "not_regular_file";
    case ImportRefusal::EmptyFile:
      return "empty_file";
    case ImportRefusal::FileTooLarge:
      return "file_too_large";
    case ImportRefusal::NotACalendar:
      return not_a_calendar_word;
    case ImportRefusal::SniffFailed:
      return "sniff_failed";
    case ImportRefusal::MimeNotAllowed:
      return "mime_not_allowed";
    case ImportRefusal::PixelBomb:
      return "pixel_bomb";
    case ImportRefusal::IoError:
      return "io_error";
  }
  return "io_error";
}

namespace file_import {
namespace {

// An open, regular, non-empty file within its kind's limit, with the size that fstat gave.
struct CheckedFile {
  UniqueFd fd;
  std::uint64_t size;
};

std::expected<CheckedFile, ImportRefusal> open_checked(const std::filesystem::path& path,
                                                       std::uint64_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st;
  // Measuring the descriptor and not the path means the type and size belong to the very file that
  // will be read, even if the path is replaced meanwhile.
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(ImportRefusal::IoError);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ImportRefusal::NotRegularFile);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return std::unexpected(ImportRefusal::EmptyFile);
  // A file of exactly `limit` bytes passes. The size is a snapshot, so read_whole enforces the
  // limit again while reading.
  if (size > limit) return std::unexpected(ImportRefusal::FileTooLarge);
  return CheckedFile{std::move(*fd), size};
}

// The first `want` bytes, fewer when the file ends first. Not retried after an interruption.
std::expected<std::string, ImportRefusal> read_head(int fd, std::size_t want) {
  std::string head(want, '\0');
  std::size_t len = 0;
  // A single read may return fewer bytes than asked for, so it repeats until the head is full or
  // the file ends.
  while (len < want) {
    const ssize_t n = ::read(fd, head.data() + len, want - len);
    if (n < 0) return std::unexpected(ImportRefusal::IoError);
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  head.resize(len);
  return head;
}

// The whole file from its current offset, reserving the size fstat gave. A file that grew past
// the limit since it was measured is refused rather than read without bound.
std::expected<std::string, ImportRefusal> read_whole(int fd, std::uint64_t size, std::uint64_t limit) {
  std::string out;
  std::size_t len = 0;
  try {
    // The spare byte lets the end show without growing the buffer: a 1000-byte file gets 1001
    // bytes, the first read can fill 1000, and the next returns 0 while there is still room.
    out.resize(static_cast<std::size_t>(size) + 1);
    for (;;) {
      // A full buffer means the file has grown since fstat. It must be enlarged before reading
      // again, because a read into zero bytes returns 0 and would pass for the end.
      if (len == out.size()) {
        if (len > limit) return std::unexpected(ImportRefusal::FileTooLarge);
        // Doubling is capped at one byte past the limit, enough to prove the file too large. With
        // a limit of 100 and a measured size of 40, a file now 500 bytes long fills 41, 82 and
        // then 101 bytes, and is refused.
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, len * 2)));
      }
      const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ImportRefusal::IoError);
      }
      if (n == 0) break;
      len += static_cast<std::size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary refusal, so no exception from the buffer's growth
    // reaches the caller.
    return std::unexpected(ImportRefusal::IoError);
  } catch (const std::length_error&) {
    return std::unexpected(ImportRefusal::IoError);
  }
  if (len > limit) return std::unexpected(ImportRefusal::FileTooLarge);
  out.resize(len);
  return out;
}

bool begins_like_calendar(std::string_view head) {
  // The UTF-8 byte order mark is dropped once, and only at the very start; blanks and line breaks
  // after it are skipped next.
  if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  while (!head.empty()) {
    const char c = head.front();
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') break;
    head.remove_prefix(1);
  }
  // The first content line unfolded: a writer may fold it like any other.
  return ical::first_line_begins_with(head, "BEGIN:VCALENDAR");
}

bool within_pixel_limits(const image_format::Dimensions& d) {
  if (d.width == 0 || d.height == 0 || d.width > max_image_side || d.height > max_image_side) return false;
  // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits and pass. The side
  // limits above are still needed, as a very long, thin image can have a small area.
  return std::uint64_t{d.width} * d.height <= max_image_pixels;
}

}  // namespace

// Translates the opener's errors into refusals. On success the descriptor is moved out and the
// caller owns it.
std::expected<UniqueFd, ImportRefusal> open_regular_file(const std::filesystem::path& path) {
  auto fd = file_ops::open_regular_nofollow(path);
  if (fd) return std::move(*fd);
  const IoError& e = fd.error();
  if (!e.is_os()) return std::unexpected(ImportRefusal::NotRegularFile);  // opened, but not a regular file
  switch (e.code()) {
    case ELOOP:
      // ELOOP is what open reports when it is told not to follow links and the last part of the
      // path is one.
      return std::unexpected(ImportRefusal::SymlinkRejected);
    case ENOENT:
      return std::unexpected(ImportRefusal::NotFound);
    case ENXIO:
      return std::unexpected(ImportRefusal::NotRegularFile);  // a socket cannot be opened at all
    default:
      return std::unexpected(ImportRefusal::IoError);
  }
}

std::expected<std::string, ImportRefusal> read_ics_file(const std::filesystem::path& path) {
  auto file = open_checked(path, ics_limit_bytes);
  if (!file) return std::unexpected(file.error());
  // The smaller of file size and head length is asked for, so a short file does not get an
  // oversized buffer.
  auto head = read_head(file->fd.get(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(file->size, ics_head_bytes)));
  if (!head) return std::unexpected(head.error());
  if (!begins_like_calendar(*head)) return std::unexpected(ImportRefusal::NotACalendar);
  // read_head moved the offset; without this the returned text would lack its beginning.
  if (::lseek(file->fd.get(), 0, SEEK_SET) != 0) return std::unexpected(ImportRefusal::IoError);
  return read_whole(file->fd.get(), file->size, ics_limit_bytes);
}

// Contents are not judged here, only type and size. Nothing has been read before read_whole, so no
// rewind is needed.
std::expected<std::string, ImportRefusal> read_dataset_file(const std::filesystem::path& path) {
  auto file = open_checked(path, dataset_limit_bytes);
  if (!file) return std::unexpected(file.error());
  return read_whole(file->fd.get(), file->size, dataset_limit_bytes);
}

std::expected<PhotoBlobDto, PhotoImportError> import_photo(const BlobStore& store,
                                                           const std::filesystem::path& path) {
  // For refusals decided here, which have no blob store error to carry; the second field stays
  // empty.
  auto refuse = [](ImportRefusal r) { return std::unexpected(PhotoImportError{r, std::nullopt}); };
  auto file = open_checked(path, image_limit_bytes);
  if (!file) return refuse(file.error());
  auto head = read_head(file->fd.get(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(file->size, image_head_bytes)));
  if (!head) return refuse(head.error());

  // From here to the pixel check the head alone decides, so an unsuitable image is refused before
  // any of it is stored. An unknown format and a known one that is not accepted get different
  // reasons.
  const auto format = image_format::recognize(*head);
  if (!format) return refuse(ImportRefusal::SniffFailed);
  const auto mime = sniff_image(*format);
  if (!mime) return refuse(ImportRefusal::MimeNotAllowed);
  const auto size = image_format::dimensions(*format, *head);
  // A recognised format whose dimensions cannot be found within the head is refused as well, since
  // its pixel count could not be checked.
  if (!size) return refuse(ImportRefusal::SniffFailed);
  if (!within_pixel_limits(*size)) return refuse(ImportRefusal::PixelBomb);

  if (::lseek(file->fd.get(), 0, SEEK_SET) != 0) return refuse(ImportRefusal::IoError);
  // Ownership of the descriptor passes to the store, so file->fd must not be used after this line.
  auto put = blob_store::put_file(store, std::move(file->fd));
  // The one failure that keeps the store's own error beside the general IoError.
  if (!put) return std::unexpected(PhotoImportError{ImportRefusal::IoError, put.error()});
  return PhotoBlobDto{std::move(put->hash), put->size_bytes, std::string(*mime),
                      size->width,          size->height,    put->deduped};
}

// The list of accepted image types. Of the HEIF family only AV1 coding passes, as image/avif; a
// kind without a case here is refused, so a new format stays out until it is added.
std::optional<std::string_view> sniff_image(const image_format::ImageFormat& format) {
  using image_format::Kind;
  switch (format.kind) {
    case Kind::Gif:
      return "image/gif";
    case Kind::Jpeg:
      return "image/jpeg";
    case Kind::Png:
      return "image/png";
    case Kind::Webp:
      return "image/webp";
    case Kind::Heif:
      if (format.coding == image_format::HeifCoding::Av1) return "image/avif";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Derives the type from the bytes by the same rules as an import, but unknown and unaccepted
// formats both give nothing, without telling them apart.
std::optional<std::string_view> resniff_blob(std::string_view bytes) {
  const auto format = image_format::recognize(bytes);
  if (!format) return std::nullopt;
  return sniff_image(*format);
}

}  // namespace file_import
}  // namespace quillstow
