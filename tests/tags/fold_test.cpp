// Name folding and the name and key rules, judged against the Part's examples and, over every
// assigned code point, against ICU's own transliterator run through uconv.
#include "tags/fold.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "tags/name_rules.hpp"
#include "tags/tag_error.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

std::string cp(char32_t c) {
  std::string s;
  utf8::append(s, c);
  return s;
}
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Fold, Examples) {
  const std::pair<std::string, std::string> cases[] = {
      {"Café", "cafe"},
      {"CAFÉ", "cafe"},
      {"cafe", "cafe"},
      {"Cafe\u0301", "cafe"},
      {"\u0130stanbul", "istanbul"},
      {"Straße", "straße"},
      {"STRASSE", "strasse"},
      {"\u1E9E", "\u00DF"},
      {"ΟΔΟΣ", "οδο\u03C2"},
      {"οδο\u03C3", "οδο\u03C3"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδο\u03C2 οδο\u03C2"},
      {"\u212B\u03A3", "a\u03C2"},  // the Angstrom sign composes to a cased letter first
      {"Σ", "\u03C3"},              // no cased letter before it: not final
      {"A\u0301\u03A3.", "a\u03C2."},
      {"ＡＢＣ", "ａｂｃ"},
      {"\uFB01", "\uFB01"},
      {"\uD55C", "\uD55C"},
      {"\u1112\u1161\u11AB", "\uD55C"},  // jamo recompose into the syllable
      {"हिन्दी", "\u0939\u0928\u0926"},
      {"  Tag ", "  tag "},
      {"", ""},
      {"\u0301", ""},
      {"A\tB\x01", "a\tb\x01"},
      {"¹²³ ½", "¹²³ ½"},  // no compatibility mapping
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tags::fold(in), want) << in;
}

TEST(Fold, IllFormedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(tags::fold("A\xC3(\xFF"), "a\uFFFD(\uFFFD");
}

// Runs ICU's transliterator with the fold's five steps over `lines` (one text per line).
std::vector<std::string> uconv_fold(const std::string& input, std::size_t lines) {
  auto r = test::run("uconv -f utf-8 -t utf-8 -x '::NFC; ::Lower; ::NFD; [:M:] > ; ::NFC;'", input);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line, '\n');) out.push_back(line);
  EXPECT_EQ(out.size(), lines);
  return out;
}

TEST(Fold, AgreesWithUconvOnEveryAssignedCodePoint) {
  std::vector<char32_t> cps;
  std::string input;
  int marks = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (u_charType(c) == U_UNASSIGNED || u_charType(c) == U_SURROGATE) continue;
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) ++marks;
    if (c == '\n') continue;  // the line separator of the exchange with uconv
    cps.push_back(c);
    input += cp(c) + "\n";
  }
  auto theirs = uconv_fold(input, cps.size());
  ASSERT_EQ(theirs.size(), cps.size());
  int differences = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    std::string ours = tags::fold(cp(cps[i]));
    if (ours != theirs[i] && ++differences <= 20) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(cps[i]);
    }
    // A code point alone folds to nothing exactly when it is a mark.
    EXPECT_EQ(ours.empty(), (U_GET_GC_MASK(cps[i]) & U_GC_M_MASK) != 0)
        << std::hex << static_cast<std::uint32_t>(cps[i]);
  }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(tags::fold("\n"), "\n");
  // This ICU's Unicode version has fewer marks than the newest; the count is reported.
  RecordProperty("unicode_version", U_UNICODE_VERSION);
  RecordProperty("mark_code_points", marks);
  std::printf("Unicode %s: %d code points of General_Category M\n", U_UNICODE_VERSION, marks);
}

TEST(Fold, AgreesWithUconvOnMixedTexts) {
  // U+212B ANGSTROM SIGN is left out of the pool: uconv feeds ICU's transliterator
  // incrementally, and then a sigma after it stays U+03C3, while the case rule (and ICU's own
  // case-mapping and whole-text transliteration) make it final; the Examples test pins that case.
  // Short texts built from the pieces where context and composition matter: cased letters and
  // sigma (final-sigma rule), combining marks in and out of canonical order, precomposed
  // letters, Hangul jamo, Indic vowel signs, dotted capital I, blanks and punctuation.
  const std::vector<char32_t> pool = {
      'A',    'a',    'Z',    'I',    'i',    ' ',    '.',    '/',    '\'',   '-',    0x00C9, 0x00E9,
      0x00DF, 0x0130, 0x0131, 0x03A3, 0x03C3, 0x03C2, 0x0391, 0x0386, 0x0300, 0x0301, 0x0308, 0x0323,
      0x0345, 0x0307, 0x1100, 0x1161, 0x11A8, 0xAC00, 0x0939, 0x093F, 0x094D, 0x0928, 0x1E9E, 0xFB01,
      0xFF21, 0x00AD, 0x200D, 0x2126, 0x1F88, 0x0041, 0x0345, 0x05B4, 0x0E31, 0x20DD, 0x1F600};
  std::mt19937 rng(20240305);
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < 5000; ++i) {
    std::string t;
    int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) t += cp(pool[rng() % pool.size()]);
    texts.push_back(t);
    input += t + "\n";
  }
  auto theirs = uconv_fold(input, texts.size());
  ASSERT_EQ(theirs.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(tags::fold(texts[i]), theirs[i]) << texts[i];
}

struct NameCase {
  std::string input;
  std::string name;  // empty when refused
  std::string folded;
  std::string refusal;  // the InvalidInput message
};

TEST(ValidateName, Rules) {
  const std::string e_acute = "\u00E9", e_comb = "e\u0301";
  const NameCase cases[] = {
      {"  Tag ", "Tag", "tag", ""},
      {"Tag\n", "Tag", "tag", ""},
      {"\u3000Ünïcode\u00A0", "Ünïcode", "unicode", ""},
      {"a/b", "a/b", "a/b", ""},
      {"a / b", "a / b", "a / b", ""},
      {"with\ttab", "with\ttab", "with\ttab", ""},
      {"ctrl\x01\x7F\u0085x", "ctrl\x01\x7F\u0085x", "ctrl\x01\x7F\u0085x", ""},
      {repeat(e_acute, 255), repeat(e_acute, 255), repeat("e", 255), ""},
      {"", "", "", "name is blank"},
      {" \t\u2028 ", "", "", "name is blank"},
      {repeat("x", 256), "", "", "name exceeds 255 characters"},
      {repeat(e_comb, 255), "", "", "name exceeds 255 characters"},
      {"a\nb", "", "", "name contains control characters"},
      {"a\rb", "", "", "name contains control characters"},
      {std::string("\0a", 2), "", "", "name contains control characters"},
      {std::string("a\0", 2), "", "", "name contains control characters"},
      {"\u0301", "", "", "name folds to empty"},
      {"\u0301\u20DD\u0903", "", "", "name folds to empty"},
      {"a//b", "", "", "empty '/' path segment"},
      {"/a", "", "", "empty '/' path segment"},
      {"a/", "", "", "empty '/' path segment"},
      {"a/ /b", "", "", "empty '/' path segment"},
      {"/", "", "", "empty '/' path segment"},
      {"a/\u0301/b", "", "", "empty '/' path segment"},                  // the segment is empty once folded
      {repeat("x", 256) + "\n", "", "", "name exceeds 255 characters"},  // length before control
  };
  for (const auto& c : cases) {
    auto r = tags::validate_name(c.input);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.input << ": " << r.error().message();
      EXPECT_EQ(r->name, c.name);
      EXPECT_EQ(r->folded, c.folded);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), TagError::invalid_input(c.refusal)) << c.input;
      EXPECT_EQ(r.error().message(), "invalid tag/metadata input: " + c.refusal);
    }
  }
}

TEST(ValidateKey, Rules) {
  const std::pair<std::string, std::string> accepted[] = {
      {"  Capture_Time ", "capture_time"},
      {"Ünïcode.Key", "unicode.key"},
      {repeat("k", 255), repeat("k", 255)},
  };
  for (const auto& [in, folded] : accepted) {
    auto r = item_meta::validate_key(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, folded);
  }
  const std::pair<std::string, std::string> refused[] = {
      {"", "metadata key is blank"},
      {" \u00A0 ", "metadata key is blank"},
      {repeat("k", 256), "metadata key exceeds 255 characters"},
      {"capture time", "metadata key contains whitespace or control characters"},
      {"a\u00A0b", "metadata key contains whitespace or control characters"},
      {"a\tb", "metadata key contains whitespace or control characters"},
      {"a\x7F"
       "b",
       "metadata key contains whitespace or control characters"},
      {"a\u009Fb", "metadata key contains whitespace or control characters"},
      {"a\u3000b", "metadata key contains whitespace or control characters"},
      {std::string("\0", 1), "metadata key contains whitespace or control characters"},
      {"\u0301", "metadata key folds to empty"},
  };
  for (const auto& [in, message] : refused) {
    auto r = item_meta::validate_key(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().message(), "invalid tag/metadata input: " + message) << in;
  }
}

TEST(TagError, Messages) {
  const std::pair<TagError, std::string> cases[] = {
      {TagError::Sqlite{"database is locked"}, "tags sqlite error: database is locked"},
      {TagError::InvalidInput{"name is blank"}, "invalid tag/metadata input: name is blank"},
      {TagError::UnknownSourceKind{"Node"}, "unknown taggable source_kind: Node"},
      {TagError::TagNotFound{"x"}, "tag not found: x"},
      {TagError::FoldedNameCollision{"work"}, "folded-name collision: work"},
      {TagError::SelfMerge{}, "cannot merge a tag into itself"},
      {TagError::KeyTypeMismatch{"capture_time", "datetime", "text"},
       "metadata key 'capture_time' expects datetime, got text"},
      {TagError::ValueOutOfRange{"geo", "latitude outside [-90, 90]"},
       "metadata value out of range for key 'geo': latitude outside [-90, 90]"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text) << e.name();
  EXPECT_EQ(TagError(TagError::SelfMerge{}).name(), "SelfMerge");
}

}  // namespace
}  // namespace quillstow
