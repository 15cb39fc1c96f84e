/*
 * Turns a pin's text into 32 bytes and back. Parsing first drops the separators, then leaves the
 * digit check to the shared hex decoder and checks the length itself. Text from
 * `format_fingerprint` parses back to the same pin, because its hyphens are dropped again.
 */
#include "backup/format/fingerprint.hpp"

#include "backup/format/hex_text.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {

std::string Fingerprint::debug() const {
  return "Fingerprint(" + backup::host_pairing::format_fingerprint(*this) + ")";
}

}  // namespace quillstow

namespace quillstow::backup::host_pairing {

std::expected<Fingerprint, FileServiceError> parse_fingerprint(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Going by code point skips white space of several bytes whole; other characters are kept for
    // the decoder to refuse.
    if (const auto d = utf8::decode(text, i)) {
      if (!is_white_space(d->cp) && d->cp != U'-') digits.append(text.substr(i, d->len));
      i += d->len;
    } else {
      digits += text[i++];  // kept, so that the decoder refuses it
    }
  }
  auto bytes = hex_text::decode(digits);
  if (!bytes) return std::unexpected(fse::DestinationUnavailable{"the fingerprint is not hexadecimal"});
  // The copy below relies on this: `pin.bytes` has room for exactly 32.
  if (bytes->size() != 32)
    return std::unexpected(fse::DestinationUnavailable{"a fingerprint must be 32 bytes"});
  Fingerprint pin;
  std::copy(bytes->begin(), bytes->end(), pin.bytes.begin());
  return pin;
}

std::string format_fingerprint(const Fingerprint& pin) {
  const std::string hex = to_hex(pin.bytes.data(), pin.bytes.size());
  std::string out;
  // 64 digits and 15 hyphens.
  out.reserve(79);
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    if (i > 0) out += '-';
    out.append(hex, i, 4);
  }
  return out;
}

}  // namespace quillstow::backup::host_pairing
