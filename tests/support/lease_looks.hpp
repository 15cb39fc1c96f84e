// What a lease test asks of a destination's lease, answered through `lease_holder`: whether a
// run holds it, or another run holds it so that the asking run is kept out.
#pragma once

#include <string_view>

#include "backup/transport/lease_ops.hpp"

namespace quillstow::test {

// True when a run other than `run_id` holds a fresh lease that this computer cannot prove
// abandoned or over; a lease that cannot be read is false.
inline bool lease_held_by_other(backup::BackupTransport& transport, std::string_view run_id,
                                const Clock& clock = Clock::system()) {
  auto holder = backup::lease_holder(transport, run_id, clock);
  return holder && holder->kind == backup::LeaseHolder::Kind::Other && holder->binding;
}

// True only when the stored lease reads as `run_id`'s own.
inline bool lease_is_own(backup::BackupTransport& transport, std::string_view run_id) {
  auto holder = backup::lease_holder(transport, run_id);
  return holder && holder->kind == backup::LeaseHolder::Kind::Own;
}

}  // namespace quillstow::test
