/*
 * Checks the glob matcher from four sides. Tables of fixed cases go straight through glob_match,
 * lower_form and upper_form are compared with the Unicode data files, a second matcher built on
 * those same files judges generated pattern and text pairs, and vx_glob is called through SQL on
 * an in-memory database. The data files are loaded once and shared by the case-form test and the
 * reference matcher, so both tests first assert that the data is there.
 */
#include "search/glob.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::search::glob {
namespace {

// Turns code points into the UTF-8 that glob_match takes, so that generated inputs can be built
// and altered one character at a time.
std::string utf8_of(const std::vector<char32_t>& cps) {
  std::string s;
  for (char32_t c : cps) utf8::append(s, c);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Behaviour tables

struct Case {
  // A plain C string ends at its first NUL, so texts with a NUL inside are tested through SQL with
  // explicit lengths instead.
  const char* pattern;
  const char* text;
  bool matches;
};

// The fixture holds no state; the three tables below each instantiate it, and the one test body
// runs once per row.
class GlobCases : public ::testing::TestWithParam<Case> {};

TEST_P(GlobCases, MatchesWholeText) {
  const Case& c = GetParam();
  EXPECT_EQ(glob_match(c.pattern, c.text), c.matches)
      << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

// In "*ab" against "aab" the star cannot settle for the first "a": the next character is not "b",
// so it has to take one more and try again.
INSTANTIATE_TEST_SUITE_P(Basics, GlobCases,
                         ::testing::Values(
                             // Whole-text match, letters without regard to case.
                             Case{"rep?rt", "report", true}, Case{"rep?rt", "REPORT", true},
                             Case{"rep?rt", "Report", true}, Case{"rep?rt", "reports", false},
                             Case{"rep?rt", "the report", false}, Case{"*report*", "the reports", true},
                             Case{"", "", true}, Case{"", "a", false}, Case{"*", "", true},
                             Case{"*", "anything", true}, Case{"**", "", true}, Case{"**", "ab", true},
                             Case{"a**b", "ab", true}, Case{"?", "", false}, Case{"?", "ab", false},
                             // "?" is one code point, not one byte and not one grapheme.
                             Case{"?", "\u00e9", true}, Case{"?", "e\u0301", false},
                             Case{"??", "e\u0301", true}, Case{"a*b*c", "axxbyyc", true},
                             Case{"a*b*c", "abc", true}, Case{"a*b*c", "axxbyy", false},
                             Case{"*a", "aaa", true}, Case{"*ab", "aab", true}, Case{"a*", "b", false},
                             Case{"*?", "", false}, Case{"a*?*", "ab", true},
                             // No escape character.
                             Case{"a\\*", "a\\", true}, Case{"a\\*", "a\\xyz", true},
                             Case{"a\\*", "a*", false}, Case{"\\", "\\", true}));

// "[]-a]" is a range from "]" (0x5D) to "a" (0x61), which is why "^" (0x5E) is in it and "b"
// (0x62) is not. "[]" and "[^]" stay unclosed because a "]" in first place is a member, which
// leaves nothing to end the class.
INSTANTIATE_TEST_SUITE_P(
    Classes, GlobCases,
    ::testing::Values(
        Case{"[a-c]at", "Bat", true}, Case{"[a-c]at", "cat", true}, Case{"[a-c]at", "hat", false},
        Case{"[^a-c]at", "hat", true}, Case{"[^a-c]at", "Bat", false}, Case{"[A-C]at", "bat", true},
        Case{"[abc]", "B", true}, Case{"[^abc]", "B", false},
        // "]" and "-" as first members, "-" that cannot make a range.
        Case{"[]]x", "]x", true}, Case{"[]]x", "x", false}, Case{"[^]]x", "ax", true},
        Case{"[^]]x", "]x", false}, Case{"[a-]x", "ax", true}, Case{"[a-]x", "-x", true},
        Case{"[a-]x", "bx", false}, Case{"[-a]", "-", true}, Case{"[]-a]", "^", true},
        Case{"[]-a]", "b", false}, Case{"[!]", "!", true}, Case{"[^^]", "^", false}, Case{"[a^]", "^", true},
        Case{"[[]", "[", true}, Case{"[*]", "x", false}, Case{"[*]", "*", true}, Case{"[?]", "?", true},
        Case{"[?]", "x", false},
        // A reversed range matches only through its case variants.
        Case{"[z-a]", "m", false}, Case{"[z-a]", "z", false},
        // No closing "]": the "[" and what follows are ordinary characters.
        Case{"[abc", "[abc", true}, Case{"[abc", "[ABC", true}, Case{"[abc", "a", false},
        Case{"[", "[", true}, Case{"[", "", false}, Case{"[^", "[^", true}, Case{"[]", "[]", true},
        Case{"[^]", "[^]", true}, Case{"*[", "ab[", true}, Case{"[a-", "[A-", true},
        // Several classes and a class after a star.
        Case{"[a-c][x-z]", "BY", true}, Case{"*[0-9]", "room 7", true}, Case{"*[0-9]", "room 7b", false}));

// Single characters compare by lower-case form alone, while ranges also try the upper-case one. So
// sharp s does not match "S", yet it is in "[R-T]", because its upper form U+0053 lies between
// U+0052 and U+0054.
INSTANTIATE_TEST_SUITE_P(
    CaseForms, GlobCases,
    ::testing::Values(
        // U+0130 lower-cases to "i" (its full mapping is i + combining dot above).
        Case{"\u0130", "i", true}, Case{"i", "\u0130", true}, Case{"\u0130", "I", true},
        Case{"\u0131", "I", false}, Case{"\u0131", "i", false},
        // The Kelvin sign lower-cases to k.
        Case{"\u212a", "k", true}, Case{"\u212a", "K", true}, Case{"k", "\u212a", true},
        // Sharp s: its upper-case form "S" only matters in ranges.
        Case{"\u00df", "S", false}, Case{"[R-T]", "\u00df", true}, Case{"[r-t]", "\u00df", true},
        Case{"[a-c]", "\u00df", false}, Case{"\u00df", "\u1e9e", true},
        // Sigma in every form lower-cases to the ordinary small sigma, except the final form.
        Case{"\u03a3", "\u03c3", true}, Case{"\u03a3", "\u03c2", false},
        Case{"[\u03b1-\u03c9]", "\u03a3", true}, Case{"\u00c9t\u00c9", "\u00e9t\u00e9", true},
        // Long s upper-cases to S, so it is in the range S-S only through that form.
        Case{"[S-S]", "\u017f", true}, Case{"s", "\u017f", false},
        // No normalisation.
        Case{"\u00e9", "e\u0301", false}));

TEST(GlobChars, DecodesCodePointsAndRepairsBadBytes) {
  EXPECT_EQ(to_chars(""), std::vector<char32_t>{});
  EXPECT_EQ(to_chars("a\u00e9\u20ac\U0001F600"),
            (std::vector<char32_t>{U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}));
  // The literal is split because a hex escape takes every hex digit that follows, and "b" would
  // become part of "\xff". The cut-off sequence E2 82 gives one replacement character, not one per
  // byte.
  EXPECT_EQ(to_chars("a\xff"
                     "b\xe2\x82"),
            (std::vector<char32_t>{U'a', U'\uFFFD', U'b', U'\uFFFD'}));
}

// A pattern that reads a long unclosed "[" run against a long text stays fast: classes are
// found once per call, not once per visit.
TEST(GlobCost, PathologicalPatternsStayLinearPerPass) {
  // There is no "]" anywhere, so each of the 1,000 brackets is an ordinary character, but a
  // matcher learns that only by searching to the end of the pattern.
  const std::string pattern = "*" + std::string(1000, '[') + "x";
  const std::string text(20000, '[');
  EXPECT_FALSE(glob_match(pattern, text));
  const std::string stars = std::string(500, '*') + "b";
  EXPECT_FALSE(glob_match(stars, std::string(20000, 'a')));
  // The same stars do match once a "B" ends the text, so the false result above comes from the
  // absent letter and not from the number of stars.
  EXPECT_TRUE(glob_match(stars, std::string(20000, 'a') + "B"));
}

// ---------------------------------------------------------------------------------------------
// Case forms against the Unicode Character Database

struct CaseData {
  // Only code points that have a mapping are stored; one that is absent maps to itself.
  std::map<char32_t, char32_t> lower, upper;  // the first code point of the full mapping
};

// std::stoul throws when it finds no digits, so the mapping fields, which may be empty, are tested
// before they are passed in.
char32_t hex(const std::string& s) { return static_cast<char32_t>(std::stoul(s, nullptr, 16)); }

// Splits at ";" and trims spaces from both ends of each field. A field of spaces becomes an empty
// string but keeps its place, since callers pick fields by index.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ';')) {
    const auto b = field.find_first_not_of(' ');
    const auto e = field.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? std::string() : field.substr(b, e - b + 1));
  }
  // std::getline yields nothing after a final ";", so the empty last field is added by hand:
  // "a;b;" gives three fields, not two.
  if (!line.empty() && line.back() == ';') out.emplace_back();
  return out;
}

// Gives nothing if either file cannot be opened, because the simple mappings alone would be wrong
// for characters such as sharp s.
std::optional<CaseData> load_case_data() {
  std::ifstream unicode_data("/usr/share/unicode/UnicodeData.txt");
  std::ifstream special("/usr/share/unicode/SpecialCasing.txt");
  if (!unicode_data || !special) return std::nullopt;
  CaseData d;
  std::string line;
  while (std::getline(unicode_data, line)) {
    const auto f = split_fields(line);
    // Indexes 12 and 13 are read below, so a shorter line has to be skipped.
    if (f.size() < 14) continue;
    const char32_t c = hex(f[0]);
    if (!f[12].empty()) d.upper[c] = hex(f[12]);
    if (!f[13].empty()) d.lower[c] = hex(f[13]);
  }
  // Unconditional full mappings override the simple ones; conditional ones (final sigma,
  // language rules) are not the default mapping of a lone code point.
  while (std::getline(special, line)) {
    // A line that is only a comment becomes empty here, splits into no fields and is dropped by
    // the size check.
    line = line.substr(0, line.find('#'));
    const auto f = split_fields(line);
    if (f.size() < 4) continue;
    // A fifth field that is not empty is a condition. An unconditional line ends in "; " once its
    // comment is cut, which trims to an empty fifth field and passes.
    if (f.size() > 4 && !f[4].empty()) continue;
    const char32_t c = hex(f[0]);
    // Keeps the first code point of a longer mapping: for U+0130, "0069 0307" becomes 0069, the
    // letter "i". A mapping without a space is used whole.
    if (!f[1].empty()) d.lower[c] = hex(f[1].substr(0, f[1].find(' ')));
    if (!f[3].empty()) d.upper[c] = hex(f[3].substr(0, f[3].find(' ')));
  }
  return d;
}

// The load runs once, on the first call, and a failed load is remembered too. Each later call then
// records another failure and returns empty maps, so tests check for empty maps before they loop.
const CaseData& case_data() {
  static const std::optional<CaseData> data = load_case_data();
  if (!data) {
    ADD_FAILURE() << "UnicodeData.txt / SpecialCasing.txt missing (Debian package unicode-data)";
    static const CaseData empty;
    return empty;
  }
  return *data;
}

char32_t expected_lower(char32_t c) {
  const auto& m = case_data().lower;
  auto it = m.find(c);
  return it == m.end() ? c : it->second;
}
char32_t expected_upper(char32_t c) {
  const auto& m = case_data().upper;
  auto it = m.find(c);
  return it == m.end() ? c : it->second;
}

TEST(GlobCaseForms, AgreeWithUnicodeDataForEveryCodePoint) {
  // Stops here when the files are absent; otherwise every lookup in the loop would add a failure
  // of its own.
  ASSERT_FALSE(case_data().lower.empty());
  int lower_bad = 0, upper_bad = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters in their own right, and valid UTF-8 cannot carry them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The counter goes up for every mismatch, but only the first five are printed, so a broken
    // table does not flood the log. The totals are checked after the loop.
    if (lower_form(c) != expected_lower(c) && ++lower_bad <= 5) {
      ADD_FAILURE() << std::hex << "lower of U+" << static_cast<std::uint32_t>(c) << ": got "
                    << static_cast<std::uint32_t>(lower_form(c)) << ", want "
                    << static_cast<std::uint32_t>(expected_lower(c));
    }
    if (upper_form(c) != expected_upper(c) && ++upper_bad <= 5) {
      ADD_FAILURE() << std::hex << "upper of U+" << static_cast<std::uint32_t>(c) << ": got "
                    << static_cast<std::uint32_t>(upper_form(c)) << ", want "
                    << static_cast<std::uint32_t>(expected_upper(c));
    }
  }
  EXPECT_EQ(lower_bad, 0);
  EXPECT_EQ(upper_bad, 0);
  // The examples the mapping is known by.
  EXPECT_EQ(lower_form(U'\u0130'), U'i');
  EXPECT_EQ(upper_form(U'\u00df'), U'S');
  EXPECT_EQ(upper_form(U'\u0149'), U'\u02bc');
  EXPECT_EQ(upper_form(U'\u1f80'), U'\u1f08');
}

// ---------------------------------------------------------------------------------------------
// An independent matcher: plain recursion over (pattern position, text position) with a memo,
// classes parsed up front into member lists, case forms from the Unicode data files.

class ReferenceMatcher {
 public:
  // The memo has one cell for each pair of positions, both ends included, hence the "+ 1" on each
  // side; -1 marks a pair not yet worked out.
  ReferenceMatcher(std::vector<char32_t> p, std::vector<char32_t> t)
      : p_(std::move(p)), t_(std::move(t)), memo_((p_.size() + 1) * (t_.size() + 1), -1) {}

  bool run() { return at(0, 0); }

 private:
  // A single character is stored with lo equal to hi, and the flag keeps it apart from a
  // one-letter range: long s is in "[S-S]" through its upper form but not in "[S]".
  struct Member {
    char32_t lo, hi;
    bool range;
  };
  struct Class {
    bool negated = false;
    std::vector<Member> members;
    std::size_t next = 0;  // pattern position after the closing "]"
  };

  // Reads the class whose "[" is at the given position. An empty result means that no "]" closes
  // it, and compute() then treats the "[" as an ordinary character.
  std::optional<Class> parse_class(std::size_t at) const {
    Class c;
    std::size_t q = at + 1;
    if (q < p_.size() && p_[q] == U'^') {
      c.negated = true;
      ++q;
    }
    for (bool first = true;; first = false) {
      if (q >= p_.size()) return std::nullopt;
      // The first member is exempt, so "[]]" holds a "]" and ends at the second one.
      if (!first && p_[q] == U']') {
        c.next = q + 1;
        return c;
      }
      // A "-" makes a range only with a member after it that is not "]". In "[a-]" the check fails
      // at "a", so "a" and "-" are added singly and the "]" closes the class.
      if (q + 2 < p_.size() && p_[q + 1] == U'-' && p_[q + 2] != U']') {
        c.members.push_back({p_[q], p_[q + 2], true});
        q += 3;
      } else {
        c.members.push_back({p_[q], p_[q], false});
        q += 1;
      }
    }
  }

  // Says whether x is among the members, leaving negation to the caller. For a range, each of
  // three forms of x is tried against three forms of the bounds: sharp s is in "[r-t]" because its
  // upper form "S" falls within "R" to "T".
  static bool member_of(const Class& c, char32_t x) {
    const char32_t forms[] = {x, expected_lower(x), expected_upper(x)};
    for (const Member& m : c.members) {
      if (!m.range) {
        if (x == m.lo || expected_lower(x) == expected_lower(m.lo)) return true;
        continue;
      }
      const std::pair<char32_t, char32_t> spans[] = {{m.lo, m.hi},
                                                     {expected_lower(m.lo), expected_lower(m.hi)},
                                                     {expected_upper(m.lo), expected_upper(m.hi)}};
      for (char32_t v : forms) {
        for (auto [lo, hi] : spans) {
          if (lo <= v && v <= hi) return true;
        }
      }
    }
    return false;
  }

  bool at(std::size_t pi, std::size_t ti) {
    // The reference stays valid through the recursion because the memo never changes size after
    // construction.
    signed char& m = memo_[pi * (t_.size() + 1) + ti];
    if (m < 0) m = compute(pi, ti) ? 1 : 0;
    return m == 1;
  }

  bool compute(std::size_t pi, std::size_t ti) {
    if (pi == p_.size()) return ti == t_.size();
    const char32_t c = p_[pi];
    // The star either matches nothing more or takes one character and stays in place. This comes
    // before the end-of-text check so that trailing stars can still match an empty rest.
    if (c == U'*') return at(pi + 1, ti) || (ti < t_.size() && at(pi, ti + 1));
    if (ti == t_.size()) return false;
    const char32_t x = t_[ti];
    if (c == U'?') return at(pi + 1, ti + 1);
    if (c == U'[') {
      if (auto cls = parse_class(pi)) {
        // A closed class decides the result alone; there is no second try with "[" as an ordinary
        // character.
        return member_of(*cls, x) != cls->negated && at(cls->next, ti + 1);
      }
    }
    return (x == c || expected_lower(x) == expected_lower(c)) && at(pi + 1, ti + 1);
  }

  // Members are initialised in the order of declaration, so p_ and t_ must stay ahead of memo_,
  // whose size is computed from theirs.
  std::vector<char32_t> p_, t_;
  // Must be signed: plain char is unsigned on some platforms, where -1 would never test as
  // negative.
  std::vector<signed char> memo_;
};

TEST(GlobReference, AgreesOnGeneratedInputs) {
  ASSERT_FALSE(case_data().lower.empty());
  // Few letters so that matches are common; case pairs with special mappings; every
  // metacharacter.
  const std::vector<char32_t> letters = {
      U'a',      U'b',      U'A',      U'B',  U'k', U'K',      U'\u212a', U's',      U'S',
      U'\u017f', U'\u00df', U'\u1e9e', U'i',  U'I', U'\u0130', U'\u0131', U'\u03a3', U'\u03c3',
      U'\u03c2', U'\u00e9', U'\u00c9', U'\\', U'-', U'^',      U']',      U'['};
  const std::vector<char32_t> metas = {U'*', U'?', U'[', U']', U'^', U'-'};
  std::mt19937 rng(20240611);
  auto pick = [&](const std::vector<char32_t>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  int matched = 0;
  constexpr int rounds = 40000;
  for (int i = 0; i < rounds; ++i) {
    std::vector<char32_t> t(std::uniform_int_distribution<int>(0, 8)(rng));
    for (auto& c : t) c = pick(letters);
    std::vector<char32_t> p;
    const int plen = std::uniform_int_distribution<int>(0, 9)(rng);
    // Half of the patterns start from the text, so that the generated pairs also match.
    if (i % 2 == 0) {
      p = t;
      for (auto& c : p) {
        const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
        if (roll == 0) c = U'?';
        if (roll == 1) c = U'*';
        // The function under test only shapes the pattern here; the expected answer still rests on
        // the data files.
        if (roll == 2) c = upper_form(c);
      }
      if (std::uniform_int_distribution<int>(0, 3)(rng) == 0 && !p.empty()) {
        // The position may equal the size, which puts the star at the end.
        p.insert(p.begin() + std::uniform_int_distribution<std::size_t>(0, p.size())(rng), U'*');
      }
    } else {
      for (int k = 0; k < plen; ++k) {
        p.push_back(std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? pick(metas) : pick(letters));
      }
    }
    const bool want = ReferenceMatcher(p, t).run();
    matched += want;
    const bool got = glob_match(utf8_of(p), utf8_of(t));
    // Stops at the first disagreement and prints the pair, which can be copied into a table above.
    ASSERT_EQ(got, want) << "pattern '" << utf8_of(p) << "' text '" << utf8_of(t) << "'";
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(matched, rounds / 10);
  // Over 40,000 rounds the matches must lie strictly between 4,000 and 36,000.
  EXPECT_LT(matched, rounds * 9 / 10);
}

// ---------------------------------------------------------------------------------------------
// The SQL function

class VxGlob : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so each one starts with its own empty database and a
  // freshly registered function.
  void SetUp() override {
    auto opened = sqlite::Database::open(":memory:");
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(register_function(db));
  }
  // The arguments are pasted in as SQL source, so literals keep their SQL type. A failed query and
  // a NULL result both give an empty optional, which equals neither 0 nor 1.
  std::optional<std::int64_t> call(const std::string& sql_args) {
    auto v = db.query_value<std::optional<std::int64_t>>("SELECT vx_glob(" + sql_args + ")");
    EXPECT_TRUE(v) << (v ? "" : v.error().message);
    return v ? *v : std::nullopt;
  }
  sqlite::Database db;
};

TEST_F(VxGlob, AnswersOneOrZeroAndNeverFails) {
  EXPECT_EQ(call("'rep?rt', 'REPORT'"), 1);
  EXPECT_EQ(call("'rep?rt', 'reports'"), 0);
  EXPECT_EQ(call("'*', ''"), 1);
  // Arguments that are not texts.
  EXPECT_EQ(call("NULL, 'a'"), 0);
  EXPECT_EQ(call("'*', NULL"), 0);
  EXPECT_EQ(call("'*', 5"), 0);
  // The number is not converted to text first, or "5" would match itself.
  EXPECT_EQ(call("'5', 5"), 0);
  EXPECT_EQ(call("'*', 2.5"), 0);
  EXPECT_EQ(call("'*', x'61'"), 0);
  // x'2a' holds the byte of "*", but as a blob it does not count as a pattern.
  EXPECT_EQ(call("x'2a', 'a'"), 0);
  // Wrong number of arguments is SQLite's own error, not a match.
  EXPECT_FALSE(db.prepare("SELECT vx_glob('a')"));
}

TEST_F(VxGlob, RefusesTextThatIsNotUtf8) {
  // "?2" names the second parameter again, so two values are bound, not three. Its type shows that
  // the bad bytes arrive as text, and that the 0 is not the answer for a wrong type.
  auto stmt = db.prepare("SELECT vx_glob(?, ?), typeof(?2)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_all(std::string_view("*"), std::string_view("a\xff")));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column<std::string>(1), "text");
  EXPECT_EQ(stmt->column<int>(0), 0);
  stmt->reset();
  // C0 80 is an overlong form of NUL, which UTF-8 forbids; this time the bad bytes are in the
  // pattern.
  ASSERT_TRUE(stmt->bind_all(std::string_view("a\xc0\x80"), std::string_view("a")));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column<int>(0), 0);
  // Texts with NUL inside are compared whole.
  stmt->reset();
  // The explicit length of 3 is needed because a string_view made from a bare literal would end at
  // the NUL.
  ASSERT_TRUE(stmt->bind_all(std::string_view("a\0?", 3), std::string_view("a\0b", 3)));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column<int>(0), 1);
}

TEST_F(VxGlob, WorksOverRowsAndCanBeRegisteredAgain) {
  ASSERT_TRUE(
      db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('Report'), ('reports'), "
              "('REPORT'), (NULL), (42), ('rep\u00f6rt'), ('r\u00c9port')"));
  ASSERT_TRUE(register_function(db));
  auto n = db.query_value<std::int64_t>("SELECT count(*) FROM t WHERE vx_glob('rep?rt', x)");
  ASSERT_TRUE(n);
  // The three are "Report", "REPORT" and the one with U+00F6, a single code point for "?".
  // "reports" is too long, U+00C9 is not a form of "e", and NULL and 42 are not texts.
  EXPECT_EQ(*n, 3);
  // Deterministic: SQLite accepts it where only deterministic functions may appear.
  EXPECT_TRUE(db.exec("CREATE INDEX t_glob ON t(vx_glob('r*', x))"));
}

TEST(VxGlobRegistration, ReportsSqliteError) {
  auto opened = sqlite::Database::open(":memory:");
  ASSERT_TRUE(opened);
  // SQLite refuses to replace a function while a statement that uses it is running.
  ASSERT_TRUE(register_function(*opened));
  // Two rows are needed so that the statement is still running after a single step.
  auto stmt = opened->prepare("SELECT vx_glob('*', 'a') FROM (VALUES (1), (2))");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  auto again = register_function(*opened);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().primary(), 5);  // SQLITE_BUSY
}

}  // namespace
}  // namespace quillstow::search::glob
