// The backup records read from a destination or typed by the user, on arbitrary bytes; the first
// byte chooses the reader: a generation manifest (0), a sealed object under a fixed key (1), a
// recovery code (2), a short (3) or a long (4) pairing code. Every input gets an answer, and what
// is accepted survives its own round trip: a manifest written again reads back equal, a recovery
// code matches the key read from it, a long pairing code rendered again reads back equal.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "backup/envelope/open_stream.hpp"
#include "backup/format/manifest.hpp"
#include "backup/recovery/recovery_code.hpp"
#include "backup/transport/host_pairing_code.hpp"

namespace {

using namespace quillstow;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void manifest(std::string_view bytes) {
  const auto read = BackupManifest::read(bytes);
  // The streaming reader, whole and in small pieces, answers what one pass over the whole text does.
  const auto whole = BackupManifest::read_whole_text(bytes);
  check(read.has_value() == whole.has_value());
  check(read ? *read == *whole : read.error().message() == whole.error().message());
  ManifestReader pieces;
  for (std::size_t at = 0; at < bytes.size() && !pieces.refused(); at += 3)
    (void)pieces.write(as_bytes(bytes.substr(at, 3)));
  const auto in_pieces = pieces.finish();
  check(in_pieces.has_value() == whole.has_value());
  check(in_pieces ? *in_pieces == *whole : in_pieces.error().message() == whole.error().message());
  if (!read) return;
  const auto written = BackupManifest::write(*read);
  check(written.has_value());
  const auto again = BackupManifest::read(*written);
  check(again.has_value());
  // The writer sorts the entries by path and writes the version it knows; everything else comes
  // back as it was.
  const auto order = [](const records::ManifestEntry& a, const records::ManifestEntry& b) {
    return std::tie(a.path, a.size, a.sha256) < std::tie(b.path, b.size, b.sha256);
  };
  BackupManifest sorted = *read;
  sorted.format_version = BackupManifest::kSupportedVersion;
  std::ranges::sort(sorted.entries, order);
  BackupManifest reread = *again;
  std::ranges::sort(reread.entries, order);
  check(reread == sorted);
}

void sealed(std::string_view bytes) {
  // A fixed key and small chunks, so that short inputs reach every part of the reader.
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const envelope::SecretKey key{std::span<const std::uint8_t>(raw)};
  const ByteSpan span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  (void)envelope::read_sealed_object(key, 64, span);
}

void recovery_code(std::string_view text) {
  const auto key = recovery::parse_code(text);
  if (!key) {
    check(!key.error().message().empty());
    return;
  }
  check(recovery::code_matches_key(*key, text).has_value());
}

void long_code(std::string_view text) {
  const auto code = backup::host_pairing::parse_long_code(text);
  if (!code) return;
  const auto again = backup::host_pairing::parse_long_code(backup::host_pairing::render_long_code(*code));
  check(again.has_value() && again->address == code->address && again->fingerprint == code->fingerprint &&
        again->shared_secret == code->shared_secret);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      manifest(rest);
      break;
    case 1:
      sealed(rest);
      break;
    case 2:
      recovery_code(rest);
      break;
    case 3:
      (void)backup::host_pairing_short::parse_short_code(rest);
      break;
    case 4:
      long_code(rest);
      break;
  }
  return 0;
}
