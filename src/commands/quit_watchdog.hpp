// `QuitWatchdog`: managed state whose armed word stays zero for the life of the process;
// `quit_gate_refused` resets it and `record_shutdown` takes it.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillstow {

struct QuitWatchdog {
  std::atomic<std::uint64_t> armed{0};
};

}  // namespace quillstow
