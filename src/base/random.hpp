// The system's secure random source (libsodium).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillstow {

void random_fill(void* buf, std::size_t len);
std::uint64_t random_u64();

// Test-only: while a fill function is set, random_fill takes its bytes from it instead of the
// system source, so that a known-answer test can fix a random value. nullptr restores the source.
using RandomFillOverride = void (*)(void* buf, std::size_t len);
void set_random_fill_for_tests(RandomFillOverride fill);

}  // namespace quillstow
