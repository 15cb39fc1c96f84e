// The advisory run lease of a destination, written once over any transport: taking it,
// giving it back, and asking whether another run holds a fresh one.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "backup/transport/backup_transport.hpp"
#include "base/clock.hpp"

namespace quillstow::backup {

// A lease younger than this (in seconds) is fresh; from this age on it counts as abandoned.
inline constexpr std::uint64_t kLeaseFreshSecs = 3600;

// Takes the lease for `run_id`, overwriting an absent, unreadable or stale lease or the run's
// own. Another run's fresh lease answers `DestinationLeaseHeld`; a failed write answers the
// transport's error unchanged.
std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    const Clock& clock = Clock::system());

// Deletes the lease unless it parses as another run's. Never fails, so it can stand on every
// exit path.
void release_lease(BackupTransport& transport, std::string_view run_id);

// True when a run other than `run_id` holds a fresh lease; any read or parse failure is false.
bool lease_held_by_other(BackupTransport& transport, std::string_view run_id,
                         const Clock& clock = Clock::system());

}  // namespace quillstow::backup
