// Byte counts that add up without wrapping: sizes summed over many objects or files stop at the
// largest unsigned 64-bit value.
#pragma once

#include <cstdint>

namespace quillstow {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// A count as a 32-bit field carries it: past the largest 32-bit value it stops there.
inline std::uint32_t clamp32(std::uint64_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

}  // namespace quillstow
