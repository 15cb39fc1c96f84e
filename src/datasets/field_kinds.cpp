#include "datasets/field_kinds.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quillstow::localdb::ingest {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The literal's magnitude class when the float conversion reports a range error: true when it
// overflowed, false when it underflowed. `digits` is the literal without its sign.
bool overflowed(std::string_view digits) {
  // value = 0.d1d2... x 10^(point - lead), d1 the first non-zero digit
  std::int64_t int_len = 0, lead = -1, seen = 0;
  std::size_t i = 0;
  for (; i < digits.size() && is_digit(digits[i]); ++i, ++int_len, ++seen) {
    if (lead < 0 && digits[i] != '0') lead = seen;
  }
  if (i < digits.size() && digits[i] == '.') {
    for (++i; i < digits.size() && is_digit(digits[i]); ++i, ++seen) {
      if (lead < 0 && digits[i] != '0') lead = seen;
    }
  }
  if (lead < 0) return false;  // all zeros: no range error can come of it
  std::int64_t exp = 0;
  bool neg = false;
  if (i < digits.size()) {  // 'e' or 'E'
    ++i;
    if (digits[i] == '+' || digits[i] == '-') neg = digits[i++] == '-';
    for (; i < digits.size(); ++i) {
      exp = exp * 10 + (digits[i] - '0');
      if (exp > 1'000'000'000) break;  // far beyond either end of the double range
    }
  }
  return (neg ? -exp : exp) + int_len - lead > 0;
}

// Whether `s` (sign removed) is Digit+ | Digit+ '.' Digit* | '.' Digit+, then an optional
// exponent 'e'/'E' [sign] Digit+.
bool is_float_literal(std::string_view s) {
  std::size_t i = 0, n = s.size(), int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

}  // namespace

std::optional<Number> parse_number(std::string_view field) {
  if (field.empty()) return std::nullopt;
  bool negative = field[0] == '-';
  std::string_view body = (field[0] == '+' || field[0] == '-') ? field.substr(1) : field;
  if (body.empty()) return std::nullopt;

  bool all_digits = true;
  for (char c : body) all_digits = all_digits && is_digit(c);
  if (all_digits) {
    // from_chars takes a leading minus but not a plus.
    std::string_view text = negative ? field : body;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size()) return Number{v};
  }

  if (!is_float_literal(body)) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ec == std::errc::result_out_of_range) {
    if (overflowed(body)) return std::nullopt;
    d = 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(d)) {
    return std::nullopt;
  }
  return Number{negative ? -d : d};
}

std::optional<bool> parse_bool(std::string_view field) {
  auto equals_folded = [](std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  if (equals_folded(field, "true")) return true;
  if (equals_folded(field, "false")) return false;
  return std::nullopt;
}

bool is_date_text(std::string_view f) {
  if (f.size() < 10) return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(f[i])) return false;
  }
  if (f[4] != '-' || f[7] != '-') return false;
  return f.size() == 10 || f[10] == 'T' || f[10] == ' ';
}

}  // namespace quillstow::localdb::ingest
