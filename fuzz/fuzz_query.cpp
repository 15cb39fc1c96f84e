// Both query readers on arbitrary text: no crash, every diagnostic inside the text and on a
// character boundary of valid text, and every tree they hand on within the tree limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"
#include "search/parse.hpp"
#include "search/parse_capabilities.hpp"
#include "search/plain.hpp"
#include "search/query_tree.hpp"

namespace {

void check(std::string_view text, const quillstow::search::ParseOutcome& out) {
  using namespace quillstow;
  const bool valid = utf8::is_valid(text);
  for (const auto& d : out.diagnostics) {
    if (d.start > d.end || d.end > text.size()) __builtin_trap();
    if (valid && (!utf8::is_boundary(text, d.start) || !utf8::is_boundary(text, d.end))) __builtin_trap();
  }
  if (out.query && !search::parse::check_tree(*out.query)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow::search;
  static const parse::CapabilityTable table = parse::capabilities();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, parse::parse_query(text, table));
  check(text, plain::parse_plain(text));
  return 0;
}
