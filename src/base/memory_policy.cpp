/*
 * Applies both malloc thresholds through mallopt; the second is still set when the first is
 * refused.
 */
#include "base/memory_policy.hpp"

#include <malloc.h>

namespace quillstow::memory_policy {

bool apply() {
  const bool trim = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(trim_threshold_bytes)) == 1;
  const bool mmap = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmap_threshold_bytes)) == 1;
  return trim && mmap;
}

}  // namespace quillstow::memory_policy
