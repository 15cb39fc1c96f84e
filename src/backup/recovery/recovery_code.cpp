/*
 * Writes a data key as a printable recovery code and reads a typed copy back. The key and its
 * CRC-24 form one payload, spread over seven lines that each carry two check characters of their
 * own. parse_code goes through header, version, line count, line checks and the whole-key CRC in
 * that order, so the first stage that fails names the error. code_matches_key builds on
 * parse_code, and the emit functions report outcomes to the audit log without the code.
 */
#include "backup/recovery/recovery_code.hpp"

#include <algorithm>
#include <array>

#include "audit/audit_emit.hpp"
#include "backup/recovery/code_alphabet.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow {

std::string RecoveryCodeError::message() const {
  // One overload per alternative: std::visit does not compile if an error kind has none.
  struct Render {
    std::string operator()(const NotARecoveryCode&) const { return std::string(recovery::not_a_code_text); }
    std::string operator()(const UnsupportedVersion& e) const {
      return std::string(recovery::version_lead) + std::to_string(e.found) + "; this build reads version " +
             std::to_string(e.supported);
    }
    std::string operator()(const WrongLineCount& e) const {
      return std::string(recovery::line_count_lead) + std::to_string(e.expected) +
             std::string(recovery::line_count_found) + std::to_string(e.found);
    }
    std::string operator()(const LinesFailedCheck& e) const {
      std::string out(recovery::lines_failed_lead);
      for (std::size_t i = 0; i < e.lines.size(); ++i) out += (i ? ", " : "") + std::to_string(e.lines[i]);
      return out;
    }
    std::string operator()(const LinesDoNotAgree&) const {
      return std::string(recovery::lines_disagree_text);
    }
  };
  return std::visit(Render{}, value);
}

}  // namespace quillstow

namespace quillstow::recovery {
namespace {

constexpr std::string_view kPrefix = "QSRC";
constexpr std::size_t kCodeLines = 7;
constexpr std::size_t kPayloadBytes = 35;  // key and CRC-24
// 35 bytes are 280 bits, or 56 characters of five bits: seven lines of eight. These constants must
// change together.
constexpr std::size_t kCodeChars = 56;

using Payload = std::array<std::uint8_t, kPayloadBytes>;

// One code point at a time; an ill-formed byte run counts as one character outside the
// alphabet.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (auto d = utf8::decode(s, pos)) {
      f(d->cp);
      pos += d->len;
    } else {
      f(char32_t{0xFFFD});
      pos += std::max<std::size_t>(1, utf8::ill_formed_length(s, pos));
    }
  }
}

// Lets a header typed as "qsrc-ol" still read as "QSRC01": separators go, lower case folds to
// upper, and the look-alikes I, L and O become digits.
std::string normalise_header(std::string_view line) {
  std::string out;
  for_each_char(line, [&](char32_t c) {
    if (is_white_space(c) || c == U'-') return;
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c == U'I' || c == U'L') c = U'1';
    if (c == U'O') c = U'0';
    utf8::append(out, c);
  });
  return out;
}

// Accepts the look-alikes of 1 and 0 too, so a label typed as "l:" still counts. Its number is not
// compared with the position; the line's check settles that.
bool is_label(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != 'I' && c != 'i' && c != 'L' && c != 'l' && c != 'O' && c != 'o')
      return false;
  return true;
}

// The line's eight code values when it passes its check at `position`.
std::optional<std::array<std::uint8_t, 8>> read_code_line(std::string_view line, std::uint8_t position) {
  std::string_view content = line;
  if (const auto colon = line.find(':');
      colon != std::string_view::npos && is_label(trim_white_space(line.substr(0, colon))))
    content = line.substr(colon + 1);
  // Eight code values and two check values.
  std::array<std::uint8_t, 10> values{};
  std::size_t count = 0;
  bool valid = true;
  for_each_char(content, [&](char32_t c) {
    if (is_white_space(c) || c == U'-' || c == U'_') return;
    // The range test comes before the cast, which would otherwise cut a larger code point down to
    // an unrelated character.
    const auto v = c < 0x80 ? decode_char(static_cast<char>(c)) : std::nullopt;
    if (!v) valid = false;
    if (count < values.size()) values[count] = v.value_or(0);
    // Counts past the array's end on purpose: an eleventh character is not stored but makes the
    // count wrong, so the line fails instead of being cut short.
    ++count;
  });
  if (!valid || count != values.size()) return std::nullopt;
  std::array<std::uint8_t, 8> code;
  std::copy_n(values.begin(), 8, code.begin());
  const auto check = line_check(position, code);
  if (check[0] != values[8] || check[1] != values[9]) return std::nullopt;
  return code;
}

// Most significant byte first; render_code and parse_code share this so that both sides agree on
// the order.
std::array<std::uint8_t, 3> crc_bytes(std::span<const std::uint8_t> key) {
  const std::uint32_t crc = crc24(key);
  return {static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
          static_cast<std::uint8_t>(crc)};
}

}  // namespace

RecoveryCode render_code(const envelope::SecretKey& data_key, std::string_view destination_id) {
  Payload payload;
  std::copy_n(data_key.data(), envelope::kKeyBytes, payload.begin());
  const auto crc = crc_bytes(data_key.bytes());
  std::copy(crc.begin(), crc.end(), payload.begin() + envelope::kKeyBytes);
  std::string chars;
  // Reserved in full so the string does not grow while it is filled, which would leave key
  // characters in a freed buffer that the wipe below does not reach.
  chars.reserve(kCodeChars);
  encode_base32(payload, chars);

  RecoveryCode text;
  text.reserve(119);
  text += "QSRC01\n";
  for (std::size_t i = 0; i < kCodeLines; ++i) {
    const std::string_view line(chars.data() + 8 * i, 8);
    std::array<std::uint8_t, 8> values;
    // The dereference holds because encode_base32 writes only characters of the alphabet.
    for (std::size_t k = 0; k < 8; ++k) values[k] = *decode_char(line[k]);
    // Positions count from 0 although the printed labels count from 1; parse_code uses the same
    // zero-based index.
    const auto check = line_check(static_cast<std::uint8_t>(i), values);
    text += static_cast<char>('1' + i);
    text += ": ";
    text.append(line.substr(0, 4));
    text += ' ';
    text.append(line.substr(4));
    text += ' ';
    text += kAlphabet[check[0]];
    text += kAlphabet[check[1]];
    text += '\n';
    envelope::wipe(values);
  }
  envelope::wipe(payload);
  envelope::wipe(std::span<char>(chars.data(), chars.size()));
  audit_emit::emit("quillstow.bundle_lifecycle", "backup_recovery_code_exported",
                   {{"destination_id", destination_id}});
  return text;
}

std::expected<envelope::SecretKey, RecoveryCodeError> parse_code(std::string_view transcription) {
  using E = RecoveryCodeError;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // With `<=` a text that ends in a line break gets one last empty line, which is dropped like
  // other blank lines.
  while (start <= transcription.size()) {
    std::size_t end = transcription.find('\n', start);
    if (end == std::string_view::npos) end = transcription.size();
    std::string_view line = transcription.substr(start, end - start);
    if (end < transcription.size() && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return std::unexpected(E{E::NotARecoveryCode{}});

  const std::string header = normalise_header(lines[0]);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length test comes first, since the digits are then read at positions 4 and 5.
  if (header.size() != 6 || !header.starts_with(kPrefix) || !digit(header[4]) || !digit(header[5]))
    return std::unexpected(E{E::NotARecoveryCode{}});
  const auto version = static_cast<std::uint8_t>((header[4] - '0') * 10 + (header[5] - '0'));
  // Judged before the line count, so a code of another version is reported as such even if it has
  // a different number of lines.
  if (version != kCodeVersion) return std::unexpected(E{E::UnsupportedVersion{version, kCodeVersion}});
  // Both numbers include the header, so a code missing one line reports 8 expected and 7 found.
  if (lines.size() != kCodeLines + 1)
    return std::unexpected(E{E::WrongLineCount{kCodeLines + 1, lines.size()}});

  std::array<std::uint8_t, kCodeChars> values{};
  std::vector<std::size_t> failing;
  for (std::size_t i = 0; i < kCodeLines; ++i) {
    auto code = read_code_line(lines[i + 1], static_cast<std::uint8_t>(i));
    if (!code) {
      // Goes on after a failure so that the error lists every bad line at once, numbered as the
      // printed labels are.
      failing.push_back(i + 1);
      continue;
    }
    std::copy(code->begin(), code->end(), values.begin() + 8 * i);
    envelope::wipe(*code);
  }
  if (!failing.empty()) {
    envelope::wipe(values);
    return std::unexpected(E{E::LinesFailedCheck{std::move(failing)}});
  }
  Payload payload;
  unpack_5bit(values, payload);
  envelope::wipe(values);
  // A line's check sees only that line. This CRC spans the whole key, so it can catch lines that
  // pass singly but come from different codes.
  const auto crc = crc_bytes(std::span(payload.data(), envelope::kKeyBytes));
  const bool agree = std::equal(crc.begin(), crc.end(), payload.begin() + envelope::kKeyBytes);
  // Starts as the error and has a single way out, so the payload is wiped whether or not the CRC
  // agrees.
  std::expected<envelope::SecretKey, RecoveryCodeError> out = std::unexpected(E{E::LinesDoNotAgree{}});
  if (agree) out = envelope::SecretKey(payload);
  envelope::wipe(payload);
  return out;
}

// A well-formed code of another key answers LinesDoNotAgree, the same error as a failed whole-key
// CRC.
std::expected<void, RecoveryCodeError> code_matches_key(const envelope::SecretKey& expected,
                                                        std::string_view transcription) {
  auto key = parse_code(transcription);
  if (!key) return std::unexpected(key.error());
  // Both copies are wiped by their destructors.
  if (!(*key == expected)) return std::unexpected(RecoveryCodeError{RecoveryCodeError::LinesDoNotAgree{}});
  return {};
}

void emit_code_checked(std::string_view destination_id, std::string_view outcome) {
  audit_emit::emit("quillstow.bundle_lifecycle", "backup_recovery_code_checked",
                   {{"destination_id", destination_id}, {"outcome", outcome}, {"unlocked", false}});
}

// Only an unsupported version gets its own reason; the other kinds are grouped as "transcription",
// and the failing line numbers stay out of the event.
void emit_code_rejected(std::string_view destination_id, const RecoveryCodeError& error) {
  const std::string_view reason = std::holds_alternative<RecoveryCodeError::UnsupportedVersion>(error.value)
                                      ? "unknown_version"
                                      : "transcription";
  audit_emit::emit_failed("quillstow.bundle_lifecycle_failed", "backup_recovery_code_rejected",
                          {{"destination_id", destination_id}, {"reason", reason}});
}

}  // namespace quillstow::recovery
