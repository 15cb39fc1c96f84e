// Reading files the user dropped on the window or picked: no-follow opening, the size limits of
// each kind, the calendar start check, and the recognition, pixel limits and storing of images.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "canvas/blob_store.hpp"
#include "canvas/image_format.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

// Why a user-chosen file was refused; callers report the reason word.
enum class ImportRefusal : std::uint8_t {
  SymlinkRejected,
  NotFound,
  NotRegularFile,
  EmptyFile,
  FileTooLarge,
  NotACalendar,
  SniffFailed,
  MimeNotAllowed,
  PixelBomb,
  IoError,
};

// The word of a file that holds no calendar; the page looks for it to say so in plain words.
inline constexpr std::string_view not_a_calendar_word = "not_a_calendar";

// "symlink_rejected", "not_found", "not_regular_file", "empty_file", "file_too_large",
// "not_a_calendar", "sniff_failed", "mime_not_allowed", "pixel_bomb", "io_error".
std::string_view reason_word(ImportRefusal refusal);

// A refused image import: the refusal, and for a failure of the blob store (reported as
// `io_error`) the store's own error.
struct PhotoImportError {
  ImportRefusal refusal;
  std::optional<FileServiceError> store_error;

  std::string_view reason_word() const { return quillstow::reason_word(refusal); }
};

// What an image import returns to the photo commands.
struct PhotoBlobDto {
  std::string blob_sha256;
  std::uint64_t size_bytes = 0;
  std::string mime;
  std::uint32_t intrinsic_width = 0;
  std::uint32_t intrinsic_height = 0;
  bool deduped = false;

  friend bool operator==(const PhotoBlobDto&, const PhotoBlobDto&) = default;
};

namespace file_import {

inline constexpr std::uint64_t ics_limit_bytes = 5'242'880;
inline constexpr std::uint64_t dataset_limit_bytes = 5'242'880;
inline constexpr std::uint64_t image_limit_bytes = 52'428'800;

inline constexpr std::size_t ics_head_bytes = 4'096;
inline constexpr std::size_t image_head_bytes = 65'536;
inline constexpr std::uint32_t max_image_side = 16'384;
inline constexpr std::uint64_t max_image_pixels = 100'000'000;

// Opens a path for reading without following a link at its last component and without
// blocking, and refuses anything but a regular file before a byte is read: a FIFO or a
// device must never stall the caller.
std::expected<UniqueFd, ImportRefusal> open_regular_file(const std::filesystem::path& path);

// An iCalendar file of at most 5 MiB whose text begins (after an optional byte order mark
// and white space within the first 4 KiB) with "BEGIN:VCALENDAR" in any case; its bytes as
// they are.
std::expected<std::string, ImportRefusal> read_ics_file(const std::filesystem::path& path);

// A CSV or JSON file of at most 5 MiB, not inspected.
std::expected<std::string, ImportRefusal> read_dataset_file(const std::filesystem::path& path);

// An image of at most 50 MiB in one of the five picture formats, within the pixel limits,
// copied into the blob store.
std::expected<PhotoBlobDto, PhotoImportError> import_photo(const BlobStore& store,
                                                           const std::filesystem::path& path);

// The MIME word of a picture format: GIF, JPEG, PNG, WebP, and HEIF with AV1 coding.
std::optional<std::string_view> sniff_image(const image_format::ImageFormat& format);

// The MIME word of stored picture bytes, or nothing when they are not one of the five formats.
std::optional<std::string_view> resniff_blob(std::string_view bytes);

}  // namespace file_import
}  // namespace quillstow
