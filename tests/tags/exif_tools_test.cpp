// The EXIF reader against exiftool: pictures made by ImageMagick, cwebp and avifenc get their
// EXIF data from exiftool, and what the reader finds must be what `exiftool -n -j` reports.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tags/exif.hpp"
#include "tags/exif_values.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// Lets exiftool write GPS coordinates as the bare rationals given (zero denominators included,
// as "inf" for n/0 and "undef" for 0/0) and print them back the same way.
constexpr const char* raw_gps_config = R"(%Image::ExifTool::UserDefined = (
  'Image::ExifTool::GPS::Main' => {
    0x0002 => { Name => 'GPSLatitude', Writable => 'rational64u', Count => -1 },
    0x0004 => { Name => 'GPSLongitude', Writable => 'rational64u', Count => -1 },
  },
);
1;
)";

// The expected values are written out by hand, so the reader is checked against them as well as
// against exiftool. An empty one means that the reader must report nothing for it.
struct Fixture {
  std::vector<std::string> assignments;  // exiftool arguments
  std::optional<std::int64_t> epoch;
  std::optional<std::pair<double, double>> geo;
  std::optional<std::string> camera;
};

// Built on the first call and kept until the program ends, so references to rows stay valid. A
// row's position is also the number in its file names.
const std::vector<Fixture>& fixtures() {
  // In the third row the +09:00 belongs to the other date and must not be used: 23:30 at -05:30 is
  // 05:00 UTC the next day, 1704085200. Its latitude has a zero denominator, which drops the
  // location. In the fifth, 25/2 with a small "s" is -12.5, and 10 + 30/60 + 36/3600 is 10.51. In
  // the sixth, the date is instant zero without an offset and so gives no capture time.
  static const std::vector<Fixture> f = {
      {{"-ExifIFD:DateTimeOriginal=2024:03:05 10:20:30", "-ExifIFD:OffsetTimeOriginal=+02:00",
        "-GPSLatitudeRef#=S", "-GPS:GPSLatitude=48/1 30/1 0/1", "-GPSLongitudeRef#=W",
        "-GPS:GPSLongitude=2/1 15/1 0/1", "-IFD0:Make=Acme", "-IFD0:Model=ACME X1"},
       1709626830,
       {{-48.5, -2.25}},
       "ACME X1"},
      {{"-ExifIFD:DateTimeOriginal=2020:02:29 10:00:00", "-GPSLatitudeRef#=N",
        "-GPS:GPSLatitude=40/1 26/1 46/1", "-GPSLongitudeRef#=E", "-GPS:GPSLongitude=79/1 58/1 56/1",
        "-IFD0:Make=Acme", "-IFD0:Model=X1"},
       1582970400,
       {{40 + 26 / 60.0 + 46 / 3600.0, 79 + 58 / 60.0 + 56 / 3600.0}},
       "Acme X1"},
      {{"-ExifIFD:CreateDate=2023:12:31 23:30:00", "-ExifIFD:OffsetTimeDigitized=-05:30",
        "-ExifIFD:OffsetTimeOriginal=+09:00", "-GPSLatitudeRef#=N", "-GPS:GPSLatitude=48 inf 0",
        "-GPSLongitudeRef#=E", "-GPS:GPSLongitude=2/1", "-IFD0:Make=  Acme  "},
       1704085200,
       std::nullopt,
       "Acme"},
      {{"-GPSLatitudeRef#=N", "-GPS:GPSLatitude=10/1", "-GPSLongitudeRef#=W", "-GPS:GPSLongitude=2 15 undef",
        "-IFD0:Make=Canon", "-IFD0:Model=Canon EOS R5"},
       std::nullopt,
       std::nullopt,
       "Canon EOS R5"},
      {{"-ExifIFD:DateTimeOriginal=1970:01:01 00:00:00", "-ExifIFD:OffsetTimeOriginal=-01:00",
        "-GPSLatitudeRef#=s", "-GPS:GPSLatitude=25/2", "-GPSLongitudeRef#=e",
        "-GPS:GPSLongitude=10/1 30/1 36/1", "-IFD0:Make=   ", "-IFD0:Model=X1"},
       3600,
       {{-12.5, 10.51}},
       "X1"},
      {{"-ExifIFD:DateTimeOriginal=1970:01:01 00:00:00", "-GPSLatitudeRef#=X", "-GPS:GPSLatitude=1/1",
        "-GPSLongitudeRef#=E", "-GPS:GPSLongitude=1/1", "-IFD0:Make=\u00C5cme", "-IFD0:Model=\u00E5CME Z"},
       std::nullopt,
       std::nullopt,
       "\u00E5CME Z"},
      {{"-ExifIFD:DateTimeOriginal=2022:06:15 12:00:00", "-ExifIFD:OffsetTimeOriginal=+05:45",
        "-GPSLatitudeRef#=N", "-GPS:GPSLatitude=89/1 59/1 59999/1000", "-GPSLongitudeRef#=W",
        "-GPS:GPSLongitude=179/1 59/1 59/1", "-IFD0:Model=Pixel 8"},
       1655273700,
       {{89 + 59 / 60.0 + 59.999 / 3600, -(179 + 59 / 60.0 + 59 / 3600.0)}},
       "Pixel 8"},
      {{"-IFD0:Make=NoDates"}, std::nullopt, std::nullopt, "NoDates"},
  };
  return f;
}

// Each ending needs a base picture of the same ending, since the test copies "base." plus this
// text for every fixture.
const char* const formats[] = {"jpg", "png", "webp", "avif", "tif"};

// Empty pieces are kept, so that a column's position does not depend on what the others hold. An
// empty line gives no pieces at all.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(line);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  // getline reports no last piece when the line ends in the separator. "a" followed by a tab would
  // come out as one column instead of two, and the column counts checked later would be wrong.
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// Runs `command` in `dir` and returns its lines split at tabs, keyed by the first column.
std::map<std::string, std::vector<std::string>> table(const fs::path& dir, const std::string& command) {
  auto r = test::run("cd " + shell_quote(dir.string()) + " && " + command);
  // Not fatal, because the function has to return a map. The callers compare the number of rows
  // with the number of files before they use it.
  EXPECT_EQ(r.exit_code, 0) << command;
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto cols = split(line, '\t');
    // An empty line has no first column to serve as the key. A repeated key replaces the earlier
    // row, so the map ends up smaller than the list of files.
    if (!cols.empty()) rows[cols[0]] = cols;
  }
  return rows;
}

// Marks a field that is absent. The jq filters below print this same text for null, and the two
// must stay identical or absent fields would no longer compare equal.
constexpr const char* none = "<none>";

// Only the space character is removed, and only at the end. Leading blanks remain, as in "  Acme
// ", where both sides must keep the two in front.
std::string rtrim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string ours_string(const exif::ExifData& d, exif::Directory dir, std::uint16_t tag) {
  const exif::Field* f = d.find(dir, tag);
  // An absent field gives the marker, whereas a field that is there but blank gives an empty
  // string, so the two cases can be told apart.
  if (f == nullptr) return none;
  return rtrim_blanks(f->first_string());  // exiftool drops trailing blanks
}

// exiftool prints a rational list as decimals, "inf" for n/0 and "undef" for 0/0.
void expect_same_rationals(const exif::ExifData& d, std::uint16_t tag, const std::string& theirs,
                           const std::string& where) {
  const exif::Field* f = d.find(exif::Directory::Gps, tag);
  // Absence has to agree too: where exiftool found nothing, the reader must not have found a field
  // either.
  if (theirs == none) {
    EXPECT_EQ(f, nullptr) << where;
    return;
  }
  // Fatal checks in this helper end only the helper. The calling test goes on with its remaining
  // comparisons.
  ASSERT_NE(f, nullptr) << where;
  ASSERT_EQ(f->type, exif::FieldType::Rational) << where;
  auto tokens = split(theirs, ' ');
  // With equal counts, the index below is valid for the tokens as well as for the field.
  ASSERT_EQ(tokens.size(), f->count) << where << ": " << theirs;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    exif::Rational q = f->rational(i);
    if (tokens[i] == "inf") {
      // The numerator is what separates the two kinds of zero denominator: 1/0 is "inf" and 0/0 is
      // "undef". The reader has to hand over both parts unchanged for this to hold.
      EXPECT_TRUE(q.den == 0 && q.num != 0) << where;
    } else if (tokens[i] == "undef") {
      EXPECT_TRUE(q.den == 0 && q.num == 0) << where;
    } else {
      ASSERT_NE(q.den, 0u) << where;
      // The conversion to double comes first, as 25/2 in whole numbers would be 12. The tolerance
      // is for the decimals exiftool prints, which are rounded.
      EXPECT_NEAR(double(q.num) / q.den, std::stod(tokens[i]), 1e-9) << where;
    }
  }
}

TEST(ExifTools, ReaderAgreesWithExiftool) {
  test::TempDir dir;
  // Has to exist before the first exiftool call, which names it by a path relative to this
  // directory.
  test::write_file(dir / "raw.config", raw_gps_config);
  // Runs in the temporary directory and folds error output into the normal output, so a failure
  // shows what the tool said. The fatal check leaves only the lambda, not the test.
  auto sh = [&](const std::string& cmd) {
    auto r = test::run("cd " + shell_quote(dir.path().string()) + " && " + cmd + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << cmd << "\n" << r.out;
  };
  // The PNG comes first because the other four pictures are converted from it.
  sh("/usr/bin/convert -size 24x16 gradient:red-blue base.png && /usr/bin/convert base.png base.jpg && "
     "/usr/bin/convert base.png -compress none base.tif && cwebp -quiet base.png -o base.webp && "
     "avifenc base.png base.avif > /dev/null");

  std::vector<std::string> files;
  for (std::size_t i = 0; i < fixtures().size(); ++i) {
    std::string names;
    for (const char* ext : formats) {
      std::string name = "f" + std::to_string(i) + "." + ext;
      // exiftool rewrites its file in place, so each fixture works on copies and the base pictures
      // stay as they were made.
      fs::copy_file(dir / (std::string("base.") + ext), dir / name);
      files.push_back(name);
      names += " " + name;
    }
    std::string args;
    // Quoting keeps an assignment with blanks, such as "-GPS:GPSLatitude=48/1 30/1 0/1", together
    // as one argument.
    for (const auto& a : fixtures()[i].assignments) args += " " + shell_quote(a);
    // One call writes the same assignments into all five formats, so any difference between them
    // comes from the container.
    sh("exiftool -config raw.config -q -q -m -overwrite_original" + args + names);
  }
  // All 40 names, 8 fixtures in 5 formats, go into one command, so each table needs a single
  // exiftool run.
  std::string all;
  for (const auto& f : files) all += " " + f;

  // What exiftool reads: the raw fields, then the instants and signed coordinates it derives.
  auto raw =
      table(dir.path(),
            "exiftool -config raw.config -q -n -j -G1 -a" + all +
                " | jq -r '.[] | [.SourceFile, .[\"IFD0:Make\"], .[\"IFD0:Model\"], "
                ".[\"ExifIFD:DateTimeOriginal\"], .[\"ExifIFD:CreateDate\"], "
                ".[\"ExifIFD:OffsetTimeOriginal\"], .[\"ExifIFD:OffsetTimeDigitized\"], "
                ".[\"GPS:GPSLatitudeRef\"], .[\"GPS:GPSLatitude\"], .[\"GPS:GPSLongitudeRef\"], "
                ".[\"GPS:GPSLongitude\"]] | map(if . == null then \"<none>\" else tostring end) | @tsv'");
  // Dates are printed as seconds since 1970. TZ=UTC matters for dates without an offset, which
  // exiftool takes as local time, whereas the reader takes them as UTC. The mark # after a
  // coordinate asks for a plain number instead of degrees and minutes.
  auto derived = table(dir.path(),
                       "TZ=UTC exiftool -q -j -G1 -d %s -Composite:SubSecDateTimeOriginal "
                       "-Composite:SubSecCreateDate -Composite:GPSLatitude# -Composite:GPSLongitude# "
                       "-ExifIFD:DateTimeOriginal -ExifIFD:CreateDate" +
                           all +
                           " | jq -r '.[] | [.SourceFile, .[\"Composite:SubSecDateTimeOriginal\"], "
                           ".[\"Composite:SubSecCreateDate\"], .[\"Composite:GPSLatitude\"], "
                           ".[\"Composite:GPSLongitude\"], .[\"ExifIFD:DateTimeOriginal\"], "
                           ".[\"ExifIFD:CreateDate\"]] | map(if . == null then \"<none>\" else tostring end) "
                           "| @tsv'");
  // A file that was left out makes the map too small. Stopping here also protects the lookups by
  // name further down.
  ASSERT_EQ(raw.size(), files.size());
  ASSERT_EQ(derived.size(), files.size());

  for (std::size_t i = 0; i < fixtures().size(); ++i) {
    const Fixture& fx = fixtures()[i];
    for (const char* ext : formats) {
      // Must be put together exactly as it was when the file was written, since it is the key into
      // both tables.
      std::string name = "f" + std::to_string(i) + "." + ext;
      SCOPED_TRACE(name);
      // Holds the file for the whole pass, because the reader is given only a view of it.
      std::string bytes = test::read_file(dir / name);
      auto data = exif::read({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      ASSERT_TRUE(data) << static_cast<int>(data.error());
      const auto& r = raw.at(name);
      // The file name and ten fields, in the order of the jq filter. The indexes below rely on
      // that order, so a change to the filter has to be made here too.
      ASSERT_EQ(r.size(), 11u);
      using exif::Directory;
      EXPECT_EQ(ours_string(*data, Directory::Main, exif::tag::make), r[1]);
      EXPECT_EQ(ours_string(*data, Directory::Main, exif::tag::model), r[2]);
      EXPECT_EQ(ours_string(*data, Directory::Exif, exif::tag::date_time_original), r[3]);
      EXPECT_EQ(ours_string(*data, Directory::Exif, exif::tag::date_time_digitized), r[4]);
      EXPECT_EQ(ours_string(*data, Directory::Exif, exif::tag::offset_time_original), r[5]);
      EXPECT_EQ(ours_string(*data, Directory::Exif, exif::tag::offset_time_digitized), r[6]);
      EXPECT_EQ(ours_string(*data, Directory::Gps, exif::tag::gps_latitude_ref), r[7]);
      expect_same_rationals(*data, exif::tag::gps_latitude, r[8], name + " latitude");
      EXPECT_EQ(ours_string(*data, Directory::Gps, exif::tag::gps_longitude_ref), r[9]);
      expect_same_rationals(*data, exif::tag::gps_longitude, r[10], name + " longitude");

      exif::Values v = exif::extract_values(*data);
      const auto& d = derived.at(name);
      // The file name and six derived values, again in the order of their filter.
      ASSERT_EQ(d.size(), 7u);
      // Capture time: the fixture's instant, which is also exiftool's (DateTimeOriginal's, or
      // CreateDate's when there is none), read with its offset.
      ASSERT_EQ(v.capture_time.has_value(), fx.epoch.has_value());
      if (fx.epoch) {
        EXPECT_EQ(v.capture_time->epoch_secs, *fx.epoch);
        // exiftool makes the composite only when there is an offset; without one it reads the
        // field itself as local time, which is UTC here.
        std::string theirs = r[3] != none ? (d[1] != none ? d[1] : d[5]) : (d[2] != none ? d[2] : d[6]);
        // Compared as text, so the two have to agree to the second.
        EXPECT_EQ(std::to_string(v.capture_time->epoch_secs), theirs);
        // The text form is checked against the date command rather than against the code under
        // test. Its output ends in a line break, which the next line adds to the reader's text.
        auto iso = test::run("date -u -d @" + theirs + " +%Y-%m-%dT%H:%M:%SZ");
        EXPECT_EQ(v.capture_time->iso8601 + "\n", iso.out);
      }
      ASSERT_EQ(v.geo.has_value(), fx.geo.has_value());
      if (fx.geo) {
        // The fixture is calculated from the same fractions in double precision, so almost nothing
        // may differ. The comparison with exiftool's printed numbers below is a thousand times
        // looser.
        EXPECT_NEAR(v.geo->lat, fx.geo->first, 1e-12);
        EXPECT_NEAR(v.geo->lon, fx.geo->second, 1e-12);
        EXPECT_NEAR(v.geo->lat, std::stod(d[3]), 1e-9);
        EXPECT_NEAR(v.geo->lon, std::stod(d[4]), 1e-9);
      }
      EXPECT_EQ(v.camera, fx.camera);
    }
  }
}

// A phone that writes its coordinates as signed rationals (EXIF type 10), made here by exiftool
// with the GPS tags redefined as rational64s: the reader takes them as exiftool does while no
// part is negative, and a negative part leaves the location out.
constexpr const char* signed_gps_config = R"(%Image::ExifTool::UserDefined = (
  'Image::ExifTool::GPS::Main' => {
    0x0002 => { Name => 'GPSLatitude', Writable => 'rational64s', Count => -1 },
    0x0004 => { Name => 'GPSLongitude', Writable => 'rational64s', Count => -1 },
  },
);
1;
)";

TEST(ExifTools, SignedRationalCoordinatesKeepTheirLocation) {
  test::TempDir dir;
  test::write_file(dir / "signed.config", signed_gps_config);
  // This version returns the output. GoogleTest's fatal checks work only in functions that return
  // nothing, so a failed command is recorded and the test carries on.
  auto sh = [&](const std::string& cmd) {
    auto r = test::run("cd " + shell_quote(dir.path().string()) + " && " + cmd + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.out;
    return r.out;
  };
  sh("/usr/bin/convert -size 8x8 xc:gray base.jpg");
  struct Case {
    const char* file;
    const char* lat;
    const char* lon;
    // Empty when a negative part must make the reader leave out the location.
    std::optional<std::pair<double, double>> want;
  };
  // The first row works out as 51 + 30/60 + 26.19/3600 = 51.507275 and 7/60 + 39.54/3600 =
  // 0.12765, negative because it is west. The others put the minus sign on the degrees, the
  // seconds and the minutes in turn, the last of them in the longitude while the latitude is good.
  const Case cases[] = {
      {"phone.jpg", "51/1 30/1 2619/100", "0/1 7/1 3954/100", {{51.507275, -0.12765}}},
      {"negative-degrees.jpg", "-51/1 30/1 0/1", "0/1 7/1 0/1", std::nullopt},
      {"negative-seconds.jpg", "51/1 30/1 -1/1", "0/1 7/1 0/1", std::nullopt},
      {"negative-minutes.jpg", "51/1", "0/1 -7/1 3954/100", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::copy_file(dir / "base.jpg", dir / c.file);
    // The references are always N and W, so the sign of the result comes from the letter alone and
    // not from the rationals.
    sh("exiftool -config signed.config -q -q -m -overwrite_original -GPSLatitudeRef#=N " +
       shell_quote(std::string("-GPS:GPSLatitude=") + c.lat) + " -GPSLongitudeRef#=W " +
       shell_quote(std::string("-GPS:GPSLongitude=") + c.lon) + " " + c.file);
    // exiftool itself reports both fields as signed rationals.
    EXPECT_EQ(sh("exiftool -v3 " + std::string(c.file) + " | grep -c 'rational64s'"), "2\n");
    const std::string bytes = test::read_file(dir / c.file);
    auto data = exif::read({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // Reading must succeed in every row. A negative part costs only the location, not the rest of
    // the data.
    ASSERT_TRUE(data);
    const exif::Values v = exif::extract_values(*data);
    ASSERT_EQ(v.geo.has_value(), c.want.has_value());
    // The rows with a negative part end here, as there is no location to compare.
    if (!c.want) continue;
    EXPECT_NEAR(v.geo->lat, c.want->first, 1e-9);
    EXPECT_NEAR(v.geo->lon, c.want->second, 1e-9);
    // exiftool's own signed coordinates agree.
    std::istringstream theirs(sh("exiftool -q -n -j -Composite:GPSLatitude -Composite:GPSLongitude " +
                                 std::string(c.file) +
                                 " | jq -r '.[0] | \"\\(.GPSLatitude) \\(.GPSLongitude)\"'"));
    // If the output can't be parsed these remain or become zero, which is far from the expected
    // coordinates, so the comparison fails.
    double lat = 0, lon = 0;
    theirs >> lat >> lon;
    EXPECT_NEAR(v.geo->lat, lat, 1e-9);
    EXPECT_NEAR(v.geo->lon, lon, 1e-9);
  }
}

}  // namespace
}  // namespace quillstow
