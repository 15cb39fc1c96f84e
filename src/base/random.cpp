#include "base/random.hpp"

#include <sodium.h>

#include <atomic>
#include <cstdlib>

namespace quillstow {
namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only without a random source.
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

using RandomFill = void (*)(void* buf, std::size_t len);

// Only the test support library sets a fill (see set_random_fill_for_testing).
std::atomic<RandomFill> fill_override{nullptr};

}  // namespace

// Declared by the test support library's seams only.
void set_random_fill_for_testing(RandomFill fill) { fill_override.store(fill); }

void random_fill(void* buf, std::size_t len) {
  if (const auto fill = fill_override.load()) return fill(buf, len);
  ensure_sodium();
  randombytes_buf(buf, len);
}

std::uint64_t random_u64() {
  std::uint64_t v;
  random_fill(&v, sizeof v);
  return v;
}

}  // namespace quillstow
