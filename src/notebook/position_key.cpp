/*
 * Makes new sort keys by cutting, stepping or extending an existing one, which works because the
 * terminator 0x80 sits mid-range and leaves room on both sides of a key. Text enters through
 * decode_position, a body_ function works on the bytes, and encode_position and capped turn the
 * result back into checked text. When two keys differ by one, body_between hands the tail of one
 * to body_after or body_before. No state is kept between calls.
 */
#include "notebook/position_key.hpp"

#include <algorithm>

namespace quillstow::nodes {
namespace {

std::unexpected<FileServiceError> refuse(std::string reason) {
  return std::unexpected(FileServiceError(fse::InvalidPosition{std::move(reason)}));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

PositionBody prefix(const PositionBody& b, std::size_t n) {
  return PositionBody(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

PositionBody suffix(const PositionBody& b, std::size_t from) {
  return PositionBody(b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
}

PositionBody concat(PositionBody head, const PositionBody& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Limits the result, not the input: 127 bytes of 0xff encode to 256 characters, and the 0xc0 that
// body_after adds makes 258, which is refused.
std::expected<std::string, FileServiceError> capped(std::string text) {
  if (text.size() > position_max_text) return refuse("exceeds_length_cap");
  return text;
}

}  // namespace

std::expected<PositionBody, FileServiceError> decode_position(std::string_view text) {
  if (text.size() % 2 != 0) return refuse("unparseable_hex");
  PositionBody bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return refuse("unparseable_hex");
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  // An empty text passes the hexadecimal tests and is refused here. Only the last 0x80 is dropped,
  // so "8080" gives a body of one byte.
  if (bytes.empty() || bytes.back() != position_terminator) return refuse("missing_magic_sentinel");
  bytes.pop_back();
  return bytes;
}

std::string encode_position(const PositionBody& body) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * body.size() + 2);
  auto put = [&](std::uint8_t b) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  };
  for (std::uint8_t b : body) put(b);
  put(position_terminator);
  return out;
}

// A byte of 0xff cannot be raised, so the scan passes over it. Repeated appends run "80", "c080",
// "c180" up to "ff80", then "ffc080": one more byte for every 64 keys.
PositionBody body_after(const PositionBody& b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    // A byte below the terminator sorts before the terminator itself, so cutting the key
    // there makes it larger.
    if (b[i] < 0x80) return prefix(b, i);
    if (b[i] < 0xff) {
      PositionBody out = prefix(b, i);
      out.push_back(static_cast<std::uint8_t>(b[i] + 1));
      return out;
    }
  }
  PositionBody out = b;
  out.push_back(0xc0);
  return out;
}

// Mirrors body_after, passing over 0x00 instead. Repeated prepends run "80", "4080", "3f80" down
// to "0080", then "004080".
PositionBody body_before(const PositionBody& b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] >= 0x80) return prefix(b, i);
    if (b[i] > 0x00) {
      PositionBody out = prefix(b, i);
      out.push_back(static_cast<std::uint8_t>(b[i] - 1));
      return out;
    }
  }
  PositionBody out = b;
  out.push_back(0x40);
  return out;
}

std::optional<PositionBody> body_between(const PositionBody& l, const PositionBody& u) {
  const std::size_t common = std::min(l.size(), u.size());
  std::size_t i = 0;
  while (i < common && l[i] == u[i]) ++i;

  if (i < common) {
    if (l[i] > u[i]) return std::nullopt;
    // The terminator alone fits between such bytes: {40} and {c0} give "80".
    if (l[i] < 0x80 && u[i] >= 0x80) return prefix(l, i);
    if (u[i] - l[i] >= 2) {
      PositionBody out = prefix(l, i);
      out.push_back(static_cast<std::uint8_t>(l[i] + (u[i] - l[i]) / 2));
      return out;
    }
    // Bytes one apart leave no room here, so the shorter key is extended, which limits growth:
    // {81} and {82} give "81c080", but {81 c0} and {82} give "824080".
    if (l.size() <= u.size()) return concat(prefix(l, i + 1), body_after(suffix(l, i + 1)));
    return concat(prefix(u, i + 1), body_before(suffix(u, i + 1)));
  }

  if (l.size() == u.size()) return std::nullopt;

  if (u.size() < l.size()) {
    // The upper key is a proper prefix of the lower one.
    const std::size_t m = u.size();
    const std::uint8_t c = l[m];
    // The upper key has its terminator where the lower has c, so c must be below 0x80. {40} under
    // the empty body gives "4180"; 0x7f has no free byte above it, so the result keeps it and
    // follows the tail.
    if (c >= 0x80) return std::nullopt;
    if (c == 0x7f) return concat(prefix(l, m + 1), body_after(suffix(l, m + 1)));
    PositionBody out = prefix(l, m);
    out.push_back(static_cast<std::uint8_t>(c + 1));
    return out;
  }

  // The lower key is a proper prefix of the upper one.
  const std::size_t m = l.size();
  const std::uint8_t c = u[m];
  // The mirror case: {c0} over the empty body gives "bf80", while {80} gives "804080", which lies
  // between "80" and "8080".
  if (c < 0x80) return std::nullopt;
  if (c == 0x80) return concat(prefix(u, m + 1), body_before(suffix(u, m + 1)));
  PositionBody out = prefix(u, m);
  out.push_back(static_cast<std::uint8_t>(c - 1));
  return out;
}

std::expected<std::string, FileServiceError> position_after(std::string_view text) {
  auto body = decode_position(text);
  if (!body) return std::unexpected(body.error());
  return capped(encode_position(body_after(*body)));
}

std::expected<std::string, FileServiceError> position_before(std::string_view text) {
  auto body = decode_position(text);
  if (!body) return std::unexpected(body.error());
  return capped(encode_position(body_before(*body)));
}

std::expected<std::string, FileServiceError> position_between(std::string_view lower,
                                                              std::string_view upper) {
  // std::string_view compares as unsigned bytes with the shorter first on a common prefix,
  // which is exactly SQLite's default collation for these texts.
  if (!(lower < upper)) return refuse("before_must_be_lexicographically_less_than_after");
  auto l = decode_position(lower);
  if (!l) return std::unexpected(l.error());
  auto u = decode_position(upper);
  if (!u) return std::unexpected(u.error());
  auto mid = body_between(*l, *u);
  // Ordered lower-case keys do have a midpoint; this catches pairs such as "C080" and "c080",
  // which differ as text but decode to the same body.
  if (!mid) return refuse("no_midpoint_between_adjacent_positions");
  return capped(encode_position(*mid));
}

std::expected<void, FileServiceError> check_stored_position(std::string_view text) {
  if (text.empty()) return refuse("empty");
  if (text.size() > position_max_text) return refuse("exceeds_length_cap");
  // Upper-case digits would decode to the same key yet sort apart from the lower-case texts
  // that every writer produces, and could then break the order of a whole sibling list.
  if (std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'F'; }))
    return refuse("unparseable_hex");
  auto body = decode_position(text);
  if (!body) return std::unexpected(body.error());
  return {};
}

}  // namespace quillstow::nodes
