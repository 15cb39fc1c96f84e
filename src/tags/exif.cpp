/*
 * Finds the EXIF block in a JPEG, PNG, WebP, HEIF or TIFF file and reads its main, Exif and GPS
 * directories. `read` picks a finder by the file's first bytes and hands the block it answers to
 * `read_tiff`, which follows the directories' offsets within that block. Fields are spans, not
 * copies, so the file's bytes must outlive the result; only HEIF data joined from several pieces
 * is owned by the result itself. A field that cannot be read is left out, while a broken container
 * or TIFF header ends the whole read with an error.
 */
#include "tags/exif.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace quillstow::exif {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Every read below first asks `fits`, written so that no sum can wrap.
bool fits(Bytes b, std::uint64_t pos, std::uint64_t len) { return pos <= b.size() && len <= b.size() - pos; }

std::uint16_t be16(Bytes b, std::size_t p) { return static_cast<std::uint16_t>(b[p] << 8 | b[p + 1]); }
// Each byte is widened to unsigned before its shift: as an int, a top byte of 0x80 or more would
// run into the sign bit.
std::uint32_t be32(Bytes b, std::size_t p) {
  return std::uint32_t{b[p]} << 24 | std::uint32_t{b[p + 1]} << 16 | std::uint32_t{b[p + 2]} << 8 | b[p + 3];
}
std::uint64_t be64(Bytes b, std::size_t p) { return std::uint64_t{be32(b, p)} << 32 | be32(b, p + 4); }
std::uint32_t le32(Bytes b, std::size_t p) {
  return std::uint32_t{b[p + 3]} << 24 | std::uint32_t{b[p + 2]} << 16 | std::uint32_t{b[p + 1]} << 8 | b[p];
}

std::uint16_t u16(Bytes b, std::size_t p, bool big) {
  return big ? be16(b, p) : static_cast<std::uint16_t>(b[p + 1] << 8 | b[p]);
}
std::uint32_t u32(Bytes b, std::size_t p, bool big) { return big ? be32(b, p) : le32(b, p); }

bool starts_with(Bytes b, std::string_view prefix) {
  return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

// The first character lands in the highest byte, so the result compares directly with what be32
// reads from a file: "IEND" is 0x49454E44. The step through uint8_t keeps a negative char from
// spreading its sign.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// Some writers put the JPEG segment's "Exif\0\0" in front of the block in other containers too.
Bytes without_exif_header(Bytes block) {
  // Five bytes are compared but six dropped: the last byte of the header is not checked.
  if (block.size() >= 6 && starts_with(block, std::string_view("Exif\0", 5))) return block.subspan(6);
  return block;
}

// The bytes one value takes, or 0 for an unknown type, which makes read_directory leave the entry
// out.
std::size_t type_size(std::uint16_t type) {
  switch (static_cast<FieldType>(type)) {
    case FieldType::Byte:
    case FieldType::Ascii:
    case FieldType::SByte:
    case FieldType::Undefined:
      return 1;
    case FieldType::Short:
    case FieldType::SShort:
      return 2;
    case FieldType::Long:
    case FieldType::SLong:
    case FieldType::Float:
    case FieldType::Ifd:
      return 4;
    case FieldType::Rational:
    case FieldType::SRational:
    case FieldType::Double:
      return 8;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The TIFF structure.

// The entries of the directory at `offset` whose values lie inside the block; entries of an
// unknown type or with values outside are left out. Nothing when the directory's entry count
// is not inside the block.
std::optional<std::vector<Field>> read_directory(Bytes block, std::uint64_t offset, bool big) {
  if (!fits(block, offset, 2)) return std::nullopt;
  std::uint16_t n = u16(block, offset, big);
  std::vector<Field> fields;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Entries of 12 bytes follow the two-byte count: in a directory at 8, entry 1 starts at 8 + 2
    // + 12 = 22.
    std::uint64_t e = offset + 2 + std::uint64_t{i} * 12;
    if (!fits(block, e, 12)) break;  // a cut-off directory keeps the entries it has
    Field f;
    f.tag = u16(block, e, big);
    std::uint16_t type = u16(block, e + 2, big);
    f.count = u32(block, e + 4, big);
    f.big_endian = big;
    std::size_t size = type_size(type);
    if (size == 0) continue;
    f.type = static_cast<FieldType>(type);
    // In 64 bits, as a 32-bit count times 8 can pass 32 bits.
    std::uint64_t total = std::uint64_t{f.count} * size;
    // Values of up to four bytes stand in the entry itself; for longer ones the entry holds their
    // offset from the block's start. Two Shorts (4 bytes) are in place, one Rational (8 bytes) is
    // elsewhere.
    std::uint64_t at = total <= 4 ? e + 8 : u32(block, e + 8, big);
    if (!fits(block, at, total)) continue;
    // The span is exactly `count` values long, so the Field accessors may read any index below
    // `count` without asking again.
    f.bytes = block.subspan(at, total);
    fields.push_back(f);
  }
  return fields;
}

// The first field wins when a tag is there twice. The pointer leads into `fields` and lasts only
// as long as that vector is left unchanged.
const Field* find_in(const std::vector<Field>& fields, std::uint16_t tag) {
  for (const Field& f : fields) {
    if (f.tag == tag) return &f;
  }
  return nullptr;
}

// The directory a pointer field of the main directory leads to; empty when it is missing or
// broken, which leaves the rest of the data usable.
std::vector<Field> read_sub_directory(Bytes block, const std::vector<Field>& main, std::uint16_t tag,
                                      bool big) {
  const Field* p = find_in(main, tag);
  // The count is checked because an empty field has no bytes for unsigned_value(0) to read, and
  // the type because that call then reads four.
  if (p == nullptr || p->count == 0 || (p->type != FieldType::Long && p->type != FieldType::Ifd)) return {};
  auto dir = read_directory(block, p->unsigned_value(0), big);
  return dir ? std::move(*dir) : std::vector<Field>{};
}

// ---------------------------------------------------------------------------------------------
// Containers. Each finder answers the EXIF block, or nothing when the file has none.

std::optional<Bytes> find_in_jpeg(Bytes f) {
  std::size_t p = 2;  // after SOI
  while (fits(f, p, 2)) {
    if (f[p] != 0xFF) return std::nullopt;  // lost sync: no marker where one must be
    std::uint8_t marker = f[p + 1];
    if (marker == 0xFF) {  // fill byte
      // Only one byte is passed, since the second 0xFF may itself start the marker: FF FF E1 is
      // read next as FF E1.
      ++p;
      continue;
    }
    p += 2;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // the image data: metadata comes before
    if (!fits(f, p, 2)) return std::nullopt;
    // The length counts its own two bytes. A length of 16 means 14 bytes of content, and adding 16
    // to `p` reaches the next marker; less than 2 would make the subtraction below wrap.
    std::uint16_t len = be16(f, p);
    if (len < 2 || !fits(f, p, len)) return std::nullopt;
    Bytes segment = f.subspan(p + 2, len - 2);
    // XMP uses the same marker, so the header decides; a segment without it is passed over and the
    // search goes on.
    if (marker == 0xE1 && segment.size() >= 6 && starts_with(segment, std::string_view("Exif\0", 5))) {
      return segment.subspan(6);
    }
    p += len;
  }
  return std::nullopt;
}

std::optional<Bytes> find_in_png(Bytes f) {
  std::size_t p = 8;  // after the signature
  while (fits(f, p, 8)) {
    std::uint32_t len = be32(f, p);
    std::uint32_t type = be32(f, p + 4);
    // The sum is made in 64 bits so that a length near the 32-bit limit cannot wrap. The CRC must
    // be there but is not compared.
    if (!fits(f, p + 8, std::uint64_t{len} + 4)) return std::nullopt;  // data and CRC
    if (type == fourcc("eXIf")) return without_exif_header(f.subspan(p + 8, len));
    if (type == fourcc("IEND")) return std::nullopt;
    // Length, type and CRC take four bytes each, besides the data.
    p += 12 + std::size_t{len};
  }
  return std::nullopt;
}

std::optional<Bytes> find_in_webp(Bytes f) {
  // The RIFF size bounds the chunks; trailing bytes after it belong to no chunk.
  std::uint64_t end = std::min<std::uint64_t>(f.size(), std::uint64_t{le32(f, 4)} + 8);
  // A RIFF size under 4 makes this shorter than the 12 bytes skipped next; `fits` then refuses at
  // once and nothing is found.
  Bytes riff = f.first(end);
  std::size_t p = 12;
  while (fits(riff, p, 8)) {
    // The type is read big-endian only to match fourcc; the numbers in RIFF are little-endian.
    std::uint32_t type = be32(riff, p);
    std::uint32_t len = le32(riff, p + 4);
    if (!fits(riff, p + 8, len)) return std::nullopt;
    if (type == fourcc("EXIF")) return without_exif_header(riff.subspan(p + 8, len));
    // A chunk of odd length is followed by a pad byte: 5 bytes of data move `p` by 8 + 5 + 1 = 14.
    p += 8 + std::size_t{len} + (len & 1);
  }
  return std::nullopt;
}

// ISO base media file format boxes, as HEIF and AVIF use them.
struct Box {
  std::uint32_t type;
  Bytes payload;
};

// Answers the box at `pos` and moves `pos` behind it. The end and a broken box both give nothing,
// so callers' loops stop at either and keep what they had found.
std::optional<Box> next_box(Bytes b, std::size_t& pos) {
  if (!fits(b, pos, 8)) return std::nullopt;
  std::uint64_t size = be32(b, pos);
  std::uint32_t type = be32(b, pos + 4);
  std::uint64_t header = 8;
  // A size of 1 means the real size follows the type as 64 bits.
  if (size == 1) {
    if (!fits(b, pos, 16)) return std::nullopt;
    size = be64(b, pos + 8);
    header = 16;
  } else if (size == 0) {
    size = b.size() - pos;  // runs to the end of the enclosing box
  }
  // The size includes the header. A smaller one would wrap the subtraction below; refusing it also
  // means `pos` moves at least 8 bytes each time, so the loops end.
  if (size < header || !fits(b, pos, size)) return std::nullopt;
  Box box{type, b.subspan(pos + header, size - header)};
  pos += size;
  return box;
}

// A big-endian unsigned number of 0, 4 or 8 bytes, as the item location box sizes its fields.
std::optional<std::uint64_t> sized(Bytes b, std::size_t& pos, unsigned size) {
  // A field of size 0 is absent: it counts as zero and takes no bytes. find_location refuses sizes
  // other than 0, 4 and 8 before it calls this.
  if (size == 0) return 0;
  if (!fits(b, pos, size)) return std::nullopt;
  std::uint64_t v = size == 4 ? be32(b, pos) : be64(b, pos);
  pos += size;
  return v;
}

struct ItemLocation {
  unsigned method = 0;  // 0: file offsets, 1: offsets into the idat box
  std::uint64_t base = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length (0: to the end)
};

// The location of item `wanted` from an "iloc" payload.
std::optional<ItemLocation> find_location(Bytes b, std::uint32_t wanted) {
  if (!fits(b, 0, 6)) return std::nullopt;
  unsigned version = b[0];
  if (version > 2) return std::nullopt;
  // Each half byte is a field size: 0x44 then 0x40 means offsets, lengths and bases of 4 bytes.
  // The last half gives the index size only from version 1 on.
  unsigned offset_size = b[4] >> 4, length_size = b[4] & 15, base_size = b[5] >> 4;
  unsigned index_size = version >= 1 ? b[5] & 15 : 0;
  for (unsigned s : {offset_size, length_size, base_size, index_size}) {
    if (s != 0 && s != 4 && s != 8) return std::nullopt;
  }
  std::size_t p = 6;
  std::uint32_t items;
  if (version < 2) {
    if (!fits(b, p, 2)) return std::nullopt;
    items = be16(b, p);
    p += 2;
  } else {
    if (!fits(b, p, 4)) return std::nullopt;
    items = be32(b, p);
    p += 4;
  }
  for (std::uint32_t i = 0; i < items; ++i) {
    std::uint32_t id;
    if (version < 2) {
      if (!fits(b, p, 2)) return std::nullopt;
      id = be16(b, p);
      p += 2;
    } else {
      if (!fits(b, p, 4)) return std::nullopt;
      id = be32(b, p);
      p += 4;
    }
    ItemLocation loc;
    if (version >= 1) {
      if (!fits(b, p, 2)) return std::nullopt;
      loc.method = be16(b, p) & 15;
      p += 2;
    }
    // This step needs no check of its own: should it pass the end, the `fits` below refuses the
    // position.
    p += 2;  // data_reference_index
    auto base = sized(b, p, base_size);
    if (!base || !fits(b, p, 2)) return std::nullopt;
    loc.base = *base;
    std::uint16_t extent_count = be16(b, p);
    p += 2;
    std::uint64_t per_extent = index_size + offset_size + length_size;
    // Entries have no fixed length, so those of other items must be measured to reach the next
    // one.
    if (id != wanted) {
      if (!fits(b, p, per_extent * extent_count)) return std::nullopt;
      p += per_extent * extent_count;
      continue;
    }
    for (std::uint16_t e = 0; e < extent_count; ++e) {
      // The extent's index is read only to get past it.
      if (!sized(b, p, index_size)) return std::nullopt;
      auto offset = sized(b, p, offset_size);
      auto length = sized(b, p, length_size);
      if (!offset || !length) return std::nullopt;
      loc.extents.emplace_back(*offset, *length);
    }
    return loc;
  }
  return std::nullopt;
}

struct HeifExif {
  Bytes block;
  std::vector<std::uint8_t> owned;  // when the item's extents had to be joined
};

// Takes the first "meta" box, notes its parts, picks an Exif item, looks up where that item lies
// and gathers its bytes. The parts are only noted in the first pass because they may come in any
// order, and each is needed by a later step.
std::optional<HeifExif> find_in_heif(Bytes f) {
  std::size_t p = 0;
  std::optional<Box> meta;
  while (auto box = next_box(f, p)) {
    if (box->type == fourcc("meta")) {
      meta = box;
      break;
    }
  }
  if (!meta || meta->payload.size() < 4) return std::nullopt;

  Bytes mb = meta->payload.subspan(4);  // after version and flags
  std::optional<std::uint32_t> primary;
  std::vector<std::uint32_t> exif_items;
  std::vector<std::uint32_t> describing_primary;  // items with a "cdsc" reference to the primary
  std::optional<Bytes> iloc, idat, iref;
  std::size_t q = 0;
  while (auto box = next_box(mb, q)) {
    Bytes b = box->payload;
    if (box->type == fourcc("pitm") && b.size() >= 6) {
      primary = b[0] == 0 ? be16(b, 4) : (b.size() >= 8 ? be32(b, 4) : 0);
    } else if (box->type == fourcc("iinf") && b.size() >= 4) {
      // The entry count has two bytes in version 0 and four later. It is skipped, not used: the
      // entries run to the end of the box.
      std::size_t r = b[0] == 0 ? 6 : 8;  // version, flags, entry count
      Bytes entries = b.subspan(std::min<std::size_t>(r, b.size()));
      std::size_t s = 0;
      while (auto infe = next_box(entries, s)) {
        Bytes e = infe->payload;
        if (infe->type != fourcc("infe") || e.empty()) continue;
        unsigned version = e[0];
        // After version and flags come the item's id, two more bytes and its type. The id has two
        // bytes in version 2 and four in version 3, which moves the type from 8 to 10.
        if (version == 2 && fits(e, 4, 8)) {
          if (be32(e, 8) == fourcc("Exif")) exif_items.push_back(be16(e, 4));
        } else if (version == 3 && fits(e, 4, 10)) {
          if (be32(e, 10) == fourcc("Exif")) exif_items.push_back(be32(e, 4));
        }
      }
    } else if (box->type == fourcc("iloc")) {
      iloc = b;
    } else if (box->type == fourcc("idat")) {
      idat = b;
    } else if (box->type == fourcc("iref")) {
      iref = b;
    }
  }
  if (exif_items.empty() || !iloc) return std::nullopt;

  if (iref && primary && iref->size() >= 4) {
    bool wide = (*iref)[0] != 0;
    Bytes refs = iref->subspan(4);
    std::size_t s = 0;
    while (auto ref = next_box(refs, s)) {
      if (ref->type != fourcc("cdsc")) continue;
      Bytes r = ref->payload;
      std::size_t id_size = wide ? 4 : 2;
      if (!fits(r, 0, id_size + 2)) continue;
      std::uint32_t from = wide ? be32(r, 0) : be16(r, 0);
      std::uint16_t n = be16(r, id_size);
      // A list that is cut off keeps the references it has.
      for (std::uint16_t k = 0; k < n && fits(r, id_size + 2 + std::size_t{k} * id_size, id_size); ++k) {
        std::size_t at = id_size + 2 + std::size_t{k} * id_size;
        if ((wide ? be32(r, at) : be16(r, at)) == *primary) describing_primary.push_back(from);
      }
    }
  }
  // With several Exif items, the one that describes the primary image is taken: of items 3 and 5,
  // where only 5 refers to it, 5. With no such reference the first listed stands.
  std::uint32_t chosen = exif_items.front();
  for (std::uint32_t id : exif_items) {
    if (std::find(describing_primary.begin(), describing_primary.end(), id) != describing_primary.end()) {
      chosen = id;
      break;
    }
  }

  auto loc = find_location(*iloc, chosen);
  if (!loc || loc->extents.empty() || loc->method > 1) return std::nullopt;
  // Without an "idat" box the source is empty, and the checks below then end in nothing.
  Bytes source = loc->method == 0 ? f : (idat ? *idat : Bytes{});
  HeifExif out;
  std::vector<Bytes> pieces;
  std::uint64_t total = 0;
  for (auto [offset, length] : loc->extents) {
    std::uint64_t at = loc->base + offset;
    // `at` is below the base only when the 64-bit sum has wrapped.
    if (at < loc->base || at > source.size()) return std::nullopt;
    std::uint64_t len = length == 0 ? source.size() - at : length;
    if (!fits(source, at, len)) return std::nullopt;
    total += len;
    // Extents may overlap, so each can fit while their sum is huge; this stops it before memory is
    // reserved.
    if (total > f.size()) return std::nullopt;  // joined pieces never outgrow the file
    pieces.push_back(source.subspan(at, len));
  }
  Bytes item;
  if (pieces.size() == 1) {
    // A single piece stays a span into the file, with nothing copied.
    item = pieces.front();
  } else {
    out.owned.reserve(total);
    for (Bytes piece : pieces) out.owned.insert(out.owned.end(), piece.begin(), piece.end());
    // From here the block points into `owned`, so the two must travel together and be moved, not
    // copied.
    item = out.owned;
  }
  // The item starts with the offset of the TIFF header from the end of that field.
  if (!fits(item, 0, 4)) return std::nullopt;
  // With 6 in the field, the TIFF header starts at 4 + 6 = 10. The sum is made in 64 bits so the
  // largest offset cannot wrap.
  std::uint64_t header_at = 4 + std::uint64_t{be32(item, 0)};
  if (header_at > item.size()) return std::nullopt;
  out.block = without_exif_header(item.subspan(header_at));
  return out;
}

}  // namespace

// Ends at the first NUL, so "N\0" gives "N"; without a NUL the whole value is the string.
std::string_view Field::first_string() const {
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return s.substr(0, s.find('\0'));
}

Rational Field::rational(std::size_t i) const {
  return {u32(bytes, i * 8, big_endian), u32(bytes, i * 8 + 4, big_endian)};
}

// Types other than Byte and Short are read as four bytes a value. The caller must know that the
// type fits and that `i` is below `count`; neither is checked here.
std::uint32_t Field::unsigned_value(std::size_t i) const {
  switch (type) {
    case FieldType::Byte:
      return bytes[i];
    case FieldType::Short:
      return u16(bytes, i * 2, big_endian);
    default:
      return u32(bytes, i * 4, big_endian);
  }
}

const Field* ExifData::find(Directory dir, std::uint16_t tag) const {
  return find_in(dirs_[static_cast<int>(dir)], tag);
}

std::expected<ExifData, ReadError> read_tiff(Bytes block) {
  if (block.size() < 8) return std::unexpected(ReadError::Malformed);
  bool big;
  if (starts_with(block, "MM")) {
    big = true;
  } else if (starts_with(block, "II")) {
    big = false;
  } else {
    return std::unexpected(ReadError::Malformed);
  }
  // The number 42, read in the byte order just found, confirms the header.
  if (u16(block, 2, big) != 42) return std::unexpected(ReadError::Malformed);
  auto main = read_directory(block, u32(block, 4, big), big);
  if (!main) return std::unexpected(ReadError::Malformed);
  ExifData data;
  // Both sub-directories are found through fields of `main`, so they are read before it is moved
  // away below. A missing or broken one is left empty and is no error.
  data.dirs_[static_cast<int>(Directory::Exif)] = read_sub_directory(block, *main, tag::exif_ifd, big);
  data.dirs_[static_cast<int>(Directory::Gps)] = read_sub_directory(block, *main, tag::gps_ifd, big);
  data.dirs_[static_cast<int>(Directory::Main)] = std::move(*main);
  return data;
}

std::expected<ExifData, ReadError> read(Bytes f) {
  std::optional<Bytes> block;
  std::vector<std::uint8_t> owned;
  if (starts_with(f, "\xFF\xD8")) {
    block = find_in_jpeg(f);
  } else if (starts_with(f, "\x89PNG\r\n\x1A\n")) {
    block = find_in_png(f);
  } else if (f.size() >= 12 && starts_with(f, "RIFF") && std::memcmp(f.data() + 8, "WEBP", 4) == 0) {
    // The 12 bytes asked for here also cover the RIFF size that find_in_webp reads without a
    // check.
    block = find_in_webp(f);
  } else if (starts_with(f, std::string_view("II*\0", 4)) || starts_with(f, std::string_view("MM\0*", 4))) {
    block = f;
  } else if (f.size() >= 8 && std::memcmp(f.data() + 4, "ftyp", 4) == 0) {
    if (auto heif = find_in_heif(f)) {
      block = heif->block;
      // `heif` ends with this branch; joined bytes left in it would be freed while `block` still
      // points at them.
      owned = std::move(heif->owned);
    }
  } else {
    return std::unexpected(ReadError::NotAContainer);
  }
  // The finders answer nothing for a broken container too, so that also ends as NoExif; Malformed
  // comes only from read_tiff.
  if (!block) return std::unexpected(ReadError::NoExif);
  auto data = read_tiff(*block);
  // Moving the vector keeps its buffer, so the fields' spans stay valid.
  if (data) data->owned_ = std::move(owned);
  return data;
}

}  // namespace quillstow::exif
