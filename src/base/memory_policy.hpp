// How the process hands freed memory back to the system: set once at start, before any thread
// runs, by the program and by the benchmarks that measure it.
#pragma once

#include <cstddef>

namespace quillstow::memory_policy {

// glibc keeps freed memory up to this much at the top of a heap instead of returning it at once.
inline constexpr std::size_t trim_threshold_bytes = std::size_t{64} << 20;
// Blocks at least this large are mapped and unmapped on their own; smaller ones come from the heaps.
inline constexpr std::size_t mmap_threshold_bytes = std::size_t{8} << 20;

// Sets both thresholds. glibc's default starts at 128 KiB and moves with each freed mapping, so
// a store call whose statements allocate and free a few hundred KiB (SQLite's page cache for a
// temporary table, a statement's sorter) gave that memory back to the kernel every time and
// faulted it in again on the next call; the kernel's share of a node insert was about half.
// Returns false when the allocator refused a setting (another allocator, or an old glibc).
bool apply();

}  // namespace quillstow::memory_policy
