// Identifiers: UUID version 7 for everything the system names (sorted by creation within one
// process) and version 4 where only randomness matters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace quillstow::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// A new version-7 id in 36-character lower-case hyphenated text. Process-wide and taken under
// one lock, so ids made later by this process always sort after earlier ones, also within one
// millisecond and when the clock steps back.
std::string new_v7();
// A new random (version 4) id.
std::string new_v4();

// The version-7 layout: 48-bit big-endian Unix milliseconds, version nibble 7, 12 bits of
// `rand_a`, variant bits 10, 62 bits of `rand_b`.
Bytes v7_bytes(std::uint64_t unix_ms, std::uint16_t rand_a, std::uint64_t rand_b);

std::string to_string(const Bytes& b);

// The version-7 generator behind `new_v7`, with its clock as a seam. The 74 bits after the
// timestamp act as one counter: seeded randomly each new millisecond (top bit clear, so there
// is room to count) and stepped by a small random amount for each further id in the same
// millisecond; a clock that steps back is treated as standing still.
class V7Generator {
 public:
  explicit V7Generator(const Clock& clock) : clock_(clock) {}
  std::string next();

 private:
  void reseed();
  // Random words drawn from the secure source a block at a time: one system call per id would
  // cost more than the rest of making it when a large import makes ids by the thousand.
  std::uint64_t draw();
  const Clock& clock_;
  std::mutex mu_;
  std::array<std::uint64_t, 32> pool_{};
  std::size_t pool_left_ = 0;
  std::uint64_t last_ms_ = 0;
  std::uint64_t hi_ = 0;  // top 12 bits of the counter (rand_a)
  std::uint64_t lo_ = 0;  // low 62 bits (rand_b)
};

// Whether `text` is a 36-character hyphenated UUID in lower-case hexadecimal.
bool is_canonical(std::string_view text);

}  // namespace quillstow::uuid
