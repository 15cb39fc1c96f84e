#include "search/glob.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/utf8.hpp"

namespace quillstow::search::glob {

namespace {

constexpr std::size_t no_class = static_cast<std::size_t>(-1);

using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// The first code point of the full mapping of `c` alone, in the root locale: no language rules,
// and a lone capital sigma is not word-final, so it maps to the ordinary small sigma.
char32_t first_of_full_mapping(char32_t c, CaseMapper map) {
  UChar src[2];
  int32_t len = 0;
  UBool error = false;
  U16_APPEND(src, len, 2, static_cast<UChar32>(c), error);
  if (error) return c;  // a surrogate or beyond U+10FFFF: no mapping
  // The longest full mapping of one code point is three code points.
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = map(dest, 8, src, len, "", &status);
  if (U_FAILURE(status) || n <= 0) return c;
  UChar32 first;
  int32_t i = 0;
  U16_NEXT(dest, i, n, first);
  return static_cast<char32_t>(first);
}

// Pattern or text as code points, with the lower-case form of each beside it: every comparison
// needs it, and a backtracking match visits the same positions many times.
struct Folded {
  std::vector<char32_t> cps;
  std::vector<char32_t> lower;

  explicit Folded(std::string_view s) : cps(to_chars(s)) {
    lower.reserve(cps.size());
    for (char32_t c : cps) lower.push_back(lower_form(c));
  }
  std::size_t size() const { return cps.size(); }
};

// For every "[" of the pattern that opens a class, the position after its closing "]";
// `no_class` where a "[" has no closing "]" (it is then an ordinary character) and at every
// other position. Built right to left in one pass so that a pattern full of unclosed "["
// costs linear, not quadratic, time.
std::vector<std::size_t> class_ends(const std::vector<char32_t>& p) {
  const std::size_t n = p.size();
  auto step = [&](std::size_t q) {
    return q + 2 < n && p[q + 1] == U'-' && p[q + 2] != U']' ? std::size_t{3} : std::size_t{1};
  };
  // close_from[q]: reading members from q (not the first member), the position of the "]"
  // that closes the class, or `no_class`. Index n stands for "ran off the end".
  std::vector<std::size_t> close_from(n + 3, no_class);
  for (std::size_t q = n; q-- > 0;) {
    close_from[q] = p[q] == U']' ? q : close_from[q + step(q)];
  }
  std::vector<std::size_t> ends(n, no_class);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != U'[') continue;
    std::size_t q = i + 1;
    if (q < n && p[q] == U'^') ++q;
    if (q >= n) continue;
    const std::size_t close = close_from[q + step(q)];  // the first member is read whatever it is
    if (close != no_class) ends[i] = close + 1;
  }
  return ends;
}

bool in_range(char32_t x, char32_t lo, char32_t hi) { return lo <= x && x <= hi; }

// Whether text code point `x` (lower-case form `xl`) is a member of the class whose members
// run from `q` to `close` (the closing "]").
bool class_has(const Folded& pat, std::size_t q, std::size_t close, char32_t x, char32_t xl) {
  const auto& p = pat.cps;
  const std::size_t n = p.size();
  std::optional<char32_t> xu;  // only ranges need it
  bool first = true;
  while (q < close) {
    if (!first && p[q] == U']') break;
    first = false;
    if (q + 2 < n && p[q + 1] == U'-' && p[q + 2] != U']') {
      const char32_t a = p[q], b = p[q + 2];
      if (!xu) xu = upper_form(x);
      const char32_t la = pat.lower[q], lb = pat.lower[q + 2];
      const char32_t ua = upper_form(a), ub = upper_form(b);
      for (char32_t v : {x, xl, *xu}) {
        if (in_range(v, a, b) || in_range(v, la, lb) || in_range(v, ua, ub)) return true;
      }
      q += 3;
    } else {
      if (x == p[q] || xl == pat.lower[q]) return true;
      q += 1;
    }
  }
  return false;
}

bool match(const Folded& pat, const Folded& txt) {
  const auto& p = pat.cps;
  const auto& t = txt.cps;
  const std::size_t np = p.size(), nt = t.size();
  std::vector<std::size_t> ends;
  for (char32_t c : p) {
    if (c == U'[') {
      ends = class_ends(p);
      break;
    }
  }

  std::size_t pi = 0, ti = 0;
  bool have_star = false;
  std::size_t star_p = 0, star_t = 0;
  for (;;) {
    bool ok;
    if (pi == np) {
      if (ti == nt) return true;
      ok = false;
    } else if (p[pi] == U'*') {
      have_star = true;
      star_p = pi + 1;
      star_t = ti;
      ++pi;
      continue;
    } else if (ti == nt) {
      // Every element left but "*" needs a code point the text no longer has; retrying from
      // an earlier star would leave even fewer.
      for (; pi < np; ++pi) {
        if (p[pi] != U'*') return false;
      }
      return true;
    } else if (p[pi] == U'?') {
      ++pi;
      ++ti;
      continue;
    } else if (p[pi] == U'[' && ends[pi] != no_class) {
      std::size_t q = pi + 1;
      const bool negated = p[q] == U'^';
      if (negated) ++q;
      ok = class_has(pat, q, ends[pi] - 1, t[ti], txt.lower[ti]) != negated;
      if (ok) {
        pi = ends[pi];
        ++ti;
        continue;
      }
    } else {
      // An ordinary character, an unclosed "[" among them.
      ok = t[ti] == p[pi] || txt.lower[ti] == pat.lower[pi];
      if (ok) {
        ++pi;
        ++ti;
        continue;
      }
    }
    if (!have_star) return false;
    ti = ++star_t;
    pi = star_p;
  }
}

void vx_glob(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  auto text_of = [](sqlite3_value* v) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
    const int len = sqlite3_value_bytes(v);
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(len)) : std::string_view();
  };
  const std::string_view pattern = text_of(argv[0]);
  const std::string_view text = text_of(argv[1]);
  if (!utf8::is_valid(pattern) || !utf8::is_valid(text)) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  sqlite3_result_int(ctx, glob_match(pattern, text) ? 1 : 0);
}

}  // namespace

std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto d = utf8::decode(text, pos)) {
      out.push_back(d->cp);
      pos += d->len;
    } else {
      out.push_back(U'\uFFFD');
      pos += utf8::ill_formed_length(text, pos);
    }
  }
  return out;
}

// Most code points of real text have no mapping at all; the property lookup is a table probe,
// far cheaper than running the case mapper on them.
char32_t lower_form(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) return c;
  return first_of_full_mapping(c, &u_strToLower);
}

char32_t upper_form(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_UPPERCASED)) return c;
  return first_of_full_mapping(c, &u_strToUpper);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return match(Folded(pattern), Folded(text));
}

sqlite::Result<void> register_function(const sqlite::Database& db) {
  const int rc = sqlite3_create_function_v2(db.handle(), "vx_glob", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, &vx_glob, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite::Error{rc, sqlite3_errmsg(db.handle())});
  return {};
}

}  // namespace quillstow::search::glob
