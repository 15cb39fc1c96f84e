// Reading EXIF data held in memory: finds the TIFF-structured EXIF block in a JPEG, PNG, WebP,
// HEIF-family or TIFF file and reads the primary image's main, EXIF and GPS directories.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace quillstow::exif {

// Field types of the TIFF structure that EXIF uses.
enum class FieldType : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
  Ifd = 13,
};

// The directories of the primary image (the thumbnail's directory is never read).
enum class Directory { Main, Exif, Gps };

struct Rational {
  std::uint32_t num;
  std::uint32_t den;
  friend bool operator==(const Rational&, const Rational&) = default;
};

// One directory entry whose values lie wholly inside the EXIF block. `bytes` are the `count`
// values as stored, in the block's byte order.
struct Field {
  std::uint16_t tag = 0;
  FieldType type = FieldType::Undefined;
  std::uint32_t count = 0;
  std::span<const std::uint8_t> bytes;
  bool big_endian = false;

  // ASCII: the first string, the bytes before the first NUL (all of them if there is none).
  std::string_view first_string() const;
  // RATIONAL and SRATIONAL: value `i` (< count).
  Rational rational(std::size_t i) const;
  // BYTE, SHORT, LONG and IFD: value `i` (< count) widened.
  std::uint32_t unsigned_value(std::size_t i) const;
};

// Why no EXIF data was read.
enum class ReadError {
  NotAContainer,  // not a JPEG, PNG, WebP, HEIF-family or TIFF file
  NoExif,         // a known container without an EXIF block
  Malformed,      // an EXIF block whose TIFF header or main directory cannot be read
};

// The fields of the three directories. The spans point into the bytes given to `read` (or into
// the object itself when the block had to be put together from pieces): keep those alive.
class ExifData {
 public:
  ExifData() = default;
  ExifData(ExifData&&) noexcept = default;
  ExifData& operator=(ExifData&&) noexcept = default;
  ExifData(const ExifData&) = delete;
  ExifData& operator=(const ExifData&) = delete;

  // The first entry with `tag` in the directory, or null.
  const Field* find(Directory dir, std::uint16_t tag) const;
  const std::vector<Field>& fields(Directory dir) const { return dirs_[static_cast<int>(dir)]; }

 private:
  friend std::expected<ExifData, ReadError> read_tiff(std::span<const std::uint8_t> block);
  friend std::expected<ExifData, ReadError> read(std::span<const std::uint8_t> file);
  std::vector<std::uint8_t> owned_;
  std::array<std::vector<Field>, 3> dirs_;
};

// Reads the EXIF data of a whole file. Never reads outside `file`, never throws for any input
// (only an allocation failure could), and never allocates much more than the file's size.
std::expected<ExifData, ReadError> read(std::span<const std::uint8_t> file);

// Reads a bare EXIF block: a TIFF header and its directories.
std::expected<ExifData, ReadError> read_tiff(std::span<const std::uint8_t> block);

// Tags this system reads.
namespace tag {
inline constexpr std::uint16_t make = 0x010F;
inline constexpr std::uint16_t model = 0x0110;
inline constexpr std::uint16_t exif_ifd = 0x8769;
inline constexpr std::uint16_t gps_ifd = 0x8825;
inline constexpr std::uint16_t date_time_original = 0x9003;
inline constexpr std::uint16_t date_time_digitized = 0x9004;
inline constexpr std::uint16_t offset_time_original = 0x9011;
inline constexpr std::uint16_t offset_time_digitized = 0x9012;
inline constexpr std::uint16_t gps_latitude_ref = 1;
inline constexpr std::uint16_t gps_latitude = 2;
inline constexpr std::uint16_t gps_longitude_ref = 3;
inline constexpr std::uint16_t gps_longitude = 4;
}  // namespace tag

}  // namespace quillstow::exif
