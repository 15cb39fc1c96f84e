// Picture headers on arbitrary bytes: the format recognised from the first bytes and the pixel
// size read from the header alone. Every input gets an answer; the answer depends on the bytes
// only (recognising the same head twice gives the same format), and nothing reads past them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canvas/image_format.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow::image_format;
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const auto format = recognize(head);
  if (size < min_sniff_bytes) check(!format);
  if (!format) return 0;
  check(recognize(head) == format);
  (void)dimensions(*format, head);
  return 0;
}
