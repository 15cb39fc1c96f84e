// The EXIF reader on blocks and containers built byte by byte: the value rules, every container,
// and that no cut or damaged input makes it read outside its buffer (AddressSanitizer watches).
#include "tags/exif.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exif_builder.hpp"
#include "tags/exif_values.hpp"

namespace quillstow {
namespace {

using exif_test::Tiff;

// The span only borrows the string, so the string must outlive it. Passing the size explicitly
// keeps NUL bytes inside the data from ending it early.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A file that can't be read is recorded as a failure here and then yields empty values. A row that
// expects no value therefore can't pass merely because reading failed.
exif::Values values_of(const std::string& file) {
  auto data = exif::read(bytes(file));
  EXPECT_TRUE(data);
  return data ? exif::extract_values(*data) : exif::Values{};
}

// The entries go into the EXIF directory alone and the main directory gets none, which is what
// lets the 0x0132 row show that a tag is looked up in its own directory.
std::optional<exif::CaptureTime> capture(const std::vector<exif_test::Entry>& exif_entries) {
  Tiff t;
  t.exif = exif_entries;
  return values_of(t.build()).capture_time;
}

TEST(ExifCaptureTime, Rules) {
  Tiff t;
  struct Case {
    std::vector<exif_test::Entry> entries;
    // No value means that no capture time may come out. The loop then skips the other comparisons,
    // so those rows leave iso empty.
    std::optional<std::int64_t> epoch;
    std::string iso;
  };
  // Worked values: 2024-03-05 10:20:30 read as UTC is 1709634030, and an offset of +02:00 takes
  // away 7200 to give 1709626830. The offset -99:99 is 99 * 60 + 99 = 6039 minutes, added because
  // of its sign, which is 4 days, 4 hours and 39 minutes later. Results of zero or less are
  // refused after the offset is applied: 00:00:01 on the first day of 1970 with +00:01 gives 1 -
  // 60 = -59 and no time, while midnight with -01:00 gives 3600 and counts.
  const Case cases[] = {
      {{t.ascii(0x9003, "2024:03:05 10:20:30"), t.ascii(0x9011, "+02:00")},
       1709626830,
       "2024-03-05T08:20:30Z"},
      {{t.ascii(0x9003, "2020:02:29 10:00:00")}, 1582970400, "2020-02-29T10:00:00Z"},
      {{t.ascii(0x9003, "2021:02:29 10:00:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2000:02:29 00:00:00")}, 951782400, "2000-02-29T00:00:00Z"},
      {{t.ascii(0x9003, "1900:02:29 00:00:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "1970:01:01 00:00:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "1970:01:01 00:00:00"), t.ascii(0x9011, "-01:00")}, 3600, "1970-01-01T01:00:00Z"},
      {{t.ascii(0x9003, "1970:01:01 00:00:01"), t.ascii(0x9011, "+00:01")}, std::nullopt, ""},
      // Characters after the nineteenth are ignored; an unparsable offset means UTC.
      {{t.ascii(0x9003, "2024:03:05 10:20:30.123Z"), t.ascii(0x9011, "+2:00")},
       1709634030,
       "2024-03-05T10:20:30Z"},
      {{t.ascii(0x9003, "2024:03:05 10:20:30"), t.ascii(0x9011, "     ")},
       1709634030,
       "2024-03-05T10:20:30Z"},
      {{t.ascii(0x9003, "2024:03:05 10:20:30"), t.ascii(0x9011, "  :  ")},
       1709634030,
       "2024-03-05T10:20:30Z"},
      {{t.ascii(0x9003, "2024:03:05 10:20:30"), t.ascii(0x9011, "")}, 1709634030, "2024-03-05T10:20:30Z"},
      // No range check on the offset.
      {{t.ascii(0x9003, "2024:03:05 10:20:30"), t.ascii(0x9011, "-99:99")},
       1709634030 + 6039 * 60,
       "2024-03-09T14:59:30Z"},
      {{t.ascii(0x9003, "2024:03:05 24:00:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024:03:05 23:60:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2016:12:31 23:59:60")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024:13:01 00:00:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024:00:01 00:00:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024:04:31 00:00:00")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024-03-05 10:20:30")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024:03:05T10:20:30")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024:03:05 10:20:3")}, std::nullopt, ""},
      {{t.ascii(0x9003, "2024:03:05 1a:20:30")}, std::nullopt, ""},
      {{t.ascii(0x9003, "                   ")}, std::nullopt, ""},
      {{t.ascii(0x9003, "    :  :     :  :  ")}, std::nullopt, ""},
      // DateTimeOriginal present but unparsable or empty: DateTimeDigitized is not tried.
      {{t.ascii(0x9003, "garbage"), t.ascii(0x9004, "2024:03:05 10:20:30")}, std::nullopt, ""},
      {{t.ascii(0x9003, ""), t.ascii(0x9004, "2024:03:05 10:20:30")}, std::nullopt, ""},
      // Missing, not ASCII, or holding no value: DateTimeDigitized with its own offset.
      {{t.ascii(0x9004, "2024:03:05 10:20:30"), t.ascii(0x9012, "-05:30"), t.ascii(0x9011, "+09:00")},
       1709634030 + 330 * 60,
       "2024-03-05T15:50:30Z"},
      {{t.raw(0x9003, 7, 20, std::string("2024:03:05 10:20:30\0", 20)),
        t.ascii(0x9004, "2023:01:01 00:00:00")},
       1672531200,
       "2023-01-01T00:00:00Z"},
      {{t.raw(0x9003, 2, 0, ""), t.ascii(0x9004, "2023:01:01 00:00:00")}, 1672531200, "2023-01-01T00:00:00Z"},
      // The plain DateTime of the main directory is not used (it is not in the EXIF directory).
      {{t.ascii(0x0132, "2023:01:01 00:00:00")}, std::nullopt, ""},
      // The first of several strings; no terminating NUL at all.
      {{t.raw(0x9003, 2, 24, std::string("2023:01:01 00:00:00\0abc\0", 24))},
       1672531200,
       "2023-01-01T00:00:00Z"},
      {{t.raw(0x9003, 2, 19, "2023:01:01 00:00:00")}, 1672531200, "2023-01-01T00:00:00Z"},
      {{t.ascii(0x9003, "9999:12:31 23:59:59"), t.ascii(0x9011, "-01:00")},
       253402304399,
       "10000-01-01T00:59:59Z"},
  };
  for (const auto& c : cases) {
    auto got = capture(c.entries);
    // Going through c_str() stops at the first NUL, so a terminator or a second string in the
    // field stays out of the message.
    std::string label = std::string(c.entries.front().data.c_str());
    if (!c.epoch) {
      // The streamed text is evaluated only when the expectation fails, that is when got holds a
      // value, so the empty optional is not dereferenced.
      EXPECT_FALSE(got) << label << " gave " << got->iso8601;
      continue;
    }
    // This must be fatal, since the next two lines dereference got. It ends the whole test,
    // including the rows still to come.
    ASSERT_TRUE(got) << label;
    EXPECT_EQ(got->epoch_secs, *c.epoch) << label;
    EXPECT_EQ(got->iso8601, c.iso) << label;
  }
}

// The flag sets the byte order of the block, but the entries are already encoded, so the caller
// must have encoded them in that same order.
std::optional<exif::GeoPoint> geo(const std::vector<exif_test::Entry>& gps, bool big = true) {
  Tiff t(big);
  t.gps = gps;
  return values_of(t.build()).geo;
}

TEST(ExifLocation, Rules) {
  Tiff t;
  // Gives tag 1, the reference letter, and tag 2, the latitude parts. On its own the result is a
  // location without longitude, which one row uses directly.
  auto lat = [&](std::string ref, std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
    return std::vector{t.ascii(1, ref), t.rationals(2, std::move(v))};
  };
  // Appends tags 3 and 4 after the latitude pair, which keeps the tags ascending. The entries are
  // taken by value, so the caller's list stays as it was.
  auto with_lon = [&](std::vector<exif_test::Entry> e, std::string ref,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
    e.push_back(t.ascii(3, ref));
    e.push_back(t.rationals(4, std::move(v)));
    return e;
  };
  // Degrees, minutes and seconds: 48 + 30/60 + 0/3600 = 48.5.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> dms = {{48, 1}, {30, 1}, {0, 1}};
  // Without seconds the sum is 2 + 15/60 = 2.25, so this also covers a coordinate of two parts.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> two = {{2, 1}, {15, 1}};
  struct Case {
    std::vector<exif_test::Entry> gps;
    // Latitude first, then longitude, in signed degrees: south and west are negative. No value
    // means that the location must be left out as a whole, even when one of the two coordinates is
    // good.
    std::optional<std::pair<double, double>> want;
  };
  // The limits themselves are allowed: 90 south and 180 west pass, while 90 degrees and 1/100 of a
  // second do not. Only the first letter of the reference counts, in either case, so "North" works
  // like "N". Signed parts are judged one by one and not by their quotient, so -48/-1 is refused
  // although it equals 48. In the last row the degrees are 4294967295/4294967295 = 1, and it is
  // the minutes that push the sum past 90.
  const Case cases[] = {
      {with_lon(lat("s", dms), "w", two), {{-48.5, -2.25}}},
      {with_lon(lat("N", dms), "E", two), {{48.5, 2.25}}},
      {with_lon(lat("North", {{3, 2}}), "East", {{1, 3}, {0, 1}, {36, 1}}), {{1.5, 1.0 / 3 + 36.0 / 3600}}},
      {with_lon(lat("S", {{90, 1}}), "W", {{180, 1}}), {{-90, -180}}},
      {with_lon(lat("S", {{90, 1}, {0, 1}, {1, 100}}), "W", two), std::nullopt},  // beyond 90
      {with_lon(lat("N", dms), "E", {{180, 1}, {1, 1}}), std::nullopt},           // beyond 180
      {with_lon(lat("N", {{48, 0}, {30, 1}}), "E", two), std::nullopt},           // zero denominator
      {with_lon(lat("N", {{0, 0}}), "E", two), std::nullopt},
      {with_lon(lat("N", dms), "E", {{2, 1}, {15, 1}, {0, 0}}), std::nullopt},
      {with_lon(lat("X", dms), "E", two), std::nullopt},  // any other letter
      {with_lon(lat("", dms), "E", two), std::nullopt},
      {with_lon(lat("N", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}), "E", two), std::nullopt},  // four components
      {with_lon(lat("N", {}), "E", two), std::nullopt},
      {lat("N", dms), std::nullopt},  // no longitude
      // SRATIONAL parts, as some phones write them: read while no part is negative.
      {with_lon({t.ascii(1, "N"), t.raw(2, 10, 1, t.u32(48) + t.u32(1))}, "E", two), {{48, 2.25}}},
      {with_lon({t.ascii(1, "S"),
                 t.raw(2, 10, 3, t.u32(48) + t.u32(1) + t.u32(30) + t.u32(1) + t.u32(0) + t.u32(1))},
                "W", two),
       {{-48.5, -2.25}}},
      {with_lon({t.ascii(1, "N"), t.raw(2, 10, 1, t.u32(0x7FFFFFFF) + t.u32(0x7FFFFFFF))}, "E", two),
       {{1, 2.25}}},
      {with_lon({t.ascii(1, "N"), t.raw(2, 10, 1, t.u32(-48) + t.u32(1))}, "E", two), std::nullopt},  // -48/1
      {with_lon({t.ascii(1, "N"), t.raw(2, 10, 1, t.u32(48) + t.u32(-1))}, "E", two), std::nullopt},  // 48/-1
      {with_lon({t.ascii(1, "N"), t.raw(2, 10, 1, t.u32(-48) + t.u32(-1))}, "E", two),
       std::nullopt},  // -48/-1
      {with_lon({t.ascii(1, "N"), t.raw(2, 10, 2, t.u32(48) + t.u32(1) + t.u32(-30) + t.u32(1))}, "E", two),
       std::nullopt},  // a later part negative
      {with_lon({t.ascii(1, "N"), t.raw(2, 10, 1, t.u32(48) + t.u32(0))}, "E", two), std::nullopt},  // zero
      {with_lon({t.ascii(1, "N"), t.raw(2, 9, 2, t.u32(48) + t.u32(1))}, "E", two), std::nullopt},   // SLONG
      {with_lon({t.raw(1, 7, 2, std::string("N\0", 2)), t.rationals(2, dms)}, "E", two), std::nullopt},
      {with_lon(lat("N", {{4294967295u, 1}}), "E", two), std::nullopt},
      {with_lon(lat("N", {{4294967295u, 4294967295u}, {4294967295u, 1}}), "E", two), std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each row runs in both byte orders, because a reader that mixed them up could still pass
    // every row in one of them.
    for (bool big : {true, false}) {
      Tiff order(big);
      // A fresh copy for each pass: the loop below rewrites the data, and both passes must start
      // from the big-endian bytes in the table.
      std::vector<exif_test::Entry> gps = cases[i].gps;
      // Re-encode the values in the other byte order.
      for (auto& e : gps) {
        // Types 5 and 10 are the rationals, made of four-byte numbers. Text and type 7 data are
        // single bytes without an order, and the type 9 row expects no location whatever its
        // numbers are.
        if (e.type == 5 || e.type == 10) {
          std::string d;
          // Adding 4 to k, rather than subtracting it from the size, keeps the unsigned comparison
          // from wrapping when the data is empty, as in the row without latitude parts.
          for (std::size_t k = 0; k + 4 <= e.data.size(); k += 4) {
            // Each char is made unsigned before it is widened. Where char is signed, a byte such
            // as 0xFF would otherwise spread ones over the higher bits. The number 48 is read from
            // 00 00 00 30 and written as 30 00 00 00 in the little-endian pass.
            std::uint32_t v = std::uint32_t(std::uint8_t(e.data[k])) << 24 |
                              std::uint32_t(std::uint8_t(e.data[k + 1])) << 16 |
                              std::uint32_t(std::uint8_t(e.data[k + 2])) << 8 | std::uint8_t(e.data[k + 3]);
            d += order.u32(v);
          }
          e.data = d;
        }
      }
      auto got = geo(gps, big);
      if (!cases[i].want) {
        EXPECT_FALSE(got) << "case " << i;
        continue;
      }
      ASSERT_TRUE(got) << "case " << i;
      // The expected value may be summed in another order than the reader's, so a difference of a
      // few last binary digits is accepted.
      EXPECT_DOUBLE_EQ(got->lat, cases[i].want->first) << "case " << i;
      EXPECT_DOUBLE_EQ(got->lon, cases[i].want->second) << "case " << i;
    }
  }
}

TEST(ExifCamera, Rules) {
  Tiff t;
  struct Case {
    std::optional<std::string> make, model, want;
  };
  // Made to straddle the limit of 1000 characters once the make is put in front: "Acme " takes 5,
  // which leaves room for 995 of the 999 x's and none for the accented letters.
  const std::string long_model = std::string(999, 'x') + "\u00E9\u00E9";
  // The make is put in front unless the model already starts with it, compared without regard to
  // case. A make that is blank or empties once control characters are removed counts as missing.
  // U+0130 becomes two characters in lower case, i and U+0307, so comparing one character with one
  // would miss that the model starts with it.
  const Case cases[] = {
      {"Acme", "ACME X1", "ACME X1"},
      {"Acme", "X1", "Acme X1"},
      {"   ", "X1", "X1"},
      {"Acme", std::nullopt, "Acme"},
      {std::nullopt, " X1\t", "X1"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"\x01\x02", "\x7F", std::nullopt},
      {"Ac\x01me", "X\u00851", "Acme X1"},  // controls removed wherever they are
      {"\u00C5cme", "\u00E5CME Z", "\u00E5CME Z"},
      {"Ac\xFFme", "Q", "Ac\uFFFDme Q"},   // invalid UTF-8 becomes U+FFFD
      {"\u0130", "i\u0307x", "i\u0307x"},  // full lower-casing of the make
      {"Acme", long_model, "Acme " + std::string(995, 'x')},
  };
  for (const auto& c : cases) {
    Tiff b;
    // A missing value leaves the field out altogether, which is a different case from the rows
    // where the field is there but blank.
    if (c.make) b.main.push_back(b.ascii(0x010F, *c.make));
    if (c.model) b.main.push_back(b.ascii(0x0110, *c.model));
    // A text field that is neither make nor model. It must not turn up in the result, not even in
    // the row where both are missing.
    b.main.push_back(b.ascii(0x0131, "software"));
    auto got = values_of(b.build()).camera;
    EXPECT_EQ(got, c.want) << c.make.value_or("-") << " / " << c.model.value_or("-");
  }
  // A Make that is not ASCII does not count; nor does one in the thumbnail's directory.
  Tiff b;
  b.main.push_back(b.raw(0x010F, 7, 5, std::string("Acme\0", 5)));
  b.main.push_back(b.ascii(0x0110, "X1"));
  // If this directory were searched as well, the result would be "Thumb X1".
  b.thumbnail.push_back(b.ascii(0x010F, "Thumb"));
  EXPECT_EQ(values_of(b.build()).camera, "X1");
}

TEST(ExifCamera, CutToAThousandCharacters) {
  Tiff b;
  std::string model;
  // Each of these characters takes two bytes in UTF-8, so the model is 1200 characters and 2400
  // bytes long.
  for (int i = 0; i < 1200; ++i) model += "\u00E9";
  b.main.push_back(b.ascii(0x0110, model));
  auto got = values_of(b.build()).camera;
  ASSERT_TRUE(got);
  // substr counts bytes: 2000 of them are the first 1000 characters. A limit applied to bytes
  // would give half as much.
  EXPECT_EQ(*got, model.substr(0, 2000));
}

// One block with all three values, so that the containers can be held to a single set of results.
// The make in the thumbnail directory is there to be ignored. Entries are encoded by the same
// object that builds the block, so their byte order agrees.
std::string sample_block(bool big = true) {
  Tiff t(big);
  t.main = {t.ascii(0x010F, "Acme"), t.ascii(0x0110, "X1")};
  t.exif = {t.ascii(0x9003, "2024:03:05 10:20:30"), t.ascii(0x9011, "+02:00")};
  t.gps = {t.ascii(1, "S"), t.rationals(2, {{48, 1}, {30, 1}, {0, 1}}), t.ascii(3, "W"),
           t.rationals(4, {{2, 1}, {15, 1}, {0, 1}})};
  t.thumbnail = {t.ascii(0x010F, "Thumbnail maker")};
  return t.build();
}

// The first of each pair names the container in failure messages. Both byte orders appear among
// them, and every block carries the same values. The byte added in "webp-odd" changes the parity
// of the chunk's length, which matters because RIFF pads odd chunks.
std::vector<std::pair<std::string, std::string>> containers() {
  std::string block = sample_block();
  std::string little = sample_block(false);
  return {
      {"tiff", block},
      {"tiff-le", little},
      {"jpeg", exif_test::jpeg(block)},
      {"png", exif_test::png(block)},
      {"png-with-exif-header", exif_test::png(std::string("Exif\0\0", 6) + little)},
      {"webp", exif_test::webp(block)},
      {"webp-odd", exif_test::webp(little + "x")},
      {"heif", exif_test::heif(block)},
      {"heif-idat", exif_test::heif(little, true)},
      {"heif-extents", exif_test::heif(block, false, 3)},
      {"heif-idat-extents", exif_test::heif(little, true, 5)},
  };
}

TEST(ExifReader, EveryContainerGivesTheSameValues) {
  for (const auto& [name, file] : containers()) {
    auto v = values_of(file);
    ASSERT_TRUE(v.capture_time) << name;
    EXPECT_EQ(v.capture_time->iso8601, "2024-03-05T08:20:30Z") << name;
    ASSERT_TRUE(v.geo) << name;
    EXPECT_DOUBLE_EQ(v.geo->lat, -48.5) << name;
    EXPECT_DOUBLE_EQ(v.geo->lon, -2.25) << name;
    EXPECT_EQ(v.camera, "Acme X1") << name;
  }
}

TEST(ExifReader, FilesWithoutExif) {
  // Gives the error, or nothing when reading succeeds. Nothing compares unequal to any error, so
  // an unexpected success fails the check without asking a good result for its error.
  auto err = [](const std::string& f) {
    auto r = exif::read(bytes(f));
    return r ? std::optional<exif::ReadError>() : std::optional(r.error());
  };
  EXPECT_EQ(err("GIF89a\1\0\1\0\0\0\0;"), exif::ReadError::NotAContainer);
  EXPECT_EQ(err(""), exif::ReadError::NotAContainer);
  // The length is spelled out because a string made from a bare literal would end at its first
  // NUL. The scan header follows the start marker directly, so no EXIF segment comes before the
  // image data.
  EXPECT_EQ(err(std::string("\xFF\xD8\xFF\xDA\0\2\xFF\xD9", 8)), exif::ReadError::NoExif);
  EXPECT_EQ(err(std::string("\x89PNG\r\n\x1A\n", 8)), exif::ReadError::NoExif);
  EXPECT_EQ(err(std::string("RIFF\4\0\0\0WEBP", 12)), exif::ReadError::NoExif);
  EXPECT_EQ(err(exif_test::box("ftyp", "avif")), exif::ReadError::NoExif);
  // An APP1 segment of XMP is not EXIF; the EXIF segment after it is.
  std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>";
  std::string j = exif_test::jpeg(sample_block());
  // Offset 2 is just after the start marker. A JPEG segment's length counts its own two bytes, so
  // these 33 bytes of XMP are announced as 35.
  j.insert(2, "\xFF\xE1" + exif_test::be16(xmp.size() + 2) + xmp);
  EXPECT_EQ(values_of(j).camera, "Acme X1");
  // Broken TIFF headers.
  EXPECT_EQ(err(exif_test::jpeg("MM\0*")), exif::ReadError::Malformed);
  // The number after the byte order mark must be 42, the code of '*'; '+' is 43.
  EXPECT_EQ(err(exif_test::jpeg(std::string("MM\0+\0\0\0\x08\0\0", 10))), exif::ReadError::Malformed);
  EXPECT_EQ(err(exif_test::jpeg(std::string("MX\0*\0\0\0\x08\0\0", 10))), exif::ReadError::Malformed);
  // The header is well formed, but the first directory is said to lie at 0xFFFFFFF0, far past
  // these ten bytes.
  EXPECT_EQ(err(exif_test::jpeg(std::string("MM\0*\xFF\xFF\xFF\xF0\0\0", 10))), exif::ReadError::Malformed);
}

TEST(ExifReader, BrokenPiecesAreLeftOut) {
  Tiff t;
  t.main = {t.ascii(0x0110, "X1"), t.raw(0x010F, 2, 1000, "AAAA")};  // Make's values beyond the end
  t.exif = {t.ascii(0x9003, "2024:03:05 10:20:30")};
  // Kept in a variable so that the bytes stay valid for as long as data is used.
  std::string block = t.build();
  auto data = exif::read(bytes(block));
  ASSERT_TRUE(data);
  // The field is dropped as a whole, not shortened to the bytes that are there, so the camera is
  // the model alone.
  EXPECT_EQ(data->find(exif::Directory::Main, 0x010F), nullptr);
  EXPECT_EQ(exif::camera(*data), "X1");
  EXPECT_TRUE(exif::capture_time(*data));
  // A GPS pointer that leads outside the block leaves the other directories readable.
  Tiff g;
  // Tag 0x8825 holds the offset of the GPS directory. This one is so near the top of 32 bits that
  // adding 16 to it would wrap to zero, which a careless bounds check would accept.
  g.main = {g.ascii(0x0110, "X1"), g.raw(0x8825, 4, 1, g.u32(0xFFFFFFF0))};
  std::string g_block = g.build();
  auto gd = exif::read(bytes(g_block));
  ASSERT_TRUE(gd);
  EXPECT_TRUE(gd->fields(exif::Directory::Gps).empty());
  EXPECT_EQ(exif::camera(*gd), "X1");
}

// Each file cut at every length and with every byte (and every run of four) changed: the reader answers and
// ASan sees no read outside the copy, which is exactly as long as the bytes handed over.
TEST(ExifReader, CutAndDamagedFilesStayInsideTheBuffer) {
  for (const auto& [name, file] : containers()) {
    for (std::size_t n = 0; n <= file.size(); ++n) {
      // Exactly n bytes on the heap, so that a read even one byte past the end is reported. A
      // string's own buffer has at least a terminator there, which would hide it.
      auto copy = std::make_unique<std::uint8_t[]>(n);
      std::memcpy(copy.get(), file.data(), n);
      auto r = exif::read({copy.get(), n});
      // Values are extracted too, since that step does its own reading of the fields. The result
      // is not compared: damaged input may still give some value, and only the memory accesses
      // matter.
      if (r) (void)exif::extract_values(*r);
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
      // The smallest and largest byte, and the two on either side of the sign bit.
      for (std::uint8_t v :
           {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}, std::uint8_t{0x80}}) {
        auto copy = std::make_unique<std::uint8_t[]>(file.size());
        std::memcpy(copy.get(), file.data(), file.size());
        copy[i] = v;
        auto r = exif::read({copy.get(), file.size()});
        if (r) (void)exif::extract_values(*r);
      }
    }
    // Huge counts, sizes, offsets and lengths in every field of four (or two) bytes.
    for (std::size_t i = 0; i + 4 <= file.size(); ++i) {
      // The largest unsigned and signed numbers, one that wraps when a small size is added, and
      // the first that does not fit in 16 bits.
      for (std::uint32_t v : {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFF0u, 0x00010000u}) {
        auto copy = std::make_unique<std::uint8_t[]>(file.size());
        std::memcpy(copy.get(), file.data(), file.size());
        // Copied byte by byte because i is often unaligned. The number lands in the machine's own
        // byte order, and the containers include blocks of both orders.
        std::memcpy(copy.get() + i, &v, 4);
        auto r = exif::read({copy.get(), file.size()});
        if (r) (void)exif::extract_values(*r);
      }
    }
  }
}

}  // namespace
}  // namespace quillstow
