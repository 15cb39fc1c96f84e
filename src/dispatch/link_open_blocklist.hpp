// The host blocklist compiled into the program: 13-byte lines of 12 lowercase hex digits of a
// blocked host name's SHA-256 and a line feed, sorted and distinct, searched where it lies.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillstow::link_open::blocklist {

inline constexpr std::size_t line_bytes = 13;
inline constexpr std::size_t key_digits = 12;

// The list built into the program (generated from data/blocked-hosts.txt at build time).
std::string_view embedded();

// Whether the host, or a parent domain of at least two labels, has its key in `list`. The
// host is ASCII-lower-cased and loses one trailing "."; empty labels are dropped; a host of
// fewer than two labels is never looked up. The list is addressed in place: line i at byte
// 13 × i, a binary search per suffix, nothing parsed or copied.
bool is_blocked(std::string_view host, std::string_view list = embedded());

// The 12-digit key of a name: the first six bytes of its SHA-256 in lowercase hex.
std::string key_of(std::string_view name);

}  // namespace quillstow::link_open::blocklist
