/*
 * Turns the fields of an ExifData into a capture time, a location and a camera name.
 * extract_values asks capture_time, location and camera independently, so a missing or unreadable
 * value leaves the other two intact. Each looks its tags up through ExifData::find, checks type
 * and count before reading, and answers nullopt rather than an error. The string views passed
 * between the helpers point into the EXIF bytes, so those must stay alive until the results, which
 * own their text, are built.
 */
#include "tags/exif_values.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow::exif {

namespace {

// Compares character ranges itself, so the result doesn't depend on the C locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of `n` decimal digits at `pos`, or -1.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  // The caller guarantees that pos + n lies within `s`; nothing is checked here. Since a parsed
  // number is never negative, -1 can't be mistaken for one.
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// 2000 is a leap year, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; parse_date_time tests the month first in the same
// condition.
int month_length(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// An ASCII field that holds at least one value: its first string.
std::optional<std::string_view> ascii(const ExifData& data, Directory dir, std::uint16_t tag) {
  // A wrong type counts as absent. The string may still be empty, when the first byte is NUL, so
  // callers must handle that.
  const Field* f = data.find(dir, tag);
  if (f == nullptr || f->type != FieldType::Ascii || f->count == 0) return std::nullopt;
  return f->first_string();
}

// Epoch 90061 splits into day 1 and 3661 seconds, giving "1970-01-02T01:01:01Z".
std::string iso8601(std::int64_t epoch) {
  std::int64_t days = epoch / 86400, secs = epoch % 86400;  // epoch > 0: no negative remainders
  CivilDate d = civil_from_days(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(d.year),
                d.month, d.day, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

// Degrees from a RATIONAL field of one to three components, with its reference's sign.
std::optional<double> coordinate(const ExifData& data, std::uint16_t ref_tag, std::uint16_t value_tag,
                                 char positive, char negative, double limit) {
  // Without a usable reference letter the hemisphere is unknown, so the coordinate is dropped
  // rather than assumed positive. Lower-case letters are accepted, so `positive` and `negative`
  // must be given in upper case.
  auto ref = ascii(data, Directory::Gps, ref_tag);
  if (!ref || ref->empty()) return std::nullopt;
  char r = (*ref)[0];
  if (r >= 'a' && r <= 'z') r = static_cast<char>(r - 'a' + 'A');
  double sign;
  if (r == positive) {
    sign = 1;
  } else if (r == negative) {
    sign = -1;
  } else {
    return std::nullopt;
  }
  const Field* f = data.find(Directory::Gps, value_tag);
  if (f == nullptr || f->count < 1 || f->count > 3) return std::nullopt;
  // Some phones store the parts as signed rationals. The reference letter carries the sign, so a
  // signed part is read only when neither its numerator nor its denominator is negative.
  const bool is_signed = f->type == FieldType::SRational;
  if (f->type != FieldType::Rational && !is_signed) return std::nullopt;
  // Degrees, minutes and seconds: 48/1, 30/1, 36/1 gives 48 + 0.5 + 0.01 = 48.51, or -48.51 with
  // the negative letter.
  static constexpr double scale[] = {1, 60, 3600};
  double degrees = 0;
  for (std::size_t i = 0; i < f->count; ++i) {
    Rational q = f->rational(i);
    // Rational holds unsigned numbers, so a negative signed part shows up here as a value above
    // 0x7FFFFFFF.
    if (is_signed && (q.num > 0x7FFFFFFFu || q.den > 0x7FFFFFFFu)) return std::nullopt;
    // One zero denominator, even in the seconds, rejects the whole coordinate.
    if (q.den == 0) return std::nullopt;
    degrees += static_cast<double>(q.num) / static_cast<double>(q.den) / scale[i];
  }
  double v = sign * degrees;
  // The limit itself is allowed: exactly 90 degrees of latitude passes.
  if (!std::isfinite(v) || std::fabs(v) > limit) return std::nullopt;
  return v;
}

// Make or Model as shown to users: lossy UTF-8, no control characters, trimmed.
std::optional<std::string> camera_part(const ExifData& data, std::uint16_t tag) {
  auto raw = ascii(data, Directory::Main, tag);
  if (!raw) return std::nullopt;
  std::string text = utf8::decode_lossy(*raw);
  std::string kept;
  for (std::size_t i = 0; i < text.size();) {
    auto d = utf8::decode(text, i);  // well-formed after the lossy decode
    // Drops C0 controls, DEL and C1 controls without putting a space in their place. Trimming
    // comes afterwards, so white space that stood next to a dropped character at either end goes
    // too.
    if (!(d->cp < 0x20 || (d->cp >= 0x7F && d->cp <= 0x9F))) kept.append(text, i, d->len);
    i += d->len;
  }
  std::string_view trimmed = trim_white_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The root locale keeps the result the same under any user locale, such as Turkish with its
// dotless i.
std::string lower(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::int64_t> parse_date_time(std::string_view s) {
  // The length test comes first: it makes the separator indexes and the digit reads, which end at
  // index 18, stay in range.
  if (s.size() < 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  // Refuses the all-zero date through its month 0, and 29 February outside leap years.
  if (month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return std::nullopt;
  if (hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;
  std::int64_t days = days_from_civil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
  // "1970:01:02 00:00:01" gives 1 * 86400 + 1 = 86401.
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// "+05:30" gives 330 and "-03:00" gives -180; characters after the sixth are ignored.
std::optional<std::int64_t> parse_offset(std::string_view s) {
  if (s.size() < 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
  int hours = digits(s, 1, 2), minutes = digits(s, 4, 2);
  if (hours < 0 || minutes < 0) return std::nullopt;
  std::int64_t total = hours * 60 + minutes;
  return s[0] == '-' ? -total : total;
}

std::optional<CaptureTime> capture_time(const ExifData& data) {
  auto chosen = ascii(data, Directory::Exif, tag::date_time_original);
  std::uint16_t offset_tag = tag::offset_time_original;
  // The fallback is for an absent field only: a DateTimeOriginal that is present but doesn't parse
  // ends in nullopt below. The offset tag switches along with the date, so one field's offset is
  // never applied to the other's time.
  if (!chosen) {
    chosen = ascii(data, Directory::Exif, tag::date_time_digitized);
    offset_tag = tag::offset_time_digitized;
  }
  if (!chosen) return std::nullopt;
  auto local = parse_date_time(*chosen);
  if (!local) return std::nullopt;
  std::int64_t offset_minutes = 0;  // no usable offset: the time is taken as UTC
  if (auto text = ascii(data, Directory::Exif, offset_tag)) {
    if (auto minutes = parse_offset(*text)) offset_minutes = *minutes;
  }
  // East of UTC is positive, so the offset is subtracted: 12:00 at +02:00 is 10:00 UTC.
  std::int64_t epoch = *local - offset_minutes * 60;
  // Keeps CaptureTime's promise of a positive epoch, which iso8601 relies on for its divisions.
  if (epoch <= 0) return std::nullopt;
  return CaptureTime{epoch, iso8601(epoch)};
}

std::optional<GeoPoint> location(const ExifData& data) {
  auto lat = coordinate(data, tag::gps_latitude_ref, tag::gps_latitude, 'N', 'S', 90);
  auto lon = coordinate(data, tag::gps_longitude_ref, tag::gps_longitude, 'E', 'W', 180);
  if (!lat || !lon) return std::nullopt;
  return GeoPoint{*lat, *lon};
}

std::optional<std::string> camera(const ExifData& data) {
  auto make = camera_part(data, tag::make);
  auto model = camera_part(data, tag::model);
  std::string text;
  if (make && model) {
    // The lower-cased copies serve only the comparison; the result keeps the original case. "Acme"
    // with "ACME X1" gives "ACME X1", and with "X1" gives "Acme X1".
    text = lower(*model).starts_with(lower(*make)) ? *model : *make + " " + *model;
  } else if (make || model) {
    text = make ? *make : *model;
  } else {
    return std::nullopt;
  }
  return std::string(utf8::first_chars(text, 1000));
}

// The order of the calls must match the order of the members of Values.
Values extract_values(const ExifData& data) { return {capture_time(data), location(data), camera(data)}; }

}  // namespace quillstow::exif
