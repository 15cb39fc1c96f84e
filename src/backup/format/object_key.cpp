/*
 * Tests a key against the rules in a fixed order and answers the first one broken as a string
 * literal, which callers need not free. The validating functions wrap that reason in
 * `DestinationKeyInvalid`. The order decides which reason is reported: `/` alone is absolute, not
 * a trailing separator.
 */
#include "backup/format/object_key.hpp"

#include <cstring>

#include "file_errors/backup_errors.hpp"

namespace quillstow::destination {

const char* key_rule_broken(std::string_view key, bool check_empty) {
  // Returning here guarantees at least one byte for the checks below.
  if (key.empty()) return check_empty ? "key is empty" : "key has an empty segment";
  // memchr scans a word at a time; NUL is looked for everywhere before any backslash.
  if (std::memchr(key.data(), '\0', key.size())) return "key contains a NUL byte";
  if (std::memchr(key.data(), '\\', key.size())) return "key contains a backslash";
  if (!key.empty() && key.front() == '/') return "key is absolute";
  if (!key.empty() && key.back() == '/') return "key has a trailing separator";
  if (key.size() >= 2 && key[1] == ':' &&
      ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z')))
    return "key has a drive prefix";
  std::size_t start = 0;
  // Compares whole segments, so `..a` passes while `a/../b` does not. For `a//b` the second round
  // starts at 2, finds the slash there and sees an empty segment.
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view segment =
        key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
    if (segment.empty()) return "key has an empty segment";
    if (segment == ".") return "key has a current-directory segment";
    if (segment == "..") return "key has a parent-directory segment";
    if (slash == std::string_view::npos) return nullptr;
    start = slash + 1;
  }
}

std::expected<std::string, FileServiceError> validate_key(std::string key) {
  if (const char* reason = key_rule_broken(key, true))
    return std::unexpected(fse::DestinationKeyInvalid{reason});
  return key;
}

std::expected<std::string, FileServiceError> validate_key(std::string_view key) {
  if (const char* reason = key_rule_broken(key, false))
    return std::unexpected(fse::DestinationKeyInvalid{reason});
  return std::string(key);
}

std::expected<std::string, FileServiceError> validate_listed_key(std::string key) {
  const char* reason = key_rule_broken(key, true);
  if (!reason) return key;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : key) {
    // Without the cast, bytes from 0x80 up could be negative and count as control bytes; as it is,
    // UTF-8 names stay readable. Byte 0x1b is shown as `\x1b`.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 15]);
    } else {
      shown.push_back(c);
    }
  }
  return std::unexpected(fse::DestinationKeyInvalid{"'" + shown + "' at the destination: " + reason});
}

}  // namespace quillstow::destination
