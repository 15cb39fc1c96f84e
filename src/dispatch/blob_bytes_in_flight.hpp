// `GetBlobBytesInFlight`: the managed count of blob reads running at once, shared by every task
// through one handle so that admission and release need no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quillstow {

struct GetBlobBytesInFlight {
  std::shared_ptr<std::atomic<std::uint32_t>> count = std::make_shared<std::atomic<std::uint32_t>>(0);
};

}  // namespace quillstow
