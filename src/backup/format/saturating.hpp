// Byte counts that add up without wrapping: sizes summed over many objects or files stop at the
// largest unsigned 64-bit value.
#pragma once

#include <cstdint>

namespace quillstow {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

}  // namespace quillstow
