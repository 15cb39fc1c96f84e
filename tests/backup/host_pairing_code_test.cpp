// Pairing codes: the short code's reading table and its check characters, which must catch
// every single changed data character and every swap of two different neighbours; the long
// code through render and parse for every filler count, in the forms a user may paste, and its
// reading table.
#include "backup/transport/host_pairing_code.hpp"

#include <gtest/gtest.h>

#include <set>

#include "backup/recovery/code_alphabet.hpp"
#include "base/random.hpp"
#include "file_errors/backup_errors.hpp"
#include "unavailable_reason.hpp"

namespace quillstow {
namespace {

namespace pairing_short = backup::host_pairing_short;
using backup::host_pairing::parse_long_code;
using backup::host_pairing::render_long_code;

constexpr std::string_view kDamaged =
    "this pairing code is damaged — a character is wrong. Check it against the other computer's screen "
    "rather "
    "than retyping from memory.";

using test::unavailable_reason;

// The ten body characters of `secret`, data then checks.
std::string short_body(const pairing_short::ShortSecret& secret) {
  // Five secret bytes are 40 bits, which base32 packs into eight characters with nothing left
  // over; the two check characters bring the body to ten.
  std::string body;
  recovery::encode_base32(secret, body);
  const auto check = pairing_short::check_characters(secret);
  return body + check[0] + check[1];
}

// Folds both outcomes into one string, so a table can hold accepted and refused codes side by
// side.
std::string short_read(std::string_view text) {
  const auto r = pairing_short::parse_short_code(text);
  return r ? "ok" : unavailable_reason(r.error());
}

TEST(ShortPairingCode, FormsAUserMayTypeReadTheSameSecret) {
  const pairing_short::ShortSecret secret{0x12, 0x34, 0xAB, 0xCD, 0xEF};
  const std::string body = short_body(secret);
  const std::string lower = [&] {
    std::string s = body;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  // The separators vary between a dash, a space and none at all. The last form is wrapped in a
  // no-break space and an em space, which take several bytes in UTF-8 and so need more than an
  // ASCII trim.
  for (const std::string& text :
       {"QSPS1-" + body.substr(0, 5) + "-" + body.substr(5), "QSPS1" + body,
        "qsps1-" + lower.substr(0, 5) + " " + lower.substr(5),
        "  \tQSPS1-" + body.substr(0, 5) + " " + body.substr(5) + "\n ", "\u00A0QSPS1-" + body + "\u2003"}) {
    const auto r = pairing_short::parse_short_code(text);
    ASSERT_TRUE(r) << text << ": " << unavailable_reason(r.error());
    EXPECT_EQ(*r, secret) << text;
  }
}

// The rows go through prefix, kind of code, version, length, alphabet and check characters. The U
// and 0xC3 rows replace the first body character instead of adding one, which keeps the length at
// ten so that the length message cannot answer instead.
TEST(ShortPairingCode, ReadingTable) {
  const std::string body = short_body({1, 2, 3, 4, 5});
  const struct {
    std::string text;
    std::string_view reason;
  } cases[] = {
      {"", "a pairing code starts with QSPS. Check it was copied from the start."},
      {"QSP", "a pairing code starts with QSPS. Check it was copied from the start."},
      {"XSPS1-" + body, "a pairing code starts with QSPS. Check it was copied from the start."},
      {"QSRC01ABCDEFGH", "that is a recovery code, not a pairing code. A pairing code starts with QSPS."},
      {"qspr01-ABCDEFGH",
       "that is a long pairing code, not a short one. Show the short code on the other computer with "
       "`quillstow-host --print-pairing`."},
      {"QSPS", "this pairing code carries no format version"},
      {"QSPS-1" + body, "this pairing code carries no format version"},
      {"QSPS 1" + body, "this pairing code carries no format version"},
      {"QSPSX" + body, "this pairing code carries no format version"},
      {"QSPS0-" + body,
       "this pairing code was made by a newer version of QuillStow than this one. Update, or generate the "
       "code again "
       "on this version."},
      {"QSPS2-" + body,
       "this pairing code was made by a newer version of QuillStow than this one. Update, or generate the "
       "code again "
       "on this version."},
      {"QSPS1-" + body.substr(0, 9),
       "this pairing code is the wrong length. It should be ten characters after the dash, in two groups of "
       "five."},
      {"QSPS1-" + body + "0",
       "this pairing code is the wrong length. It should be ten characters after the dash, in two groups of "
       "five."},
      {"QSPS1-U" + body.substr(1),
       "this pairing code contains a character that is not part of the code alphabet. Note that U is never "
       "used."},
      {"QSPS1-\xC3" + body.substr(1),
       "this pairing code contains a character that is not part of the code alphabet. Note that U is never "
       "used."},
      {"QSPS1-" + body.substr(0, 9) + (body[9] == '0' ? "1" : "0"), kDamaged},
      {"QSPS1-" + body, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_read(c.text), c.reason) << c.text;
}

// Only the eight data positions are altered; the check characters at 8 and 9 stay as computed.
// With 32 characters in the alphabet, a round tries 8 * 31 = 248 changes and up to seven swaps.
TEST(ShortPairingCode, EveryChangedCharacterAndEveryNeighbourSwapIsCaught) {
  for (int round = 0; round < 200; ++round) {
    pairing_short::ShortSecret secret{};
    random_fill(secret.data(), secret.size());
    const std::string body = short_body(secret);
    // The unchanged code has to read first; otherwise a reader that calls every code damaged would
    // pass the checks below.
    ASSERT_EQ(short_read("QSPS1-" + body), "ok");
    for (std::size_t i = 0; i < 8; ++i) {
      for (const char c : recovery::kAlphabet) {
        if (c == body[i]) continue;
        std::string changed = body;
        changed[i] = c;
        ASSERT_EQ(short_read("QSPS1-" + changed), kDamaged) << body << " at " << i << " to " << c;
      }
      // Equal neighbours are skipped since swapping them leaves a valid code. The last pair is 6
      // and 7, because index 8 already holds a check character.
      if (i + 1 < 8 && body[i] != body[i + 1]) {
        std::string swapped = body;
        std::swap(swapped[i], swapped[i + 1]);
        ASSERT_EQ(short_read("QSPS1-" + swapped), kDamaged) << body << " swapped at " << i;
      }
    }
  }
}

LongPairingCode sample_code(std::size_t address_len, std::size_t secret_len) {
  LongPairingCode code;
  code.address = std::string(address_len, 'a');
  if (address_len >= 14) code.address.replace(0, 14, "192.168.10.20:");
  random_fill(code.fingerprint.bytes.data(), 32);
  code.shared_secret.resize(secret_len);
  random_fill(code.shared_secret.data(), secret_len);
  return code;
}

std::string long_read(std::string_view text) {
  const auto r = parse_long_code(text);
  return r ? "ok" : unavailable_reason(r.error());
}

// The body characters of a rendered code (after "QSPR01"), without dashes.
std::string body_of(const std::string& rendered) {
  std::string out;
  for (const char c : rendered.substr(6))
    if (c != '-') out += c;
  return out;
}

// Five consecutive secret lengths take the payload size through all remainders of five, so each
// address length meets each filler count. An address of 128 and a secret of 16 lie just inside the
// limits that the reading table tests from outside.
TEST(LongPairingCode, RenderThenParseForEveryFillerCountAndPastedForm) {
  std::set<std::size_t> fillers;
  for (std::size_t address_len = 1; address_len <= 128; ++address_len) {
    for (std::size_t secret_len = 16; secret_len <= 20; ++secret_len) {
      const LongPairingCode code = sample_code(address_len, secret_len);
      const std::string text = render_long_code(code);
      ASSERT_TRUE(text.starts_with("QSPR01-"));
      // The sum is the address length byte, address, fingerprint, secret length byte, secret and
      // checksum, filled up to a multiple of five. An address of 1 with a secret of 16 gives 54
      // and one filler; a secret of 17 gives 55, where the outer modulo turns 5 into 0.
      fillers.insert((5 - (1 + address_len + 32 + 1 + secret_len + 3) % 5) % 5);
      const std::string body = body_of(text);
      ASSERT_EQ(body.size() % 8, 0u);
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string moved = "QS-PR0-1";  // dashes in other places, lines of 13
      std::string lines = "QSPR01\r\n";
      // Dashes follow the 3rd, 8th and 13th characters and so on, and line breaks each 13th, so
      // the breaks also fall in the middle of the eight-character groups that base32 decodes.
      for (std::size_t i = 0; i < body.size(); ++i) {
        moved += body[i];
        if (i % 5 == 2) moved += '-';
        lines += body[i];
        if (i % 13 == 12) lines += "\n  ";
      }
      for (const std::string& form : {text, "QSPR01" + body, lower, moved, lines + "\n"}) {
        const auto r = parse_long_code(form);
        ASSERT_TRUE(r) << form << ": " << unavailable_reason(r.error());
        EXPECT_EQ(*r, code) << form;
      }
    }
  }
  // Guards the loop ranges: narrowed until a filler count was no longer reached, they would fail
  // here although each round trip still passed.
  EXPECT_EQ(fillers, (std::set<std::size_t>{0, 1, 2, 3, 4}));
}

// A code around hand-made payload bytes, with a correct checksum.
std::string code_of_payload(std::vector<std::uint8_t> bytes, std::string_view version = "01") {
  // Taken before its own bytes and the zero filler are appended, so it covers the payload alone.
  // The payload's shape is not looked at, which lets malformed ones get past the checksum.
  const std::uint32_t crc = recovery::crc24(bytes);
  for (const int shift : {16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(crc >> shift));
  while (bytes.size() % 5 != 0) bytes.push_back(0);
  std::string chars;
  recovery::encode_base32(bytes, chars);
  return "QSPR" + std::string(version) + chars;
}

TEST(LongPairingCode, ReadingTable) {
  // The payload is 1 + 18 + 32 + 1 + 32 = 84 bytes, 90 with checksum and filler, so the body has
  // 144 characters. Cutting eight leaves whole groups and reads as damaged; cutting one or seven
  // breaks a group and reads as truncated.
  const LongPairingCode code = sample_code(14 + 4, 32);  // "192.168.10.20:aaaa"
  const std::string text = render_long_code(code);
  const std::string body = body_of(text);
  std::string changed = body;
  changed[body.size() / 2] = changed[body.size() / 2] == 'Z' ? 'Y' : 'Z';

  // Rendering takes these fields as they are and adds a matching checksum, so the parser's checks
  // of the fields themselves have to refuse them.
  LongPairingCode short_secret = code;
  short_secret.shared_secret.resize(15);
  LongPairingCode wide_address = code;
  wide_address.address = std::string(129, '1');
  LongPairingCode not_text = code;
  not_text.address = "10.0.0.1:\xFF\xFE";
  std::vector<std::uint8_t> cut_address{20, '1', '2'};  // payload ends inside the address
  std::vector<std::uint8_t> cut_pin{2, '1', '2', 0xAA};
  std::vector<std::uint8_t> no_secret_len{2, '1', '2'};
  // Length byte and address take three bytes and the fingerprint 32, so the payload stops right
  // before the secret's length byte.
  no_secret_len.resize(3 + 32, 0x55);
  std::vector<std::uint8_t> cut_secret = no_secret_len;
  cut_secret.push_back(20);  // the leading checksum bytes the reader takes into the payload do not make up 5
  // Fifteen of the twenty declared bytes make a payload of 51. Three of checksum and one of filler
  // bring it to 55, and even those four fall short of the five missing.
  cut_secret.resize(cut_secret.size() + 15, 1);
  std::vector<std::uint8_t> zero_address{0, '1', '2'};

  const struct {
    std::string text;
    std::string_view reason;
  } cases[] = {
      {"", "that is not a pairing code"},
      {"QSPS1-ABCDE-FGHJK", "that is not a pairing code"},
      {"QSRC01ABCDEFGH", "that is a recovery code, not a pairing code"},
      {"QSPR", "the pairing code is truncated"},
      {"QSPR0", "the pairing code is truncated"},
      {"QSPR0U" + body, "the pairing code's version is unreadable"},
      {"QSPR02" + body, "this pairing code was made by a newer version of QuillStow"},
      {"QSPR10" + body, "this pairing code was made by a newer version of QuillStow"},
      {"QSPR00" + body, "ok"},
      {"QSPROO" + body, "ok"},
      {"QSPR01", "the pairing code is truncated"},
      {"QSPR01" + body.substr(0, body.size() - 8), "the pairing code is damaged"},
      {"QSPR01" + body.substr(0, body.size() - 1), "the pairing code is truncated"},
      {"QSPR01" + body.substr(0, body.size() - 7), "the pairing code is truncated"},
      {"QSPR01" + changed, "the pairing code is damaged"},
      {"QSPR01" + body.substr(0, 8) + "U" + body.substr(9), "the pairing code is damaged"},
      {"QSPR0100000000", "the pairing code is damaged"},
      {render_long_code(short_secret), "the pairing code's secret is unusable"},
      {render_long_code(wide_address), "the pairing code's address is unusable"},
      {code_of_payload(zero_address), "the pairing code's address is unusable"},
      {render_long_code(not_text), "the pairing code's address is not text"},
      {code_of_payload(cut_address), "the pairing code is truncated"},
      {code_of_payload(cut_pin), "the pairing code is truncated"},
      {code_of_payload(no_secret_len), "the pairing code is truncated"},
      {code_of_payload(cut_secret), "the pairing code is truncated"},
  };
  for (const auto& c : cases) EXPECT_EQ(long_read(c.text), c.reason) << c.text;
}

TEST(LongPairingCode, BytesAfterTheSecretAreIgnored) {
  const LongPairingCode code = sample_code(16, 16);
  // Lays the fields out by hand in the order the format has them. The three sevens are covered by
  // the checksum, so they count as extra payload and not as damage, and the result has to equal a
  // code without them.
  std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(code.address.size())};
  payload.insert(payload.end(), code.address.begin(), code.address.end());
  payload.insert(payload.end(), code.fingerprint.bytes.begin(), code.fingerprint.bytes.end());
  payload.push_back(16);
  payload.insert(payload.end(), code.shared_secret.begin(), code.shared_secret.end());
  payload.insert(payload.end(), {7, 7, 7});
  const auto r = parse_long_code(code_of_payload(payload));
  ASSERT_TRUE(r) << unavailable_reason(r.error());
  EXPECT_EQ(*r, code);
}

// The tables above compare through unavailable_reason, so it has to give back the text put into
// the error unchanged.
TEST(LongPairingCode, UnavailableErrorCarriesTheMessage) {
  EXPECT_EQ(unavailable_reason(unavailable_error("host_refused_signature")), "host_refused_signature");
}

}  // namespace
}  // namespace quillstow
