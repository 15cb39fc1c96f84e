// The advisory run lease of a destination, written once over any transport: taking it
// exclusively, keeping it while the run works, giving it back, and asking who holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "backup/transport/backup_transport.hpp"
#include "base/clock.hpp"

namespace quillstow::backup {

// A lease younger than this (in seconds) is fresh; from this age on it counts as abandoned.
inline constexpr std::uint64_t kLeaseFreshSecs = 3600;
// A run that works this long since it last wrote its lease writes it again, far inside the
// freshness window, so that a live run of any length never looks abandoned.
inline constexpr std::uint64_t kLeaseRenewSecs = 300;
// Where the destination cannot create exclusively, an acquire writes plainly and waits this long
// before it reads its lease back, so that a racing plain writer's lease has landed by then.
inline constexpr std::chrono::milliseconds kLeaseSettle{2000};

// Takes the lease for `run_id`. The lease of another run is overwritten only when it is stale,
// unreadable, or held by a run this computer can prove dead (run_journal::dead_holder); any
// other fresh lease answers `DestinationLeaseHeld`, whatever its holder. The lease is created
// exclusively where the destination allows it, and read back in every case: a run that finds
// another's lease there after writing its own answers `DestinationLeaseHeld` too. A failed
// write answers the transport's error unchanged.
std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    const Clock& clock = Clock::system(),
                                                    std::chrono::milliseconds settle = kLeaseSettle);

// Deletes the lease unless it parses as another run's. Never fails, so it can stand on every
// exit path.
void release_lease(BackupTransport& transport, std::string_view run_id);

// True when a run other than `run_id` holds a fresh lease that this computer cannot prove
// abandoned; any read or parse failure is false.
bool lease_held_by_other(BackupTransport& transport, std::string_view run_id,
                         const Clock& clock = Clock::system());

// True only when the stored lease reads as `run_id`'s own.
bool lease_is_own(BackupTransport& transport, std::string_view run_id);

// Keeps one run's lease fresh while the run works: `keep` between steps writes the lease anew
// once `kLeaseRenewSecs` have passed since it was last written, and only while it is still the
// run's own. A lease another run took meanwhile is left alone and the keeper remembers it lost.
class LeaseKeeper {
 public:
  LeaseKeeper(BackupTransport& transport, std::string run_id, const Clock& clock = Clock::system());
  // Answers whether the lease is still the run's own (as far as the last look knows).
  bool keep();
  bool lost() const { return lost_; }

 private:
  BackupTransport& transport_;
  std::string run_id_;
  const Clock& clock_;
  std::int64_t written_at_;
  bool lost_ = false;
};

}  // namespace quillstow::backup
