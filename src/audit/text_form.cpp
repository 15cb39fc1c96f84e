#include "audit/text_form.hpp"

#include "base/utf8.hpp"

namespace quillstow::audit {

std::string text_form(const std::filesystem::path& p) { return utf8::decode_lossy(p.native()); }

std::string text_form(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation with the fewest digits that read back as the same double: 1.0 is "1",
  // 1e21 is written out in full, as people reading a log expect.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace quillstow::audit
