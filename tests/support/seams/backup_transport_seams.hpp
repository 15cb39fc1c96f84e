// What tests may change in the backup module's transports that the program never changes: the
// clocks a transport's request loop waits and signs by.
#pragma once

#include "backup/transport/host_transport.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "base/clock.hpp"

namespace quillstow::test {

struct ObjectStoreTransportSeam {
  // The loop's monotonic clock and sleep, and the wall clock the signatures use.
  static void set_timing(backup::transport::ObjectStoreTransport& transport, backup::RequestTimer& timer,
                         const Clock& wall) {
    transport.timer_ = &timer;
    transport.wall_ = &wall;
  }
};

struct HostTransportSeam {
  // The loop's monotonic clock and sleep.
  static void set_timer(backup::host_transport::HostTransport& transport, backup::RequestTimer& timer) {
    transport.timer_ = &timer;
  }
};

}  // namespace quillstow::test
