/*
 * Reads the two kinds of pairing code a user may type or paste, and writes the long kind. The
 * short form carries eight five-bit values of secret and two check characters. The long form packs
 * an address, a 32-byte fingerprint and a secret behind length bytes, closed by a CRC-24 and zero
 * filler. Both parsers normalise the text, check prefix and version, decode the characters, and
 * give out fields only after the checksum has matched. Refusals travel as DestinationUnavailable
 * errors with a message for the user.
 */
#include "backup/transport/host_pairing_code.hpp"

#include <algorithm>
#include <cassert>

#include "backup/recovery/code_alphabet.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {

FileServiceError unavailable_error(std::string_view message) {
  return fse::DestinationUnavailable{std::string(message)};
}

}  // namespace quillstow

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters pass
// through unaltered.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

// `text` without White_Space characters and "-"; ill-formed bytes are kept for the alphabet to
// refuse.
std::string without_blanks_and_dashes(std::string_view text) {
  using namespace quillstow;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Works on whole code points, so white space outside ASCII is dropped too. Of the dashes only
    // "-" goes; typographic ones stay in the text. An undecodable byte is copied singly, which
    // keeps the loop advancing.
    if (const auto d = utf8::decode(text, i)) {
      if (!is_white_space(d->cp) && d->cp != U'-') out.append(text.substr(i, d->len));
      i += d->len;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Picks the eight bits that start at `shift`: from 0xABCDEF, shifts 16, 8 and 0 give 0xAB, 0xCD
// and 0xEF.
std::uint8_t upper_bits(std::uint32_t v, int shift) { return static_cast<std::uint8_t>((v >> shift) & 0xFF); }

}  // namespace

namespace quillstow::backup::host_pairing_short {
namespace {

std::array<std::uint8_t, 8> data_values(const ShortSecret& secret) {
  std::string chars;
  recovery::encode_base32(secret, chars);
  std::array<std::uint8_t, 8> values{};
  // Dereferenced without a test, relying on decode_char to know each character that encode_base32
  // writes.
  for (std::size_t i = 0; i < 8; ++i) values[i] = *recovery::decode_char(chars[i]);
  return values;
}

}  // namespace

std::array<char, 2> check_characters(const ShortSecret& secret) {
  const auto d = data_values(secret);
  unsigned first = 0, second = 0;
  // The first sum has the odd weights 1, 3, up to 15, so changing one value alters it modulo 32.
  // The second has 8 down to 1, so swapping two unequal neighbours shifts it by their difference.
  // A lone value 3 at index 2 gives 3 * 5 = 15 and 3 * 6 = 18.
  for (unsigned i = 0; i < 8; ++i) {
    first += d[i] * (2 * i + 1);
    second += d[i] * (8 - i);
  }
  return {recovery::kAlphabet[first % 32], recovery::kAlphabet[second % 32]};
}

std::expected<ShortSecret, FileServiceError> parse_short_code(std::string_view text) {
  const std::string code = upper_ascii(trim_white_space(text));
  const std::string_view s = code;
  // Two foreign prefixes are let through here so that the checks below can tell the user which
  // kind of code was entered.
  if (s.size() < 4 || !(s.starts_with("QSPS") || s.starts_with("QSRC") || s.starts_with("QSPR")))
    return std::unexpected(
        unavailable_error("a pairing code starts with QSPS. Check it was copied from the start."));
  if (s.starts_with("QSRC"))
    return std::unexpected(
        unavailable_error("that is a recovery code, not a pairing code. A pairing code starts with QSPS."));
  if (s.starts_with("QSPR"))
    return std::unexpected(unavailable_error(
        "that is a long pairing code, not a short one. Show the short code on the other computer with "
        "`quillstow-host --print-pairing`."));
  // The size test comes first and keeps s[4] within the text.
  if (s.size() == 4 || s[4] < '0' || s[4] > '9')
    return std::unexpected(unavailable_error("this pairing code carries no format version"));
  if (s[4] != '1')
    return std::unexpected(
        unavailable_error("this pairing code was made by a newer version of QuillStow than this one. Update, "
                          "or generate the code "
                          "again on this version."));
  // Blanks and dashes are dropped only after the version digit; the prefix itself has to be
  // unbroken, unlike in a long code.
  const std::string body = without_blanks_and_dashes(s.substr(5));
  if (body.size() != 10)
    return std::unexpected(
        unavailable_error("this pairing code is the wrong length. It should be ten characters after the "
                          "dash, in two groups of five."));
  std::array<std::uint8_t, 10> values{};
  for (std::size_t i = 0; i < 10; ++i) {
    const auto v = recovery::decode_char(body[i]);
    if (!v)
      return std::unexpected(
          unavailable_error("this pairing code contains a character that is not part of the code alphabet. "
                            "Note that U is never used."));
    values[i] = *v;
  }
  ShortSecret secret{};
  // Eight values of five bits fill the 40 bits of the secret; the last two values are the check
  // characters and stay out of it.
  recovery::unpack_5bit(std::span<const std::uint8_t>(values.data(), 8), secret);
  const auto check = check_characters(secret);
  // The typed characters are compared by value, through the alphabet, so any spelling that
  // decode_char maps to the same value counts as equal.
  if (check[0] != recovery::kAlphabet[values[8]] || check[1] != recovery::kAlphabet[values[9]])
    return std::unexpected(
        unavailable_error("this pairing code is damaged — a character is wrong. Check it against the other "
                          "computer's screen rather "
                          "than retyping from memory."));
  return secret;
}

}  // namespace quillstow::backup::host_pairing_short

namespace quillstow::backup::host_pairing {

std::expected<LongPairingCode, FileServiceError> parse_long_code(std::string_view text) {
  // Grouping is removed from the whole text, prefix included, so line breaks or spaces picked up
  // in copying do no harm.
  const std::string code = upper_ascii(without_blanks_and_dashes(text));
  const std::string_view s = code;
  if (!(s.size() > 3 && s.starts_with("QSPR")))
    return std::unexpected(unavailable_error(s.starts_with("QSRC")
                                                 ? "that is a recovery code, not a pairing code"
                                                 : "that is not a pairing code"));
  if (s.size() < 6) return std::unexpected(unavailable_error("the pairing code is truncated"));
  const auto v0 = recovery::decode_char(s[4]);
  const auto v1 = recovery::decode_char(s[5]);
  if (!v0 || !v1) return std::unexpected(unavailable_error("the pairing code's version is unreadable"));
  // The two decoded values are read as decimal digits: 0 and 1 make 1, which is accepted, while 0
  // and 2 make 2, which is refused.
  if (*v0 * 10 + *v1 > 1)
    return std::unexpected(unavailable_error("this pairing code was made by a newer version of QuillStow"));
  std::vector<std::uint8_t> values;
  values.reserve(s.size() - 6);
  for (const char c : s.substr(6)) {
    const auto v = recovery::decode_char(c);
    if (!v) return std::unexpected(unavailable_error("the pairing code is damaged"));
    values.push_back(*v);
  }
  // Eight characters hold exactly five bytes and the writer pads to that unit, so any other count
  // means characters were lost or added.
  if (values.empty() || values.size() % 8 != 0)
    return std::unexpected(unavailable_error("the pairing code is truncated"));
  std::vector<std::uint8_t> bytes(values.size() / 8 * 5);
  recovery::unpack_5bit(values, bytes);
  const std::size_t n = bytes.size();
  if (n < 4) return std::unexpected(unavailable_error("the pairing code is damaged"));

  // The scan starts with the longest candidate. Since zero filler bytes continue a valid
  // checksum's register, a code with filler is found at k = 0 with the first checksum bytes
  // taken into the payload; they sit after the secret and are ignored there.
  std::size_t payload_size = 0;
  // For 75 bytes the lengths tried are 72, 71, 70, 69 and 68. The bound on n keeps at least one
  // payload byte, so payload[0] can be read once a match is found.
  for (std::size_t k = 0; k <= 4 && n >= 4 + k; ++k) {
    const std::size_t len = n - 3 - k;
    const std::uint32_t crc = recovery::crc24(std::span<const std::uint8_t>(bytes.data(), len));
    const std::uint32_t stored =
        (std::uint32_t{bytes[len]} << 16) | (std::uint32_t{bytes[len + 1]} << 8) | bytes[len + 2];
    if (crc == stored) {
      payload_size = len;
      break;
    }
  }
  if (payload_size == 0) return std::unexpected(unavailable_error("the pairing code is damaged"));
  const std::span<const std::uint8_t> payload(bytes.data(), payload_size);

  const std::size_t address_len = payload[0];
  if (address_len == 0 || address_len > 128)
    return std::unexpected(unavailable_error("the pairing code's address is unusable"));
  // One length byte and the address must both fit. This also keeps `at` from passing the end, so
  // the unsigned subtraction below cannot wrap.
  if (payload.size() <= address_len)
    return std::unexpected(unavailable_error("the pairing code is truncated"));
  LongPairingCode out;
  out.address.assign(reinterpret_cast<const char*>(payload.data() + 1), address_len);
  if (!utf8::is_valid(out.address))
    return std::unexpected(unavailable_error("the pairing code's address is not text"));
  std::size_t at = 1 + address_len;
  if (payload.size() - at < 32) return std::unexpected(unavailable_error("the pairing code is truncated"));
  std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), 32, out.fingerprint.bytes.begin());
  at += 32;
  // The secret's length byte has to exist before it is read.
  if (at >= payload.size()) return std::unexpected(unavailable_error("the pairing code is truncated"));
  const std::size_t secret_len = payload[at++];
  // Bytes beyond the secret are tolerated, because the payload found above may include part of the
  // checksum.
  if (payload.size() - at < secret_len)
    return std::unexpected(unavailable_error("the pairing code is truncated"));
  if (secret_len < 16) return std::unexpected(unavailable_error("the pairing code's secret is unusable"));
  out.shared_secret.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                           payload.begin() + static_cast<std::ptrdiff_t>(at + secret_len));
  return out;
}

std::string render_long_code(const LongPairingCode& code) {
  // Each length is stored in one byte. parse_long_code is narrower still: it takes addresses of 1
  // to 128 bytes and secrets of at least 16.
  assert(code.address.size() <= 255 && code.shared_secret.size() <= 255);
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(code.address.size()));
  bytes.insert(bytes.end(), code.address.begin(), code.address.end());
  bytes.insert(bytes.end(), code.fingerprint.bytes.begin(), code.fingerprint.bytes.end());
  bytes.push_back(static_cast<std::uint8_t>(code.shared_secret.size()));
  bytes.insert(bytes.end(), code.shared_secret.begin(), code.shared_secret.end());
  const std::uint32_t crc = recovery::crc24(bytes);
  // Highest byte first, the order in which parse_long_code puts the stored checksum together. Zero
  // bytes then fill up to a multiple of five: 68 payload bytes and 3 of checksum make 71, and four
  // zeros bring that to 75, or 120 characters.
  for (const int shift : {16, 8, 0}) bytes.push_back(upper_bits(crc, shift));
  while (bytes.size() % 5 != 0) bytes.push_back(0);
  std::string chars;
  recovery::encode_base32(bytes, chars);
  std::string out = "QSPR01";
  // The character count is a multiple of eight, so the last group is full as well. The dashes are
  // for reading and are dropped again when parsing.
  for (std::size_t i = 0; i < chars.size(); i += 8) out += "-" + chars.substr(i, 8);
  return out;
}

}  // namespace quillstow::backup::host_pairing
