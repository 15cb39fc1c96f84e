// Image formats recognised from a file's first bytes, and the pixel size of the five formats
// a picture may have (GIF, JPEG, PNG, WebP, AVIF), read from those bytes alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillstow::image_format {

// Every format the recognition knows. Only a few of them may become pictures; the rest are
// known so that a BMP or a TIFF is told apart from bytes that are no image at all.
enum class Kind : std::uint8_t {
  Jpeg,
  Png,
  Gif,
  Tiff,
  Webp,
  Heif,
  JpegXl,
  Bmp,
  Psd,
  Ico,
  Aseprite,
  OpenExr,
  RadianceHdr,
  Dds,
  Ktx2,
  Qoi,
  Farbfeld,
  Pnm,
  Vtf,
  Ilbm,
  Tga,
};

// The coding of a HEIF-family file, as its brands say.
enum class HeifCoding : std::uint8_t { Av1, Hevc, Jpeg, Unknown };

struct ImageFormat {
  Kind kind;
  HeifCoding coding = HeifCoding::Unknown;  // meaningful for Heif only

  friend bool operator==(const ImageFormat&, const ImageFormat&) = default;
};

// Fewer bytes than this are never recognised.
inline constexpr std::size_t min_sniff_bytes = 12;

// The format whose signature the bytes begin with (the first match in a fixed order), or
// nothing.
std::optional<ImageFormat> recognize(std::string_view head);

struct Dimensions {
  std::uint32_t width;
  std::uint32_t height;

  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// The pixel width and height as the format's header states them, read from `head` only; nothing
// when the header is not within `head`, is malformed, or the format is not a picture format.
// For HEIF the size is the primary item's `ispe` property.
std::optional<Dimensions> dimensions(const ImageFormat& format, std::string_view head);

}  // namespace quillstow::image_format
