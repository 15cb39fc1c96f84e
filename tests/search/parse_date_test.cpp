/*
 * Checks the date reader against the date command and against fixed tables of texts. The first
 * test collects dates, sends them all through one run of the command, and compares days, then
 * months and years, with the answers by index, so dates and answers must stay in the same order.
 * The table test covers accepted and refused spellings, and the last test the reading of a single
 * digit part. Expected ranges are half-open, in seconds since 1970 UTC: the end is the first
 * second after the day, month or year.
 */
#include "search/parse_date.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace quillstow::search::parse {
namespace {

struct Ymd {
  int y;
  unsigned m, d;
};

// Padding the year to four digits matters to the callers: year 1 becomes "0001-01-01", and its
// first four characters are reused below as the text of a year.
std::string iso(const Ymd& v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", v.y, v.m, v.d);
  return buf;
}

// The month must be 1 to 12, since it indexes the table. The year 1900 divides by 100 but not by
// 400, so its February has 28 days; 2000 has 29.
unsigned days_in(int y, unsigned m) {
  static const unsigned len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : len[m - 1];
}

// Seconds since the epoch for each date, as GNU date reads it (proleptic Gregorian, UTC).
std::vector<double> gnu_date_epochs(const std::vector<Ymd>& dates) {
  std::string input;
  for (const Ymd& v : dates) input += iso(v) + "\n";
  test::CommandResult r = test::run("date -u -f - +%s", input);
  // ASSERT macros need a function returning void, so a failed run is just recorded here and the
  // caller's size check does the stopping.
  EXPECT_EQ(r.exit_code, 0);
  std::vector<double> out;
  std::istringstream lines(r.out);
  // Extraction stops at the first text that is not a number, which leaves a short list. Even the
  // seconds of year 9999 fit a double exactly, so comparing with == is sound.
  for (long long s; lines >> s;) out.push_back(static_cast<double>(s));
  return out;
}

TEST(ParseDate, EveryDayOfTellingYearsAndRandomDaysAgreeWithGnuDate) {
  std::vector<Ymd> dates;
  // Years 1 and 9999 are the ends of the range, 1969 and 1970 lie on either side of zero, and
  // 1700, 1900 and 2100 are century years without a leap day, unlike 400, 1600 and 2000.
  for (int y : {1, 2, 4, 100, 400, 1582, 1600, 1700, 1899, 1900, 1969, 1970, 1971, 2000, 2024, 2100, 9999})
    for (unsigned m = 1; m <= 12; ++m)
      for (unsigned d = 1; d <= days_in(y, m); ++d) dates.push_back({y, m, d});
  std::mt19937 rng(20240229);
  for (int i = 0; i < 4000; ++i) {
    const int y = std::uniform_int_distribution<int>(1, 9999)(rng);
    const unsigned m = std::uniform_int_distribution<unsigned>(1, 12)(rng);
    // The day is drawn last because its upper limit depends on the year and month just drawn.
    dates.push_back({y, m, std::uniform_int_distribution<unsigned>(1, days_in(y, m))(rng)});
  }
  const std::vector<double> expected = gnu_date_epochs(dates);
  ASSERT_EQ(expected.size(), dates.size());

  for (std::size_t i = 0; i < dates.size(); ++i) {
    const Ymd& v = dates[i];
    ASSERT_EQ(days_to_epoch(v.y, v.m, v.d), expected[i]) << iso(v);
    auto day = parse_date(iso(v));
    ASSERT_TRUE(day) << iso(v);
    ASSERT_EQ(*day, (DateInterval{expected[i], expected[i] + 86400})) << iso(v);
  }

  // Months and years start and end on the days GNU date gave for their first days.
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const Ymd& v = dates[i];
    // The answer for day 1 doubles as the expected start of its month, and for January also of its
    // year; other days have nothing to add here.
    if (v.d != 1) continue;
    char month_text[16];
    // The month is left unpadded, so this also exercises the one-digit form, such as "2024-2".
    std::snprintf(month_text, sizeof month_text, "%04d-%u", v.y, v.m);
    auto month = parse_date(month_text);
    ASSERT_TRUE(month) << month_text;
    EXPECT_EQ(month->lo, expected[i]) << month_text;
    EXPECT_EQ(month->hi - month->lo, 86400.0 * days_in(v.y, v.m)) << month_text;
    if (v.m != 1) continue;
    auto year = parse_date(iso(v).substr(0, 4));
    ASSERT_TRUE(year);
    EXPECT_EQ(year->lo, expected[i]) << iso(v);
    EXPECT_EQ(year->hi - year->lo, 86400.0 * (days_in(v.y, 2) == 29 ? 366 : 365)) << iso(v);
  }
}

TEST(ParseDate, Forms) {
  struct Case {
    const char* text;
    std::optional<DateInterval> want;
  };
  // The gaps can be checked by hand: d2025 - d2024 is 31622400, or 366 days, and mar - feb29 is
  // 86400, one day.
  const double d2024 = 1704067200, d2025 = 1735689600, feb = 1706745600, mar = 1709251200, feb29 = 1709164800;
  const Case cases[] = {
      {"2024", DateInterval{d2024, d2025}},
      {" 2024\t", DateInterval{d2024, d2025}},
      {"2024-2", DateInterval{feb, mar}},
      {"2024-02", DateInterval{feb, mar}},
      {"2024-12", DateInterval{1733011200, d2025}},
      {"2024-02-29", DateInterval{feb29, mar}},
      {"2024-2-9", DateInterval{1707436800, 1707523200}},
      {"0001", DateInterval{earliest_date_epoch, -62104060800}},
      {"9999", DateInterval{253370764800, latest_date_epoch}},
      {"0000", std::nullopt},
      {"24", std::nullopt},
      {"02024", std::nullopt},
      {"2024-13", std::nullopt},
      {"2024-0", std::nullopt},
      {"2024-00-01", std::nullopt},
      {"2024-002", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", DateInterval{951782400, 951868800}},
      {"2024-04-31", std::nullopt},
      {"2024-02-00", std::nullopt},
      {"2024-", std::nullopt},
      {"-2024", std::nullopt},
      {"2024--02", std::nullopt},
      {"2024-02-01-01", std::nullopt},
      {"2024-+2", std::nullopt},
      {"2024-02 -01", std::nullopt},
      {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94", std::nullopt},  // full-width digits
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date(c.text), c.want) << c.text;
}

// The second argument is the largest value accepted. Zero is refused, and so is a third digit even
// when the value would fit, as "007" shows.
TEST(ParseDate, DigitParts) {
  EXPECT_EQ(parse_date_digits("7", 12), 7u);
  EXPECT_EQ(parse_date_digits("07", 12), 7u);
  EXPECT_EQ(parse_date_digits("12", 12), 12u);
  EXPECT_EQ(parse_date_digits("13", 12), std::nullopt);
  EXPECT_EQ(parse_date_digits("0", 12), std::nullopt);
  EXPECT_EQ(parse_date_digits("007", 31), std::nullopt);
  EXPECT_EQ(parse_date_digits("", 31), std::nullopt);
  EXPECT_EQ(parse_date_digits("1a", 31), std::nullopt);
}

}  // namespace
}  // namespace quillstow::search::parse
