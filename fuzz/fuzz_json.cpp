// The JSON reader on arbitrary text, and the writer on whatever it accepts: what we write must
// read back to the same value and write again to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/codec.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow::json;
  auto value = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  for (Style style : {Style::Compact, Style::Pretty}) {
    const std::string text = to_text(*value, style);
    auto again = parse(text);
    if (!again || !(*again == *value)) __builtin_trap();
    if (to_text(*again, style) != text) __builtin_trap();
  }
  return 0;
}
