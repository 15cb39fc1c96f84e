// Builds small EXIF blocks and the containers around them, byte by byte, for the reader tests
// and the fuzzer's seeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillstow::exif_test {

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::string data;  // the values in the block's byte order (filled by the helpers below)
};

class Tiff {
 public:
  explicit Tiff(bool big_endian = true) : big_(big_endian) {}

  std::string u16(std::uint32_t v) const {
    return big_ ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  }
  std::string u32(std::uint32_t v) const {
    return big_ ? std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}
                : std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  }

  // ASCII with its terminating NUL (count includes it), as writers store it.
  Entry ascii(std::uint16_t tag, std::string_view s) const {
    std::string d(s);
    d.push_back('\0');
    return {tag, 2, static_cast<std::uint32_t>(d.size()), d};
  }
  Entry rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v) const {
    std::string d;
    for (auto [n, q] : v) d += u32(n) + u32(q);
    return {tag, 5, static_cast<std::uint32_t>(v.size()), d};
  }
  Entry raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string data) const {
    return {tag, type, count, std::move(data)};
  }

  std::vector<Entry> main, exif, gps, thumbnail;

  // Header, IFD0 (with pointers to the EXIF and GPS directories when they have entries), those
  // directories, IFD1 when it has entries, then the values that do not fit in four bytes.
  std::string build() const {
    std::vector<Entry> m = main;
    if (!exif.empty()) m.push_back({0x8769, 4, 1, std::string(4, '\0')});
    if (!gps.empty()) m.push_back({0x8825, 4, 1, std::string(4, '\0')});
    auto dir_size = [](const std::vector<Entry>& d) {
      return d.empty() ? 0u : 2 + 12 * unsigned(d.size()) + 4;
    };
    std::uint32_t main_at = 8, exif_at = main_at + dir_size(m), gps_at = exif_at + dir_size(exif);
    std::uint32_t thumb_at = gps_at + dir_size(gps), data_at = thumb_at + dir_size(thumbnail);
    for (auto& e : m) {
      if (e.tag == 0x8769) e.data = u32(exif_at);
      if (e.tag == 0x8825) e.data = u32(gps_at);
    }
    std::string out = big_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    out += u32(main_at);
    std::string data;
    auto write_dir = [&](const std::vector<Entry>& d, std::uint32_t next) {
      if (d.empty()) return;
      out += u16(static_cast<std::uint32_t>(d.size()));
      for (const auto& e : d) {
        out += u16(e.tag) + u16(e.type) + u32(e.count);
        if (e.data.size() <= 4) {
          out += e.data + std::string(4 - e.data.size(), '\0');
        } else {
          out += u32(data_at + static_cast<std::uint32_t>(data.size()));
          data += e.data;
          if (data.size() % 2) data.push_back('\0');
        }
      }
      out += u32(next);
    };
    write_dir(m, thumbnail.empty() ? 0 : thumb_at);
    write_dir(exif, 0);
    write_dir(gps, 0);
    write_dir(thumbnail, 0);
    return out + data;
  }

 private:
  bool big_;
};

inline std::string be16(std::uint32_t v) { return {char(v >> 8), char(v)}; }
inline std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

inline std::string jpeg(const std::string& tiff) {
  std::string app0 = std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  return std::string("\xFF\xD8", 2) + "\xFF\xE0" + be16(app0.size() + 2) + app0 + "\xFF\xFF\xE1" +
         be16(app1.size() + 2) + app1 + "\xFF\xDA" + be16(2) + "\x01\x02\xFF\xD9";
}

inline std::string png_chunk(std::string_view type, const std::string& data) {
  return be32(data.size()) + std::string(type) + data + be32(0);  // the reader ignores CRCs
}
inline std::string png(const std::string& tiff) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", std::string(13, '\1')) +
         png_chunk("IDAT", "xx") + png_chunk("eXIf", tiff) + png_chunk("IEND", "");
}

inline std::string webp(const std::string& tiff) {
  auto chunk = [](std::string_view type, const std::string& d) {
    return std::string(type) + le32(d.size()) + d + (d.size() % 2 ? std::string(1, '\0') : "");
  };
  std::string body =
      "WEBP" + chunk("VP8X", std::string(10, '\0')) + chunk("VP8 ", "abc") + chunk("EXIF", tiff);
  return "RIFF" + le32(body.size()) + body;
}

inline std::string box(std::string_view type, const std::string& payload) {
  return be32(payload.size() + 8) + std::string(type) + payload;
}
inline std::string full_box(std::string_view type, int version, const std::string& payload) {
  return box(type, std::string{char(version), 0, 0, 0} + payload);
}

// A HEIF file whose primary item 1 is described by the EXIF item 2. With `in_idat` the item is
// stored in the meta box's idat; `pieces` splits it into that many extents.
inline std::string heif(const std::string& tiff, bool in_idat = false, int pieces = 1) {
  std::string item = be32(0) + tiff;  // no bytes between the offset field and the TIFF header
  std::string ftyp = box("ftyp", "heic" + be32(0) + "mif1heic");
  std::string hdlr = full_box("hdlr", 0, be32(0) + "pict" + std::string(13, '\0'));
  std::string pitm = full_box("pitm", 0, be16(1));
  std::string iinf =
      full_box("iinf", 0,
               be16(2) + full_box("infe", 2, be16(1) + be16(0) + "hvc1" + std::string(1, '\0')) +
                   full_box("infe", 2, be16(2) + be16(0) + "Exif" + std::string(1, '\0')));
  std::string iref = full_box("iref", 0, box("cdsc", be16(2) + be16(1) + be16(1)));
  auto iloc_for = [&](std::uint32_t base) {
    std::string extents;
    std::uint32_t step = (item.size() + pieces - 1) / pieces;
    int n = 0;
    for (std::uint32_t at = 0; at < item.size(); at += step, ++n) {
      extents += be32(base + at) + be32(std::min<std::uint32_t>(step, item.size() - at));
    }
    // version 1: offset and length 4 bytes, no base offset, no index
    return full_box("iloc", 1,
                    std::string{0x44, 0x00} + be16(2) + be16(1) + be16(0) + be16(0) + be16(1) + be32(0) +
                        be32(4) + be16(2) + be16(in_idat ? 1 : 0) + be16(0) + be16(n) + extents);
  };
  if (in_idat) {
    std::string meta = full_box("meta", 0, hdlr + pitm + iinf + iref + iloc_for(0) + box("idat", item));
    return ftyp + meta + box("mdat", "abcd");
  }
  // The location depends on the meta box's size, which does not depend on the offsets' values.
  std::string meta = full_box("meta", 0, hdlr + pitm + iinf + iref + iloc_for(0));
  std::uint32_t item_at = ftyp.size() + meta.size() + 8 + 4;  // mdat header, then "abcd"
  meta = full_box("meta", 0, hdlr + pitm + iinf + iref + iloc_for(item_at));
  return ftyp + meta + box("mdat", "abcd" + item);
}

}  // namespace quillstow::exif_test
