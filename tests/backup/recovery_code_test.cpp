// Recovery codes: CRC-24/OpenPGP's check value, the alphabet against coreutils base32, a
// thousand keys through render and parse, the reading table with its exact messages, the
// confirmation of a transcription, and the three events.
#include "backup/recovery/recovery_code.hpp"

#include <gtest/gtest.h>

#include "audit/capture.hpp"
#include "backup/format/byte_stream.hpp"
#include "backup/recovery/code_alphabet.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using envelope::SecretKey;

// Only text that ends in a line break is collected: "a\nb" gives just "a". A rendered code ends in
// a line break, so none of its lines is lost.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}
// The separator follows every line, the last included, so joining with "\n" undoes split_lines.
// With " " the result is one line with a trailing blank.
std::string join_lines(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + std::string(end);
  return out;
}

// Folds the three outcomes of parse_code into one string, so a table can compare them: the error's
// message, "ok" for the expected key, or "another key" for a code that reads well but yields a
// different key.
std::string read_message(std::string_view text, const SecretKey& expected) {
  auto r = recovery::parse_code(text);
  if (!r) return r.error().message();
  return *r == expected ? "ok" : "another key";
}

TEST(CodeAlphabet, Crc24OfTheCheckStringIsTheCatalogueValue) {
  EXPECT_EQ(recovery::crc24(as_bytes("123456789")), 0x21CF02u);
  // With no input no bit is shifted, so the answer is the CRC's initial register value.
  EXPECT_EQ(recovery::crc24({}), 0xB704CEu);
}

// coreutils acts as the independent encoder. The way back goes character by character through
// decode_char and then unpack_5bit, which must restore the same bytes.
TEST(CodeAlphabet, Base32IsCoreutilsBase32InTheCodeAlphabet) {
  for (int round = 0; round < 4; ++round) {
    const SecretKey a = SecretKey::random();
    std::vector<std::uint8_t> bytes(a.bytes().begin(), a.bytes().end());
    // 35 bytes are 280 bits, exactly 56 characters of 5 bits, so coreutils adds no '=' padding
    // that would differ from ours. The fill is 0, 77, 154 and 231 over the rounds, all within one
    // byte.
    bytes.resize(35, static_cast<std::uint8_t>(round * 77));
    std::string ours;
    recovery::encode_base32(bytes, ours);
    // tr maps the standard base32 alphabet to the code's own, position by position. The code
    // alphabet leaves out I, L, O and U, hence H is 17 and J is 18.
    auto r = test::run("base32 -w0 | tr ABCDEFGHIJKLMNOPQRSTUVWXYZ234567 0123456789ABCDEFGHJKMNPQRSTVWXYZ",
                       as_text(bytes));
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(ours, r.out);
    std::vector<std::uint8_t> values;
    for (char c : ours) values.push_back(*recovery::decode_char(c));
    // Sized before the call because unpack_5bit fills the buffer it is given: 56 values of 5 bits
    // make these 35 bytes.
    std::vector<std::uint8_t> back(35);
    recovery::unpack_5bit(values, back);
    EXPECT_EQ(back, bytes);
  }
}

TEST(CodeAlphabet, ReadingCharacters) {
  const std::vector<std::pair<char, std::optional<std::uint8_t>>> table = {
      {'0', 0},
      {'9', 9},
      {'A', 10},
      {'a', 10},
      {'H', 17},
      {'J', 18},
      {'z', 31},
      {'Z', 31},
      {'I', 1},
      {'i', 1},
      {'L', 1},
      {'l', 1},
      {'O', 0},
      {'o', 0},
      {'U', std::nullopt},
      {'u', std::nullopt},
      {'-', std::nullopt},
      {' ', std::nullopt},
      {'=', std::nullopt},
      {'\xc3', std::nullopt},
  };
  for (const auto& [c, v] : table) EXPECT_EQ(recovery::decode_char(c), v) << c;
}

TEST(RecoveryCode, AThousandKeysRenderAndReadBack) {
  for (int i = 0; i < 1000; ++i) {
    const SecretKey key = SecretKey::random();
    const std::string code = recovery::render_code(key, "d");
    // The header with its line break is 7 characters, and each of the 7 group lines is 15 plus a
    // line break: 7 + 7 * 16 = 119.
    ASSERT_EQ(code.size(), 119u);
    ASSERT_TRUE(code.starts_with("QSRC01\n"));
    auto back = recovery::parse_code(code);
    ASSERT_TRUE(back.has_value()) << code;
    ASSERT_TRUE(*back == key);
  }
}

TEST(RecoveryCode, TheRenderedLayout) {
  const std::string code = recovery::render_code(SecretKey::random(), "d");
  const auto lines = split_lines(code);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "QSRC01");
  // After the three characters of the label, the blanks at 7 and 12 split the ten code characters
  // into groups of 4, 4 and 2.
  for (std::size_t n = 1; n <= 7; ++n) {
    const std::string& l = lines[n];
    ASSERT_EQ(l.size(), 15u);
    EXPECT_EQ(l.substr(0, 3), std::to_string(n) + ": ");
    EXPECT_EQ(l[7], ' ');
    EXPECT_EQ(l[12], ' ');
  }
}

// Each row damages or restyles one good code and names the exact answer. The key is random, so the
// edits must work for whatever characters it happens to render to.
TEST(RecoveryCode, ReadingTable) {
  const SecretKey key = SecretKey::random();
  const std::string code = recovery::render_code(key, "d");
  const auto lines = split_lines(code);
  const auto other_lines = split_lines(recovery::render_code(SecretKey::random(), "d"));
  // Replaces one line of a copy. Index 0 is the header and index n is the line labelled n, the
  // number the error messages use.
  const auto with = [&](std::size_t i, std::string line) {
    auto l = lines;
    l[i] = std::move(line);
    return join_lines(l);
  };
  const auto without_label = [](const std::string& l) { return l.substr(3); };
  // A code character other than the given one, from the alphabet.
  const auto changed = [](std::string l, std::size_t at) {
    // Always a real change, whatever character stood there: 'A' becomes 'B' and anything else
    // becomes 'A'. Both are in the alphabet, so the line fails its check and not the character
    // reading.
    l[at] = l[at] == 'A' ? 'B' : 'A';
    return l;
  };
  std::string lower = code;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string dashed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (i > 0) {
      // The dash must be set before the insert, which moves everything from index 5 on by one. "1:
      // ABCD EFGH JK" becomes "1: AB_CD-EFGH JK". The header is left alone, since an underscore in
      // it is refused.
      l[7] = '-';
      l.insert(5, "_");
    }
    dashed += "  " + l + " \t\n\n";
  }
  std::vector<std::string> unlabelled = lines;
  for (std::size_t i = 1; i < 8; ++i) unlabelled[i] = without_label(lines[i]);
  auto swapped = lines;
  std::swap(swapped[2], swapped[5]);
  auto mixed = lines;
  for (std::size_t i = 4; i < 8; ++i) mixed[i] = other_lines[i];
  auto six = lines;
  // Leaves six group lines, which the message counts together with the header: 7 found where 8 are
  // expected. The variant with one line too many counts 9 in the same way.
  six.pop_back();
  auto eight = lines;
  eight.push_back(lines[7]);

  const std::string failed = "check these lines: ";
  const std::vector<std::pair<std::string, std::string>> table = {
      {"as rendered", "ok"},
      {lower, "ok"},
      {dashed, "ok"},
      {join_lines(lines, "\r\n"), "ok"},
      {"\n\n" + join_lines(lines, "\n \n"), "ok"},
      {code.substr(0, code.size() - 1), "ok"},
      {with(0, "qsrc-01"), "ok"},
      {with(0, "QSRCO1"), "ok"},
      {with(0, "Q S R C 0 1"), "ok"},
      {with(0, "QSRC1"), "this does not look like a recovery code"},
      {with(0, "QSRC001"), "this does not look like a recovery code"},
      {with(0, "QSRC_01"), "this does not look like a recovery code"},
      {with(0, "QSRD01"), "this does not look like a recovery code"},
      {with(0, "QSRC02"), "this code is version 2; this build reads version 1"},
      {with(0, "qsrc-99"), "this code is version 99; this build reads version 1"},
      {"", "this does not look like a recovery code"},
      {" \n\r\n\t\n", "this does not look like a recovery code"},
      {join_lines(six), "expected 8 lines, found 7"},
      {join_lines(eight), "expected 8 lines, found 9"},
      {join_lines(unlabelled), "ok"},
      {with(1, "7: " + without_label(lines[1])), "ok"},
      {with(1, "o1: " + without_label(lines[1])), "ok"},
      {with(1, ":" + without_label(lines[1])), failed + "1"},
      {with(3, changed(lines[3], 4)), failed + "3"},
      {join_lines([&] {
         auto l = lines;
         l[3] = changed(l[3], 9);
         l[6] = l[6].substr(0, 14);
         return l;
       }()),
       failed + "3, 6"},
      {join_lines([&] {
         auto l = lines;
         // U is outside the alphabet, so this tests an unreadable character at the first and at
         // the last code position of a line.
         l[3][3] = 'U';
         l[6][14] = 'U';
         return l;
       }()),
       failed + "3, 6"},
      {join_lines([&] {
         auto l = lines;
         // An eleventh character makes the line too long, which counts as a failed line and not as
         // a wrong number of lines.
         l[7] += "0";
         return l;
       }()),
       failed + "7"},
      {join_lines(swapped), failed + "2, 5"},
      // Typed back on one line, with or without its header, or with the groups on one line under it:
      // a code is read line by line, so it is refused, by the cause the page explains.
      {join_lines(lines, " "), "this does not look like a recovery code"},
      {join_lines({lines.begin() + 1, lines.end()}, " "), "this does not look like a recovery code"},
      {lines[0] + "\n" + join_lines({lines.begin() + 1, lines.end()}, " "), "expected 8 lines, found 2"},
      {join_lines(mixed),
       "every line reads correctly on its own, but not together — check for two lines swapped"},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& [text, expected] = table[i];
    SCOPED_TRACE(i);
    // The text of row 0 is only a label; the rendered code itself takes its place.
    EXPECT_EQ(read_message(i == 0 ? code : text, key), expected) << text;
  }
}

TEST(RecoveryCode, ConfirmingATranscription) {
  const SecretKey key = SecretKey::random();
  const SecretKey other = SecretKey::random();
  const std::string code = recovery::render_code(key, "d");
  EXPECT_TRUE(recovery::code_matches_key(key, code).has_value());
  // This code reads perfectly but belongs to another key. The answer is the same error as for
  // lines that do not fit together.
  auto r = recovery::code_matches_key(key, recovery::render_code(other, "d"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RecoveryCodeError{RecoveryCodeError::LinesDoNotAgree{}});
  // Reading errors come through unchanged. The pair holds the version found, then the one
  // supported.
  EXPECT_EQ(recovery::code_matches_key(key, "QSRC02\n").error(),
            (RecoveryCodeError{RecoveryCodeError::UnsupportedVersion{2, 1}}));
  // The pair holds the lines expected, then those found: a lone header counts as 1.
  EXPECT_EQ(recovery::code_matches_key(key, "QSRC01\n").error(),
            (RecoveryCodeError{RecoveryCodeError::WrongLineCount{8, 1}}));
}

TEST(RecoveryCode, Events) {
  // Must come before render_code, which emits the exported event by itself.
  audit::CapturingSubscriber cap;
  (void)recovery::render_code(SecretKey::random(), "dest-1");
  recovery::emit_code_checked("dest-1", "does_not_match");
  recovery::emit_code_rejected("dest-1", RecoveryCodeError{RecoveryCodeError::UnsupportedVersion{2, 1}});
  recovery::emit_code_rejected("dest-1", RecoveryCodeError{RecoveryCodeError::LinesFailedCheck{{3}}});
  std::vector<std::string> seen;
  // The prefix takes in both the ordinary stream and the one ending in "_failed", keeping their
  // common order, and drops events of other targets.
  for (const auto& e : cap.events())
    if (e.target.starts_with("quillstow.bundle_lifecycle"))
      seen.push_back(e.target + " " + *e.field("op") + " " + *e.field("fields"));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "quillstow.bundle_lifecycle backup_recovery_code_exported destination_id=dest-1",
                      "quillstow.bundle_lifecycle backup_recovery_code_checked destination_id=dest-1 "
                      "outcome=does_not_match unlocked=false",
                      "quillstow.bundle_lifecycle_failed backup_recovery_code_rejected destination_id=dest-1 "
                      "reason=unknown_version",
                      "quillstow.bundle_lifecycle_failed backup_recovery_code_rejected destination_id=dest-1 "
                      "reason=transcription",
                  }));
}

}  // namespace
}  // namespace quillstow
