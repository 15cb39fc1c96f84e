// How the process hands freed memory back to the system: set once at start, before any thread
// runs, by the program and by the benchmarks that measure it.
#pragma once

#include <cstddef>

namespace quillstow::memory_policy {

// glibc keeps freed memory up to this much at the top of a heap instead of returning it at once.
inline constexpr std::size_t trim_threshold_bytes = std::size_t{8} << 20;
// Blocks at least this large are mapped and unmapped on their own; smaller ones come from the heaps.
inline constexpr std::size_t mmap_threshold_bytes = std::size_t{1} << 20;

// Sets both thresholds, which also stops glibc from moving them. Its own rule starts both low
// (128 KiB, trimming at twice that), so a store call whose statements allocate and free a few
// hundred KiB (SQLite's page cache for a temporary table, a statement's sorter) handed that memory
// back to the kernel and faulted it in again on every call; and it raises the mapping threshold
// with each large block freed (up to 32 MiB), after which a large import's buffers stay in the
// heaps. Fixed at these values, the churn is gone and a 50,000-row import peaks lower than with
// glibc's rule (143 MiB against 218 MiB in the import benchmark; 64 MiB / 8 MiB gave 326 MiB).
// Returns false when the allocator refused a setting (another allocator, or an old glibc).
bool apply();

}  // namespace quillstow::memory_policy
