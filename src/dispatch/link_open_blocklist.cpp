#include "dispatch/link_open_blocklist.hpp"

#include <cstring>
#include <string>

#include "base/sha256.hpp"

// The generated list is assembled into read-only data as it is, so the program never parses or
// copies it. QS_HOSTS_SHA256_PATH is set by the build to the generated file.
__asm__(
    ".section .rodata.qs_hosts_sha256,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl qs_hosts_sha256_begin\n"
    "qs_hosts_sha256_begin:\n"
    ".incbin \"" QS_HOSTS_SHA256_PATH
    "\"\n"
    ".globl qs_hosts_sha256_end\n"
    "qs_hosts_sha256_end:\n"
    ".previous\n");

extern "C" const char qs_hosts_sha256_begin[];
extern "C" const char qs_hosts_sha256_end[];

namespace quillstow::link_open::blocklist {

std::string_view embedded() {
  return {qs_hosts_sha256_begin, static_cast<std::size_t>(qs_hosts_sha256_end - qs_hosts_sha256_begin)};
}

std::string key_of(std::string_view name) {
  Sha256 h;
  h.update(name);
  const auto digest = h.digest();
  return to_hex(digest.data(), key_digits / 2);
}

namespace {

bool contains_key(std::string_view list, std::string_view key) {
  std::size_t lo = 0;
  std::size_t hi = list.size() / line_bytes;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = std::memcmp(list.data() + mid * line_bytes, key.data(), key_digits);
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

}  // namespace

bool is_blocked(std::string_view host, std::string_view list) {
  if (host.ends_with('.')) host.remove_suffix(1);
  // The host lower-cased with its empty labels dropped, so every suffix is a plain substring.
  std::string name;
  name.reserve(host.size());
  std::size_t labels = 0;
  for (std::size_t start = 0; start <= host.size();) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    if (dot > start) {
      if (labels++ > 0) name += '.';
      for (char c : host.substr(start, dot - start))
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    start = dot + 1;
  }
  if (labels < 2) return false;

  std::string_view suffix = name;
  for (std::size_t left = labels; left >= 2; --left) {
    if (contains_key(list, key_of(suffix))) return true;
    suffix.remove_prefix(suffix.find('.') + 1);
  }
  return false;
}

}  // namespace quillstow::link_open::blocklist
