#include "base/random.hpp"

#include <sodium.h>

#include <cstdlib>

namespace quillstow {
namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only without a random source.
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

}  // namespace

void random_fill(void* buf, std::size_t len) {
  ensure_sodium();
  randombytes_buf(buf, len);
}

std::uint64_t random_u64() {
  std::uint64_t v;
  random_fill(&v, sizeof v);
  return v;
}

}  // namespace quillstow
