// The object key check on arbitrary bytes: whatever it accepts has no empty, "." or ".."
// segment, no NUL byte and no backslash, is not absolute and has no drive prefix, and both
// forms agree on every non-empty text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/format/object_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow;
  const std::string_view key(reinterpret_cast<const char*>(data), size);
  auto owned = destination::validate_key(std::string(key));
  auto borrowed = destination::validate_key(key);
  if (!key.empty() && owned.has_value() != borrowed.has_value()) std::abort();
  if (!owned) return 0;
  if (*owned != key || key.empty()) std::abort();
  if (key.find('\0') != key.npos || key.find('\\') != key.npos || key.front() == '/') std::abort();
  if (key.size() >= 2 && key[1] == ':' && ((key[0] | 0x20) >= 'a' && (key[0] | 0x20) <= 'z')) std::abort();
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view segment = key.substr(start, slash == key.npos ? key.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") std::abort();
    if (slash == key.npos) break;
    start = slash + 1;
  }
  return 0;
}
