// The system's secure random source (libsodium).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillstow {

void random_fill(void* buf, std::size_t len);
std::uint64_t random_u64();

}  // namespace quillstow
