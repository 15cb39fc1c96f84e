/*
 * Checks that pictures are recognised by their first bytes, admitted by mime type and measured
 * without being decoded in full. judge() runs the three steps in that order and names the one
 * where it stopped. Files made by real encoders are compared with ImageMagick's identify as an
 * independent reference, so those tests need the command-line tools to be installed. Layouts that
 * are awkward to get from an encoder are put together byte by byte, to fix the rules for HEIF
 * brands and boxes and for JPEG segments.
 */
#include "canvas/image_format.hpp"

#include <gtest/gtest.h>

#include <map>

#include "canvas/file_import.hpp"
#include "canvas_test_support.hpp"

namespace quillstow {
namespace {

using image_format::Dimensions;
using image_format::HeifCoding;
using image_format::ImageFormat;
using image_format::Kind;
using test::be16;
using test::be32;
using test::box;
using test::full_box;
using test::ispe;
using test::TempDir;

// What our recognition makes of a file's first 64 KiB: "<mime> <width> <height>", or a word
// saying where it stopped.
std::string judge(std::string_view bytes) {
  // Both recognition and measuring get this head alone, so a size stored beyond it counts as
  // absent even when the file is complete. A shorter file is taken whole.
  const std::string_view head = bytes.substr(0, file_import::image_head_bytes);
  auto format = image_format::recognize(head);
  if (!format) return "unrecognised";
  // Being recognised is not enough. HEIF with HEVC coding, for example, has a known format but
  // gets no mime type.
  auto mime = file_import::sniff_image(*format);
  if (!mime) return "not allowed";
  auto size = image_format::dimensions(*format, head);
  if (!size) return std::string(*mime) + " no size";
  return std::string(*mime) + " " + std::to_string(size->width) + " " + std::to_string(size->height);
}

// identify's format words for the five picture formats (it calls AVIF files HEIC).
std::string identify(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> mime = {{"GIF", "image/gif"},   {"JPEG", "image/jpeg"},
                                                          {"PNG", "image/png"},   {"WEBP", "image/webp"},
                                                          {"HEIC", "image/avif"}, {"AVIF", "image/avif"}};
  auto r = test::run("identify -format '%m %w %h\\n' " + test::shell_quote(file.string()) + " 2>/dev/null");
  // identify prints a line for each frame, so only the first is kept.
  std::string line = r.out.substr(0, r.out.find('\n'));
  const auto space = line.find(' ');
  if (r.exit_code != 0 || space == std::string::npos) return "identify failed: " + r.out;
  // Only the format word is translated; the rest, from the space on, already has the form judge()
  // uses. PNG 37 21 becomes image/png 37 21. A word missing from the map stays as it is and fails
  // the comparison.
  auto it = mime.find(line.substr(0, space));
  return (it == mime.end() ? line.substr(0, space) : it->second) + line.substr(space);
}

TEST(ImageFormat, PicturesMadeByEncodersAgreeWithIdentify) {
  TempDir dir;
  const std::string d = test::shell_quote(dir.path().string()) + "/";
  // ImageMagick's own convert: a stand-in of the same name may come first on PATH.
  const std::string convert = "/usr/bin/convert";
  // These two files are the sources for cwebp and avifenc below, one opaque and one half
  // transparent. Their sides differ, so a swap of width and height would show.
  const std::string setup = convert + " -size 37x21 gradient:red-blue " + d + "rgb.png && " + convert +
                            " -size 301x7 gradient:red-blue -alpha set -channel A -evaluate set 50% " + d +
                            "alpha.png";
  ASSERT_EQ(test::run(setup).exit_code, 0);

  struct Case {
    const char* file;
    std::string make;
  };
  // The variants store their size in different places: a progressive JPEG uses another frame
  // marker than a baseline one, and lossy, lossless and transparent WebP files each begin with a
  // different chunk. Sides above 255, such as 300 or 9000, need more than one byte and so test the
  // byte order.
  const Case cases[] = {
      {"a.png", convert + " -size 37x21 gradient:red-blue " + d + "a.png"},
      {"wide.png", convert + " -size 9000x3 xc:white " + d + "wide.png"},
      {"one.png", convert + " -size 1x1 xc:black " + d + "one.png"},
      {"a.gif", convert + " -size 300x200 gradient:red-blue " + d + "a.gif"},
      {"a.jpg", convert + " -size 640x480 gradient:red-blue " + d + "a.jpg"},
      {"progressive.jpg",
       convert + " -size 1023x769 gradient:red-blue -interlace Plane " + d + "progressive.jpg"},
      {"cmyk.jpg", convert + " -size 90x70 gradient:red-blue -colorspace CMYK " + d + "cmyk.jpg"},
      {"lossy.webp", "cwebp -quiet -q 70 " + d + "rgb.png -o " + d + "lossy.webp"},
      {"lossless.webp", "cwebp -quiet -lossless " + d + "rgb.png -o " + d + "lossless.webp"},
      {"alpha.webp", "cwebp -quiet -q 70 " + d + "alpha.png -o " + d + "alpha.webp"},
      {"a.avif", "avifenc -s 10 " + d + "rgb.png " + d + "a.avif >/dev/null"},
      {"alpha.avif", "avifenc -s 10 " + d + "alpha.png " + d + "alpha.avif >/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(test::run(c.make).exit_code, 0) << c.make;
    const auto path = dir / c.file;
    const std::string expected = identify(path);
    EXPECT_EQ(judge(test::read_file(path)), expected);
  }
}

TEST(ImageFormat, HeifBrandsDecideTheCoding) {
  struct Case {
    std::string bytes;
    HeifCoding coding;
  };
  // Builds an ftyp box of six four-byte fields, 24 bytes in all: size, type, major brand, minor
  // version and two compatible brands. The eight zero bytes behind it lie outside the box.
  auto head = [](std::string_view major, std::string_view first, std::string_view second) {
    return be32(24) + "ftyp" + std::string(major) + be32(0) + std::string(first) + std::string(second) +
           std::string(8, '\0');
  };
  // A specific major brand settles the coding at once. A general one such as mif1 or miaf hands
  // over to the compatible brands in order, where another general brand passes on to the next and
  // an unfamiliar one ends the search. So mif1 with heic, avif is HEVC, while mif1 with miaf, avif
  // is AV1.
  const Case cases[] = {
      {head("avif", "mif1", "miaf"), HeifCoding::Av1},
      {head("avis", "msf1", "miaf"), HeifCoding::Av1},
      {head("MA1B", "mif1", "miaf"), HeifCoding::Av1},
      {head("heic", "avif", "mif1"), HeifCoding::Hevc},  // the major brand decides
      {head("hevx", "mif1", "miaf"), HeifCoding::Hevc},
      {head("jpgs", "mif1", "miaf"), HeifCoding::Jpeg},
      {head("mif1", "avif", "miaf"), HeifCoding::Av1},
      {head("mif1", "heic", "avif"), HeifCoding::Hevc},
      {head("mif1", "miaf", "avif"), HeifCoding::Av1},
      {head("miaf", "mif2", "MA1A"), HeifCoding::Av1},
      {head("mif1", "miaf", "mif2"), HeifCoding::Unknown},  // a third general brand
      {head("mif1", "miaf", "heix"), HeifCoding::Hevc},
      {head("mif1", "abcd", "avif"), HeifCoding::Unknown},  // only a general first brand defers
      {head("qt  ", "avif", "avif"), HeifCoding::Unknown},
      {head("AVIF", "avif", "avif"), HeifCoding::Unknown},  // brands are case-sensitive
      // 23 bytes or fewer: a general major brand means unknown, whatever follows.
      {head("mif1", "avif", "avif").substr(0, 23), HeifCoding::Unknown},
      {head("mif1", "avif", "avif").substr(0, 24), HeifCoding::Av1},
      {head("avif", "", "").substr(0, 12), HeifCoding::Av1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    auto f = image_format::recognize(c.bytes);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Kind::Heif);
    EXPECT_EQ(f->coding, c.coding);
    // AV1 is the one coding that gets a mime type. The others, Unknown included, are still
    // recognised as HEIF.
    EXPECT_EQ(file_import::sniff_image(*f).has_value(), c.coding == HeifCoding::Av1);
  }
}

TEST(ImageFormat, SignaturesInOrderAndTheTwelveByteMinimum) {
  const std::string png =
      std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(5) + be32(6) + "\x08\x02";
  struct Case {
    std::string bytes;
    std::optional<Kind> kind;
  };
  // Twelve bytes are the least that is judged: the PNG signature is only eight long, yet eleven
  // bytes of the file are not enough. RIFF alone does not decide either, since the word at offset
  // 8 must be WEBP. Literals with a NUL inside are passed with their length, because construction
  // from a plain literal would stop there and lose the rest of the TIFF signatures.
  const Case cases[] = {
      {png, Kind::Png},
      {png.substr(0, 12), Kind::Png},
      {png.substr(0, 11), std::nullopt},
      {"GIF89a" + std::string(10, '\0'), Kind::Gif},
      {"\xFF\xD8\xFF\xE0" + std::string(10, '\0'), Kind::Jpeg},
      {std::string("II*\0", 4) + std::string(10, '\0'), Kind::Tiff},
      {std::string("MM\0*", 4) + std::string(10, '\0'), Kind::Tiff},
      {std::string("MM\0+", 4) + std::string(10, '\0'), Kind::Tiff},
      {"RIFF" + be32(100) + "WEBPVP8 ", Kind::Webp},
      {"RIFF" + be32(100) + "WAVEfmt ", std::nullopt},
      {"BM" + std::string(16, '\x01'), Kind::Bmp},
      {"8BPS" + std::string(16, '\x01'), Kind::Psd},
      {"qoif" + std::string(16, '\x01'), Kind::Qoi},
      {"farbfeld" + std::string(16, '\x01'), Kind::Farbfeld},
      {"P6\n3 2\n255\n" + std::string(18, '\x01'), Kind::Pnm},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", Kind::RadianceHdr},
      {"DDS " + std::string(16, '\x01'), Kind::Dds},
      {"FORM" + be32(100) + "ILBMBMHD", Kind::Ilbm},
      {std::string("\xFF\x0A", 2) + std::string(16, '\x01'), Kind::JpegXl},
      {"BEGIN:VCALENDAR\r\n", std::nullopt},
      {"id,name\n1,alpha\n2,beta\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    auto f = image_format::recognize(c.bytes);
    ASSERT_EQ(f.has_value(), c.kind.has_value());
    if (f) {
      EXPECT_EQ(f->kind, *c.kind);
    }
  }
}

// meta { pitm, iprp { ipco { properties... }, ipma } } after an AVIF ftyp.
std::string heif_file(const std::string& pitm, const std::string& properties, const std::string& ipma) {
  // The handler type pict marks the meta box as describing images. The 13 zero bytes after it are
  // twelve reserved ones and the end of an empty name.
  const std::string hdlr = full_box("hdlr", 0, 0, be32(0) + "pict" + std::string(13, '\0'));
  // An empty string for pitm or ipma leaves that box out altogether, which some of the cases below
  // rely on.
  return test::ftyp("avif", {"mif1", "miaf"}) +
         full_box("meta", 0, 0, hdlr + pitm + box("iprp", box("ipco", properties) + ipma));
}

TEST(ImageFormat, HeifSizeIsThePrimaryItemsSpatialExtent) {
  // Properties are numbered from 1 by their place in ipco: 1 is 64 by 48, 2 is pixi and 3 is 1920
  // by 1080. With pixi in between, counting only the ispe boxes would give the wrong index.
  const std::string props = ispe(64, 48) + box("pixi", std::string(4, '\0')) + ispe(1920, 1080);
  // item 1 (an alpha plane, say) has properties 1 and 2; item 2 has 3 (essential bit set).
  const std::string ipma_v0 =
      full_box("ipma", 0, 0, be32(2) + be16(1) + "\x02\x01\x02" + be16(2) + "\x01\x83");
  // Version 1 widens the item ids to 32 bits, and flag 1 widens the property indexes to 16 bits,
  // which moves the essential bit to the top of the wider field. 0x8003 is thus property 3, as
  // 0x83 is in the narrow form.
  const std::string ipma_v1_wide =
      full_box("ipma", 1, 1, be32(2) + be32(1) + "\x01" + be16(1) + be32(2) + "\x01" + be16(0x8003));
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Dimensions> size;
  };
  // The first ispe is used when pitm or ipma is absent, but not when ipma is there and broken. The
  // short one announces five entries and ends inside the first, so the answer is no size and not a
  // guess.
  const Case cases[] = {
      {"primary is item 2", heif_file(full_box("pitm", 0, 0, be16(2)), props, ipma_v0),
       Dimensions{1920, 1080}},
      {"primary is item 1", heif_file(full_box("pitm", 0, 0, be16(1)), props, ipma_v0), Dimensions{64, 48}},
      {"32-bit ids, 16-bit indexes", heif_file(full_box("pitm", 1, 0, be32(2)), props, ipma_v1_wide),
       Dimensions{1920, 1080}},
      {"no primary item: the first ispe", heif_file("", props, ipma_v0), Dimensions{64, 48}},
      {"no associations: the first ispe", heif_file(full_box("pitm", 0, 0, be16(2)), props, ""),
       Dimensions{64, 48}},
      {"no ispe at all", heif_file(full_box("pitm", 0, 0, be16(1)), box("pixi", "abcd"), ""), std::nullopt},
      {"ipma cut short",
       heif_file(full_box("pitm", 0, 0, be16(2)), props, full_box("ipma", 0, 0, be32(5) + be16(2))),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = image_format::recognize(c.bytes);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->coding, HeifCoding::Av1);
    EXPECT_EQ(image_format::dimensions(*f, c.bytes), c.size);
  }
  // The meta box must lie whole within the bytes we have.
  const std::string whole = heif_file(full_box("pitm", 0, 0, be16(2)), props, ipma_v0);
  // The lost byte belongs to ipma, and both ispe boxes are still complete. Even so, nothing is
  // taken from a meta box that does not fit.
  EXPECT_FALSE(
      image_format::dimensions(ImageFormat{Kind::Heif, HeifCoding::Av1}, whole.substr(0, whole.size() - 1)));
  // A box that claims more than its parent holds is malformed.
  std::string lying = whole;
  // The size field is the four bytes before the type. It is changed in the first ispe, while the
  // primary item uses the second, so a bad box on the way spoils the result even if it is not the
  // one wanted.
  lying.replace(lying.find("ispe") - 4, 4, be32(4000));
  EXPECT_FALSE(image_format::dimensions(ImageFormat{Kind::Heif, HeifCoding::Av1}, lying));
}

TEST(ImageFormat, JpegFrameHeaderMustComeWithinTheHead) {
  TempDir dir;
  ASSERT_EQ(test::run("/usr/bin/convert -size 33x44 gradient:red-blue " +
                      test::shell_quote((dir / "a.jpg").string()))
                .exit_code,
            0);
  const std::string jpeg = test::read_file(dir / "a.jpg");
  // Comment segments of the largest size after SOI push the frame header along.
  auto padded = [&](int comments) {
    // The first two bytes are the start marker, which has to stay in front, so the comments go in
    // right behind it.
    std::string out = jpeg.substr(0, 2);
    // The length field counts its own two bytes, which leaves 65533 for content. With the marker a
    // segment takes 65537 bytes, so a single one pushes the frame header past a head of 65536.
    for (int i = 0; i < comments; ++i) out += "\xFF\xFE" + be16(65535) + std::string(65533, 'c');
    return out + jpeg.substr(2);
  };
  EXPECT_EQ(judge(padded(0)), "image/jpeg 33 44");
  test::write_file(dir / "far.jpg", padded(1));
  EXPECT_EQ(identify(dir / "far.jpg"), "image/jpeg 33 44");  // a valid JPEG all the same
  // The signature is still at the front, so the format is recognised and only the size is lost.
  EXPECT_EQ(judge(padded(1)), "image/jpeg no size");
  // Fill bytes between segments and restart markers without length are stepped over.
  const std::string sof = "\xFF\xC0" + be16(17) + "\x08" + be16(7) + be16(9) + std::string(12, '\x01');
  // A frame header gives the height before the width, so 7 followed by 9 reads as 9 wide and 7
  // high. D0 is a restart marker; taking the bytes after it for a length would lose the place of
  // the frame header.
  EXPECT_EQ(judge("\xFF\xD8\xFF\xFF\xFF\xD0" + sof), "image/jpeg 9 7");
  // Scan data before any frame header: no size.
  EXPECT_EQ(judge("\xFF\xD8\xFF\xDA" + be16(8) + std::string(20, '\x01') + sof), "image/jpeg no size");
}

}  // namespace
}  // namespace quillstow
