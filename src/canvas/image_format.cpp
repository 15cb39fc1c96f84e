#include "canvas/image_format.hpp"

#include <array>
#include <vector>

namespace quillstow::image_format {
namespace {

using u8 = std::uint8_t;

u8 byte(std::string_view b, std::size_t i) { return static_cast<u8>(b[i]); }

bool has_at(std::string_view b, std::size_t off, std::string_view sig) {
  return b.size() >= off + sig.size() && b.substr(off, sig.size()) == sig;
}

std::uint32_t be16(std::string_view b, std::size_t i) {
  return (std::uint32_t{byte(b, i)} << 8) | byte(b, i + 1);
}
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint64_t be64(std::string_view b, std::size_t i) {
  return (std::uint64_t{be32(b, i)} << 32) | be32(b, i + 4);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
  return byte(b, i) | (std::uint32_t{byte(b, i + 1)} << 8);
}
std::uint32_t le24(std::string_view b, std::size_t i) {
  return le16(b, i) | (std::uint32_t{byte(b, i + 2)} << 16);
}
std::uint32_t le32(std::string_view b, std::size_t i) {
  return le24(b, i) | (std::uint32_t{byte(b, i + 3)} << 24);
}

// ---- HEIF brands -------------------------------------------------------------------------

enum class Brand : u8 { Coding, General, Other };

struct BrandClass {
  Brand brand;
  HeifCoding coding;
};

BrandClass classify_brand(std::string_view b) {
  static constexpr std::array<std::string_view, 5> av1 = {"avif", "avio", "avis", "MA1A", "MA1B"};
  static constexpr std::array<std::string_view, 8> hevc = {"heic", "hevc", "heim", "hevm",
                                                           "heis", "hevs", "heix", "hevx"};
  static constexpr std::array<std::string_view, 2> jpeg = {"jpeg", "jpgs"};
  static constexpr std::array<std::string_view, 4> general = {"mif1", "msf1", "mif2", "miaf"};
  for (auto s : av1)
    if (b == s) return {Brand::Coding, HeifCoding::Av1};
  for (auto s : hevc)
    if (b == s) return {Brand::Coding, HeifCoding::Hevc};
  for (auto s : jpeg)
    if (b == s) return {Brand::Coding, HeifCoding::Jpeg};
  for (auto s : general)
    if (b == s) return {Brand::General, HeifCoding::Unknown};
  return {Brand::Other, HeifCoding::Unknown};
}

// The major brand decides, unless it is a general one: then the first compatible brand, and
// after another general brand the second. A brand past the bytes we have means unknown.
HeifCoding heif_coding(std::string_view b) {
  BrandClass major = classify_brand(b.substr(8, 4));
  if (major.brand != Brand::General) return major.coding;
  if (b.size() <= 23) return HeifCoding::Unknown;
  BrandClass first = classify_brand(b.substr(16, 4));
  if (first.brand != Brand::General) return first.coding;
  return classify_brand(b.substr(20, 4)).coding;
}

// A TGA file has no signature; its header fields must at least be consistent.
bool looks_like_tga(std::string_view b) {
  if (b.size() < 18) return false;
  const u8 map_type = byte(b, 1), image_type = byte(b, 2), depth = byte(b, 16);
  const bool mapped = image_type == 1 || image_type == 9;
  const bool known_type =
      mapped || image_type == 2 || image_type == 3 || image_type == 10 || image_type == 11;
  if (!known_type || map_type > 1 || (map_type == 1) != mapped) return false;
  return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

bool is_pnm(std::string_view b) {
  if (b[0] != 'P' || b[1] < '1' || b[1] > '7') return false;
  const char c = b[2];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---- dimensions ----------------------------------------------------------------------------

std::optional<Dimensions> png_size(std::string_view b) {
  if (b.size() < 24 || !has_at(b, 12, "IHDR")) return std::nullopt;
  return Dimensions{be32(b, 16), be32(b, 20)};
}

std::optional<Dimensions> gif_size(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return Dimensions{le16(b, 6), le16(b, 8)};
}

// Walks the marker segments after SOI up to the first frame header. Entropy-coded data only
// follows SOS, which ends the walk: a frame header must come before it.
std::optional<Dimensions> jpeg_size(std::string_view b) {
  std::size_t pos = 2;
  for (;;) {
    if (pos >= b.size() || byte(b, pos) != 0xFF) return std::nullopt;
    while (pos < b.size() && byte(b, pos) == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return std::nullopt;
    const u8 marker = byte(b, pos++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) return std::nullopt;
    if (pos + 2 > b.size()) return std::nullopt;
    const std::uint32_t len = be16(b, pos);
    if (len < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // length, sample precision, number of lines, samples per line
      if (len < 7 || pos + 7 > b.size()) return std::nullopt;
      return Dimensions{be16(b, pos + 5), be16(b, pos + 3)};
    }
    pos += len;
  }
}

std::optional<Dimensions> webp_size(std::string_view b) {
  if (has_at(b, 12, "VP8 ")) {
    // Lossy: a 3-byte frame tag, the start code, then 14-bit width and height.
    if (b.size() < 30 || !has_at(b, 23, "\x9d\x01\x2a")) return std::nullopt;
    return Dimensions{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (has_at(b, 12, "VP8L")) {
    if (b.size() < 25 || byte(b, 20) != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(b, 21);
    return Dimensions{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (has_at(b, 12, "VP8X")) {
    if (b.size() < 30) return std::nullopt;
    return Dimensions{le24(b, 24) + 1, le24(b, 27) + 1};
  }
  return std::nullopt;
}

// One ISO base media box inside [begin, end) of the bytes we have.
struct Box {
  std::string_view type;
  std::size_t body;  // offset of the payload
  std::size_t end;   // offset just past the box
};

// Reads the box at `pos`; nothing when its header or its whole extent is not within `end`.
std::optional<Box> read_box(std::string_view b, std::size_t pos, std::size_t end) {
  if (pos + 8 > end) return std::nullopt;
  std::uint64_t size = be32(b, pos);
  std::size_t header = 8;
  if (size == 1) {
    if (pos + 16 > end) return std::nullopt;
    size = be64(b, pos + 8);
    header = 16;
  } else if (size == 0) {
    size = end - pos;  // to the end of the enclosing box
  }
  if (size < header || size > end - pos) return std::nullopt;
  return Box{b.substr(pos + 4, 4), pos + header, pos + static_cast<std::size_t>(size)};
}

// Finds the first child box of `type` among the boxes in [pos, end).
std::optional<Box> find_child(std::string_view b, std::size_t pos, std::size_t end, std::string_view type) {
  while (pos < end) {
    auto box = read_box(b, pos, end);
    if (!box) return std::nullopt;
    if (box->type == type) return box;
    pos = box->end;
  }
  return std::nullopt;
}

std::optional<Dimensions> ispe_of(std::string_view b, const Box& box) {
  // full box header, then width and height
  if (box.end - box.body < 12) return std::nullopt;
  return Dimensions{be32(b, box.body + 4), be32(b, box.body + 8)};
}

// The `ispe` property of the primary item (pitm, then its associations in ipma); the first
// `ispe` of the property container when the file names no primary item or no association.
std::optional<Dimensions> heif_size(std::string_view b) {
  auto meta = find_child(b, 0, b.size(), "meta");
  if (!meta || meta->end - meta->body < 4) return std::nullopt;
  const std::size_t children = meta->body + 4;  // full box: version and flags first

  auto iprp = find_child(b, children, meta->end, "iprp");
  if (!iprp) return std::nullopt;
  auto ipco = find_child(b, iprp->body, iprp->end, "ipco");
  if (!ipco) return std::nullopt;

  std::vector<Box> properties;  // property index i (1-based) is properties[i - 1]
  std::optional<Dimensions> first_ispe;
  for (std::size_t pos = ipco->body; pos < ipco->end;) {
    auto box = read_box(b, pos, ipco->end);
    if (!box) return std::nullopt;
    properties.push_back(*box);
    if (box->type == "ispe" && !first_ispe) first_ispe = ispe_of(b, *box);
    pos = box->end;
  }

  std::optional<std::uint32_t> primary;
  if (auto pitm = find_child(b, children, meta->end, "pitm"); pitm && pitm->end - pitm->body >= 6) {
    const bool wide = byte(b, pitm->body) != 0;
    if (!wide)
      primary = be16(b, pitm->body + 4);
    else if (pitm->end - pitm->body >= 8)
      primary = be32(b, pitm->body + 4);
  }
  auto ipma = find_child(b, iprp->body, iprp->end, "ipma");
  if (!primary || !ipma) return first_ispe;

  const std::size_t end = ipma->end;
  std::size_t pos = ipma->body;
  if (end - pos < 8) return first_ispe;
  const bool wide_ids = byte(b, pos) >= 1;
  const bool wide_indexes = (byte(b, pos + 3) & 1) != 0;
  std::uint32_t entries = be32(b, pos + 4);
  pos += 8;
  for (; entries > 0; --entries) {
    const std::size_t id_len = wide_ids ? 4 : 2;
    if (pos + id_len + 1 > end) return std::nullopt;
    const std::uint32_t item = wide_ids ? be32(b, pos) : be16(b, pos);
    pos += id_len;
    const u8 count = byte(b, pos++);
    const std::size_t index_len = wide_indexes ? 2 : 1;
    if (pos + std::size_t{count} * index_len > end) return std::nullopt;
    if (item != *primary) {
      pos += std::size_t{count} * index_len;
      continue;
    }
    for (u8 i = 0; i < count; ++i, pos += index_len) {
      const std::uint32_t index = wide_indexes ? be16(b, pos) & 0x7FFF : byte(b, pos) & 0x7F;
      if (index == 0 || index > properties.size()) continue;
      const Box& prop = properties[index - 1];
      if (prop.type == "ispe") return ispe_of(b, prop);
    }
    return first_ispe;
  }
  return first_ispe;
}

}  // namespace

std::optional<ImageFormat> recognize(std::string_view b) {
  if (b.size() < min_sniff_bytes) return std::nullopt;
  if (has_at(b, 0, "\xFF\xD8\xFF")) return ImageFormat{Kind::Jpeg};
  if (has_at(b, 0, "\x89PNG")) return ImageFormat{Kind::Png};
  if (has_at(b, 0, "GIF8")) return ImageFormat{Kind::Gif};
  if (has_at(b, 0, std::string_view("II*\0", 4)) || has_at(b, 0, std::string_view("II+\0", 4)) ||
      has_at(b, 0, std::string_view("MM\0*", 4)) || has_at(b, 0, std::string_view("MM\0+", 4)))
    return ImageFormat{Kind::Tiff};
  if (has_at(b, 0, "RIFF") && has_at(b, 8, "WEBP")) return ImageFormat{Kind::Webp};
  if (has_at(b, 4, "ftyp")) return ImageFormat{Kind::Heif, heif_coding(b)};

  if (has_at(b, 0, "\xFF\x0A") || has_at(b, 0, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12)))
    return ImageFormat{Kind::JpegXl};
  if (has_at(b, 0, "BM")) return ImageFormat{Kind::Bmp};
  if (has_at(b, 0, "8BPS")) return ImageFormat{Kind::Psd};
  if (has_at(b, 0, std::string_view("\0\0\1\0", 4))) return ImageFormat{Kind::Ico};
  if (byte(b, 4) == 0xE0 && byte(b, 5) == 0xA5) return ImageFormat{Kind::Aseprite};
  if (has_at(b, 0, "\x76\x2F\x31\x01")) return ImageFormat{Kind::OpenExr};
  if (has_at(b, 0, "#?RADIANCE") || has_at(b, 0, "#?RGBE")) return ImageFormat{Kind::RadianceHdr};
  if (has_at(b, 0, "DDS ")) return ImageFormat{Kind::Dds};
  if (has_at(b, 0, "\xABKTX 20\xBB\x0D\x0A\x1A\x0A")) return ImageFormat{Kind::Ktx2};
  if (has_at(b, 0, "qoif")) return ImageFormat{Kind::Qoi};
  if (has_at(b, 0, "farbfeld")) return ImageFormat{Kind::Farbfeld};
  if (is_pnm(b)) return ImageFormat{Kind::Pnm};
  if (has_at(b, 0, std::string_view("VTF\0", 4))) return ImageFormat{Kind::Vtf};
  if (has_at(b, 0, "FORM") && (has_at(b, 8, "ILBM") || has_at(b, 8, "PBM "))) return ImageFormat{Kind::Ilbm};
  if (looks_like_tga(b)) return ImageFormat{Kind::Tga};
  return std::nullopt;
}

std::optional<Dimensions> dimensions(const ImageFormat& format, std::string_view head) {
  switch (format.kind) {
    case Kind::Jpeg:
      return jpeg_size(head);
    case Kind::Png:
      return png_size(head);
    case Kind::Gif:
      return gif_size(head);
    case Kind::Webp:
      return webp_size(head);
    case Kind::Heif:
      return heif_size(head);
    default:
      return std::nullopt;
  }
}

}  // namespace quillstow::image_format
