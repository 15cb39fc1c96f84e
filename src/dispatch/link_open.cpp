/*
 * Decides whether a link may be opened, and extracts the host that decision rests on. `check_link`
 * trims the text, refuses control characters and schemes outside its short list, then looks up the
 * host of a web link in the blocklist. That host comes from `browser_host`, which cuts the
 * authority out of the link, decodes it, maps it to ASCII and rewrites numeric forms as dotted
 * IPv4, so different spellings of one host meet the same list entry. Other schemes only get the
 * plain cut of `literal_host`, through `web_host`.
 */
#include "dispatch/link_open.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "dispatch/link_open_blocklist.hpp"

namespace quillstow::link_open {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Only `s` is folded, so `prefix` has to be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_web_link(std::string_view s) {
  return starts_with_nocase(s, "http://") || starts_with_nocase(s, "https://");
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, encoded C2 80 to C2 9F).
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // In UTF-8 the C1 controls are two bytes, so C2 counts only together with its follower: C2 85
    // is a control, C2 A0 (no-break space) is not.
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Characters a browser refuses in a domain once it is in ASCII form.
bool is_forbidden_domain_byte(unsigned char b) {
  if (b <= 0x20 || b == 0x7F) return true;
  constexpr std::string_view forbidden = "#%/:<>?@[\\]^|";
  return forbidden.find(static_cast<char>(b)) != std::string_view::npos;
}

// IDNA errors a browser's URL parser does not treat as failures (it checks neither hyphens nor
// DNS lengths).
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// Opened once, on the first call, and shared from then on. A failed open is kept as null too, so
// every later `domain_to_ascii` then gives nothing.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
  }();
  return idna.get();
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna || !utf8::is_valid(domain)) return std::nullopt;
  // A first guess at the size; the second attempt is only made when ICU reports that it was too
  // small.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the length it needs, so the retry has exactly that and one byte
      // for the terminator.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~ignored_idna_errors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    // Checked on the mapped form, because decoding and mapping can both produce delimiters:
    // "a%2Fb.example" arrives here as "a/b.example" and is refused. A "%" left after the single
    // decoding is refused as well.
    for (char c : out) {
      if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

// One dotted part of an IPv4 address as a browser reads it: "0x" hex, a leading "0" octal,
// else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  // The prefix needs two characters, so a lone "0" stays decimal zero. "0x" with no digits after
  // it also gives 0, and "08" fails because 8 is no octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = percent::hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Once capped, the value stays capped, since each further digit multiplies it by at least 8.
    // `parse_ipv4` refuses 0x100000000 in every position.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // out of range either way; avoid overflow
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use `back()`. Empty parts are kept:
// "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         ipv4_number(last).has_value();
}

// A host that ends in a number is an IPv4 address in one of the forms browsers accept
// ("0x7f.1"), written back as four decimal parts; anything else that ends in a number fails.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    if (p.empty()) return std::nullopt;
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last stands for one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t left = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * left))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// The link must contain "://"; `web_host` and `check_link` only pass links that `is_web_link`
// accepted.
std::expected<std::optional<std::string>, HostFailure> browser_host(std::string_view link) {
  std::size_t pos = link.find("://") + 3;
  while (pos < link.size() && (link[pos] == '/' || link[pos] == '\\')) ++pos;
  std::string_view authority = link.substr(pos);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  // Handled before the port is cut, because an IPv6 literal contains colons itself.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(HostFailure::Undecodable);
    // An IPv6 literal has no dots to look up; it is handed on as written.
    return std::optional<std::string>(ascii_lowered(authority.substr(0, close + 1)));
  }
  host = authority.substr(0, authority.find(':'));
  if (host.empty()) return std::optional<std::string>();

  // Decoded only after the cuts, so an encoded "/" or "@" cannot shift where the host begins or
  // ends.
  auto ascii = domain_to_ascii(percent::decode(host));
  if (!ascii) return std::unexpected(HostFailure::Undecodable);
  // The mapping can leave nothing, for example of a host made only of soft hyphens.
  if (ascii->empty()) return std::optional<std::string>();
  // Tested on the ASCII form, so full-width digits are recognised as numbers too.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(HostFailure::Undecodable);
    return std::optional<std::string>(std::move(*v4));
  }
  return std::optional<std::string>(std::move(*ascii));
}

std::optional<std::string> literal_host(std::string_view link) {
  const auto sep = link.find("://");
  std::string_view authority = link.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty()) return std::nullopt;
  return ascii_lowered(host);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::string_view refusal_word(LinkRefusal refusal) {
  switch (refusal) {
    case LinkRefusal::UnsafeScheme:
      return "unsafe_scheme";
    case LinkRefusal::NotOpenable:
      return "not_openable";
    case LinkRefusal::ExecExtension:
      return "exec_extension";
    case LinkRefusal::Blocklist:
      return "blocklist";
  }
  return "not_openable";
}

std::expected<std::optional<std::string>, HostFailure> web_host(std::string_view link) {
  const auto sep = link.find("://");
  // Both helpers add 3 to the position of "://" without testing it, so a link without one has to
  // end here.
  if (sep == std::string_view::npos) return std::optional<std::string>();
  if (is_web_link(link)) return browser_host(link);
  return literal_host(link);
}

std::optional<std::string> host_of(std::string_view link) {
  auto host = web_host(link);
  if (!host) return std::nullopt;
  return std::move(*host);
}

std::expected<std::string, LinkRefusal> check_link(std::string_view link) {
  return check_link(link, blocklist::embedded());
}

std::expected<std::string, LinkRefusal> check_link(std::string_view link, std::string_view list) {
  const std::string_view text = trim_white_space(link);
  // A leading "-" is refused before the scheme is looked at, so "-x" is UnsafeScheme although it
  // has no colon.
  if (text.empty() || text.front() == '-') return std::unexpected(LinkRefusal::UnsafeScheme);
  if (has_control(text)) return std::unexpected(LinkRefusal::UnsafeScheme);

  const bool unc = text.size() >= 2 && text.starts_with("\\\\");
  const bool web = is_web_link(text);
  const bool allowed =
      unc || web || starts_with_nocase(text, "mailto:") || starts_with_nocase(text, "file://");
  // This only chooses the refusal word. "javascript:x" has a well-formed scheme and is
  // UnsafeScheme, as is "file:/x", which lacks the second slash; "notes.txt", ":x" and "a b:c" are
  // NotOpenable.
  if (!allowed) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(LinkRefusal::NotOpenable);
    for (char c : text.substr(0, colon)) {
      if (!is_scheme_char(c)) return std::unexpected(LinkRefusal::NotOpenable);
    }
    return std::unexpected(LinkRefusal::UnsafeScheme);
  }
  if (web) {
    auto host = browser_host(text);
    // A host that cannot be decoded cannot be looked up, so the link is refused rather than passed
    // unchecked.
    if (!host) return std::unexpected(LinkRefusal::NotOpenable);
    if (*host && blocklist::is_blocked(**host, list)) return std::unexpected(LinkRefusal::Blocklist);
  }
  return std::string(text);
}

std::string scheme_label(std::string_view link) {
  const std::string_view text = trim_white_space(link);
  if (text.size() >= 2 && text.starts_with("\\\\")) return "unc";
  const auto colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) return ascii_lowered(text.substr(0, colon));
  return "unknown";
}

}  // namespace quillstow::link_open
