/*
 * Lays out a double by taking its shortest scientific form apart into sign, digits and exponent,
 * then placing the decimal point again.
 */
#include "json/number_text.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quillstow::json {

void append_number(std::string& out, double value) {
  // The shortest round-trip digits come from the scientific form, "d.ddde±x".
  char buf[64];
  // 64 bytes are ample: the longest result has a sign, 17 digits, a point and a five-character
  // exponent.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);

  const int n = static_cast<int>(digits.size());
  // 86400 arrives as 8.64e+04: digits 864 and p = 5, so two zeros and ".0" follow. For 0.0001, p
  // is -3 and three zeros precede the 1.
  const int p = exp10 + 1;  // digits before the decimal point
  if (p > 0 && p <= 16) {
    if (n <= p) {
      out += digits;
      out.append(static_cast<std::size_t>(p - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(p));
      out += '.';
      out.append(digits, static_cast<std::size_t>(p));
    }
  } else if (p > -5 && p <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-p), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(p - 1);
  }
}

std::string number_text(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

}  // namespace quillstow::json
